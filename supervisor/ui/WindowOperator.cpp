#include "WindowOperator.h"

#include "ufrmOnLineLogin.h"
#include "ufrmProgress.h"
#include "ufrmRingwardenAuto.h"
#include "ufrmRingwardenHaslo.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>

#include <iostream>

const QString ApplicationTitle = QStringLiteral("KESTA - Ringwarden");

QString WindowLines(const QString& text) {
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return lines;
}

namespace {
// What a box shows of a long message: a label laid out with all of it would outgrow the screen (and
// take minutes for megabytes); the rest is under the box's details button, which scrolls.
constexpr int BoxLines = 12;
constexpr int BoxLineLength = 160;
constexpr int DetailLength = 200000;
constexpr int UnbrokenRun = 40;

// A run without blanks is given places to wrap at, else its width alone would widen the box.
QString wrappable(const QString& line) {
    QString out;
    int run = 0;
    for (const QChar c : line) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > UnbrokenRun) {
            out += QChar(0x200B); // zero-width space
            run = 1;
        }
        out += c;
    }
    return out;
}
} // namespace

void SetBoxText(QMessageBox& box, const QString& text, int lines) {
    const QString all = WindowLines(text);
    QStringList shown;
    bool cut = false;
    qsizetype from = 0;
    while (from <= all.size()) {
        qsizetype end = all.indexOf(QLatin1Char('\n'), from);
        if (end < 0) end = all.size();
        if (shown.size() == std::min(lines, BoxLines)) {
            cut = true;
            break;
        }
        QString line = all.mid(from, std::min<qsizetype>(end - from, BoxLineLength + 1));
        if (line.size() > BoxLineLength) {
            line = line.left(BoxLineLength) + QStringLiteral("…");
            cut = true;
        }
        shown << wrappable(line);
        from = end + 1;
    }
    if (cut) {
        shown << QStringLiteral("… (całość: „Pokaż szczegóły...”)");
        box.setDetailedText(all.size() > DetailLength ? all.left(DetailLength) + QStringLiteral("…") : all);
    }
    box.setText(shown.join(QLatin1Char('\n')));
}

namespace {
// Lines that wrap into several rows can still make twelve of them too tall for a small screen: the
// box gives up lines until it fits (the box fixes its size when it is shown).
class BoundedMessageBox : public QMessageBox {
  public:
    BoundedMessageBox(Icon icon, const QString& caption, const QString& text, StandardButtons buttons)
        : QMessageBox(icon, caption, QString(), buttons), m_text(text) {
        SetBoxText(*this, m_text);
    }

  protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        const QScreen* shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
        if (!shownOn) return;
        constexpr int TitleBar = 40;
        const int room = shownOn->availableGeometry().height() - TitleBar;
        for (int lines = BoxLines - 1; height() > room && lines > 0; --lines)
            SetBoxText(*this, m_text, lines);
    }

  private:
    QString m_text;
};
} // namespace

namespace {
bool nobodyAnswers = false;

// Said where a program ended by the system is heard: its console or journal.
bool toStandardError(const QString& text) {
    if (!nobodyAnswers) return false;
    std::cerr << WindowLines(text).toStdString() << std::endl;
    return true;
}
} // namespace

void WindowOperator::endWithoutAsking() {
    nobodyAnswers = true;
}

bool WindowOperator::endingWithoutAsking() {
    return nobodyAnswers;
}

void WindowOperator::ShowInfoMessage(const QString& text) {
    if (toStandardError(text)) return;
    TfrmProgress::ShowInfoMessage(text);
}

void WindowOperator::showPlainMessage(const QString& text) {
    if (toStandardError(text)) return;
    BoundedMessageBox box(QMessageBox::NoIcon, ApplicationTitle, text, QMessageBox::Ok);
    box.exec();
}

void WindowOperator::showError(const QString& text) {
    if (toStandardError(text)) return;
    BoundedMessageBox box(QMessageBox::Critical, ApplicationTitle, text, QMessageBox::Ok);
    box.exec();
}

bool WindowOperator::ask(const Question& question) {
    if (nobodyAnswers) return false;
    // A system box without owner window, above every other window.
    BoundedMessageBox box(question.icon == Question::Icon::Warning ? QMessageBox::Warning
                                                                   : QMessageBox::Question,
                          question.caption, question.text, QMessageBox::Yes | QMessageBox::No);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.setDefaultButton(question.defaultYes ? QMessageBox::Yes : QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString WindowOperator::askLoginPassword() {
    if (nobodyAnswers) return {};
    return TfrmOnLineLogin::askPassword();
}

QString WindowOperator::AskNewPassword() {
    if (nobodyAnswers) return {};
    return TfrmRingwardenHaslo::AskNewPassword(*this);
}

std::optional<VehicleEntry> WindowOperator::vehicleDialog(const std::optional<VehicleEntry>& current,
                                                          bool numberEditable) {
    if (nobodyAnswers) return std::nullopt;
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
    if (nobodyAnswers) return {};
    QFileDialog dialog(QApplication::activeWindow(), caption, suggested);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty()) dialog.setDefaultSuffix(filterSuffix(filters.front()));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog](const QString& filter) { dialog.setDefaultSuffix(filterSuffix(filter)); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}
