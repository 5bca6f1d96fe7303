#include "ufrmProgress.h"

#include "Images.h"
#include "ui_ufrmProgress.h"

TfrmProgress::TfrmProgress(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfrmProgress>()) {
    ui->setupUi(this);
    // A single border without title-bar buttons, above every other window.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    setFixedSize(417, 240);
    ui->imgKomunikat->setPixmap(Images::information());
    ui->nt->setCurrentWidget(ui->Komunikat);
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::accept);
    ui->btnClose->setFocus();
}

TfrmProgress::~TfrmProgress() = default;

void TfrmProgress::setMessage(const QString& text) {
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    ui->mmError->setPlainText(lines);
}

QString TfrmProgress::message() const {
    return ui->mmError->toPlainText();
}

void TfrmProgress::ShowInfoMessage(const QString& text) {
    TfrmProgress form;
    form.setMessage(text);
    form.exec();
}
