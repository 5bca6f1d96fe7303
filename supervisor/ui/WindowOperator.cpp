#include "WindowOperator.h"

#include "ufrmOnLineLogin.h"
#include "ufrmProgress.h"
#include "ufrmRingwardenAuto.h"
#include "ufrmRingwardenHaslo.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>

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

namespace {
// The extension of a filter such as "Raport PDF (*.pdf)".
QString filterSuffix(const QString& filter) {
    const qsizetype star = filter.indexOf(QStringLiteral("*."));
    if (star < 0) return {};
    const qsizetype end = filter.indexOf(QRegularExpression(QStringLiteral("[ )]")), star);
    return filter.mid(star + 2, end < 0 ? -1 : end - star - 2);
}
} // namespace

QString WindowOperator::askSaveFileName(const QString& caption, const QString& suggested,
                                        const QStringList& filters) {
    QFileDialog dialog(QApplication::activeWindow(), caption, suggested);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty()) dialog.setDefaultSuffix(filterSuffix(filters.front()));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog](const QString& filter) { dialog.setDefaultSuffix(filterSuffix(filter)); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}
