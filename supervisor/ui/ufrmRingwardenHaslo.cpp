#include "ufrmRingwardenHaslo.h"

#include "OperatorInterface.h"
#include "PasswordStars.h"
#include "ui_ufrmRingwardenHaslo.h"

TfrmRingwardenHaslo::TfrmRingwardenHaslo(OperatorInterface& op, QWidget* parent)
    : QDialog(parent), m_op(op), ui(std::make_unique<Ui::TfrmRingwardenHaslo>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    connect(ui->btnOk, &QPushButton::clicked, this, &TfrmRingwardenHaslo::accept);
    connect(ui->btnAnuluj, &QPushButton::clicked, this, &QDialog::reject);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    ShowPasswordAsStars(ui->edN);
    ShowPasswordAsStars(ui->edP);
    ui->edN->setFocus();
}

TfrmRingwardenHaslo::~TfrmRingwardenHaslo() = default;

void TfrmRingwardenHaslo::accept() {
    if (ui->edN->text() != ui->edP->text()) {
        m_op.ShowInfoMessage(QStringLiteral("Podane hasła nie sa jednakowe!"));
        return;
    }
    QDialog::accept();
}

QString TfrmRingwardenHaslo::newPassword() const {
    return ui->edN->text();
}

QString TfrmRingwardenHaslo::AskNewPassword(OperatorInterface& op) {
    TfrmRingwardenHaslo form(op);
    return form.exec() == QDialog::Accepted ? form.newPassword() : QString();
}
