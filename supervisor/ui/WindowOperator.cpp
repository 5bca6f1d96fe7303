#include "WindowOperator.h"

#include "ufrmOnLineLogin.h"
#include "ufrmProgress.h"
#include "ufrmRingwardenAuto.h"
#include "ufrmRingwardenHaslo.h"

#include <QApplication>
#include <QMessageBox>

const QString ApplicationTitle = QStringLiteral("KESTA - Ringwarden");

QString WindowLines(const QString& text) {
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return lines;
}

void WindowOperator::ShowInfoMessage(const QString& text) {
    TfrmProgress::ShowInfoMessage(text);
}

void WindowOperator::showPlainMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle, WindowLines(text), QMessageBox::Ok);
    box.exec();
}

void WindowOperator::showError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, ApplicationTitle, WindowLines(text), QMessageBox::Ok);
    box.exec();
}

bool WindowOperator::ask(const Question& question) {
    // A system box without owner window, above every other window.
    QMessageBox box(question.icon == Question::Icon::Warning ? QMessageBox::Warning : QMessageBox::Question,
                    question.caption, WindowLines(question.text), QMessageBox::Yes | QMessageBox::No);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.setDefaultButton(question.defaultYes ? QMessageBox::Yes : QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString WindowOperator::askLoginPassword() {
    return TfrmOnLineLogin::askPassword();
}

QString WindowOperator::AskNewPassword() {
    return TfrmRingwardenHaslo::AskNewPassword(*this);
}

std::optional<VehicleEntry> WindowOperator::vehicleDialog(const std::optional<VehicleEntry>& current,
                                                          bool numberEditable) {
    if (!current) return TfrmRingwardenAuto::AddAutoDialog(*this);
    return TfrmRingwardenAuto::EditAutoDialog(*this, *current, numberEditable);
}

void WindowOperator::setBusy(bool busy) {
    if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
    if (onBusy) onBusy(busy);
    if (!busy) QApplication::restoreOverrideCursor();
}
