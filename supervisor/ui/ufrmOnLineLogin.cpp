#include "ufrmOnLineLogin.h"

#include "PasswordStars.h"
#include "ui_ufrmOnLineLogin.h"

TfrmOnLineLogin::TfrmOnLineLogin(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmOnLineLogin>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    QPalette face = ui->edAdmin->palette();
    face.setColor(QPalette::Base, face.color(QPalette::Button));
    ui->edAdmin->setPalette(face);
    connect(ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnAnuluj, &QPushButton::clicked, this, &QDialog::reject);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    ShowPasswordAsStars(ui->edPass);
    ui->edPass->setFocus();
}

TfrmOnLineLogin::~TfrmOnLineLogin() = default;

QString TfrmOnLineLogin::password() const {
    return ui->edPass->text();
}

QString TfrmOnLineLogin::askPassword() {
    TfrmOnLineLogin form;
    return form.exec() == QDialog::Accepted ? form.password() : QString();
}
