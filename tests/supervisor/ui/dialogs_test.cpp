/*
 * Opens the supervisor's dialogs and checks, widget by widget, what they show, refuse and return.
 * A test either shows a form itself and clicks through it, or calls a function that blocks until
 * its dialog closes. For the blocking calls a callback goes to onModal() first; it copies what the
 * widgets show into locals and closes the dialog, and the comparisons follow once the call has
 * returned. Messages from the password and vehicle forms land in the infoMessages list of a
 * FakeOperator, so a refusal can be checked by its exact text while the form stays open.
 */
#include "WindowOperator.h"
#include "supervisor_FakeOperator.h"
#include "supervisor_Modal.h"
#include "ufrmOnLineLogin.h"
#include "ufrmProgress.h"
#include "ufrmRingwardenAuto.h"
#include "ufrmRingwardenHaslo.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "QtTestRegistry.h"
#include <functional>

namespace {
namespace dialogs_test {

// Finds a descendant of w at any depth by object name and type. A widget of that name but another
// type counts as missing, so the result is null and the warning names what was looked for. The
// tests hang on these object names: renaming a widget in a form means renaming it here.
template <class T> T* child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    if (!c) qWarning("no %s", name);
    return c;
}

// Qt Test runs the private slots one by one, in the order they are declared. There are no shared
// fields: each test builds its own form and operator, so no entry or message carries over.
class DialogsTest : public QObject {
    Q_OBJECT
  private slots:
    void messageWindowShowsEveryLineAndEnterClosesIt() {
        QString caption, text, button;
        bool wasTop = false;
        // The callback has to be in place before ShowInfoMessage(), which does not return while
        // its window is open. It reads the widgets first and sends Enter last, because they may be
        // gone once the window closes.
        onModal([&](QWidget* modal) {
            caption = modal->windowTitle();
            text = child<QPlainTextEdit>(modal, "mmError")->toPlainText();
            button = child<QPushButton>(modal, "btnClose")->text();
            wasTop = modal->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            QTest::keyClick(modal, Qt::Key_Return);
        });
        TfrmProgress::ShowInfoMessage(QStringLiteral("Pierwsza linia\r\nDruga linia"));
        QCOMPARE(caption, QStringLiteral("Informacja"));
        // The text went in with CR LF between its lines; QPlainTextEdit gives its text back with a
        // bare line feed, hence the different expectation.
        QCOMPARE(text, QStringLiteral("Pierwsza linia\nDruga linia"));
        QCOMPARE(button, QStringLiteral("Zamknij"));
        QVERIFY(wasTop);
    }

    // However long the message (the errors of a register of thousands, a line of 100 KB), the box
    // stays within the screen; what it cannot show is under its details button.
    void aLongMessageBoxStaysOnTheScreen() {
        // The text is built to be too large in each direction: 2000 lines, twelve of them
        // lengthened by 180 characters, and one unbroken line of 100000. Joined, that is about
        // 175000 characters.
        QStringList lines;
        for (int i = 0; i < 2000; ++i)
            lines << QStringLiteral("KR%1: '12:00' is not a valid time").arg(i);
        // Long lines of wide letters that wrap into several rows each: twelve of them are taller than
        // the screen.
        for (int i = 2; i < 14; ++i)
            lines[i] += QStringLiteral(" WWWWWWWW").repeated(20);
        // Inserted after the loop above, so the numbers there still match the KR numbers (KR2 to
        // KR13 are the long ones). The order becomes KR0, the line of x, KR1, which the checks on
        // the shown text rely on.
        lines.insert(1, QString(100000, QLatin1Char('x')));
        const QString text = lines.join(QStringLiteral("\r\n"));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        WindowOperator op;
        // Both kinds of message go through the same checks. The list holds callables, so each box
        // opens only at show(), after onModal() has been set for that round.
        for (const auto& show : std::vector<std::function<void()>>{[&] { op.showError(text); },
                                                                   [&] { op.showPlainMessage(text); }}) {
            QSize size;
            QString shown, details;
            onModal([&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                QVERIFY(box);
                // The frame's size is measured, title bar and borders included, and while the box
                // is still open, since it has to be laid out for the figures to mean anything.
                size = box->frameGeometry().size();
                shown = box->text();
                details = box->detailedText();
                box->accept();
            });
            show();
            QVERIFY2(size.height() <= screen.height(), qPrintable(QString::number(size.height())));
            QVERIFY2(size.width() <= screen.width(), qPrintable(QString::number(size.width())));
            QVERIFY(shown.startsWith(QStringLiteral("KR0: '12:00' is not a valid time\nxxxx")));
            // The ellipsis directly before KR1 shows that the long line is cut within itself and
            // the lines after it still get their place. Cutting the whole text at a fixed length
            // would lose KR1 behind the 100000 x.
            QVERIFY(shown.contains(QStringLiteral("…\nKR1:")));
            QVERIFY(shown.size() < 3000);
            // KR1999 is the last line, so finding it here shows that the details reach to the end
            // of the message.
            QVERIFY(details.contains(QStringLiteral("KR1999: '12:00'")));
        }
    }

    void newPasswordClosesOnlyWithTwoEqualEntries() {
        FakeOperator op;
        TfrmRingwardenHaslo form(op);
        form.show();
        auto* edN = child<QLineEdit>(&form, "edN");
        auto* edP = child<QLineEdit>(&form, "edP");
        QCOMPARE(edN->maxLength(), 15);
        QCOMPARE(edP->echoMode(), QLineEdit::Password);
        // The two entries differ in the case of one letter only, so the refusal below shows that
        // the comparison is case-sensitive.
        edN->setText(QStringLiteral("Tajne"));
        edP->setText(QStringLiteral("tajne"));
        QCOMPARE(edN->displayText(), QStringLiteral("*****"));
        QCOMPARE(edP->displayText(), QStringLiteral("*****"));
        QTest::mouseClick(child<QPushButton>(&form, "btnOk"), Qt::LeftButton);
        QCOMPARE(op.infoMessages, QStringList{QStringLiteral("Podane hasła nie sa jednakowe!")});
        QVERIFY(form.isVisible());
        // A refusal leaves what was typed, so the user can correct one box. The test does the
        // same: it changes edP alone and relies on edN still holding "Tajne".
        QCOMPARE(edP->text(), QStringLiteral("tajne"));
        edP->setText(QStringLiteral("Tajne"));
        // Enter in the second box has to do what btnOk does; the first attempt used the button,
        // this one the key.
        QTest::keyClick(edP, Qt::Key_Return);
        QVERIFY(!form.isVisible());
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(form.newPassword(), QStringLiteral("Tajne"));
    }

    void newPasswordCancelGivesNothing() {
        FakeOperator op;
        onModal([](QWidget* modal) {
            // One box is filled before Escape, so the empty answer shows that typed text is
            // dropped on cancelling and not merely that nothing had been entered.
            child<QLineEdit>(modal, "edN")->setText(QStringLiteral("x"));
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        // QString compares null and empty as equal, so this accepts either as the answer for a
        // cancelled dialog.
        QCOMPARE(TfrmRingwardenHaslo::AskNewPassword(op), QString());
        QVERIFY(op.infoMessages.isEmpty());
    }

    void loginGivesTheTypedTextOrNothing() {
        QString caption, login, focused, shown;
        bool readOnly = false;
        onModal([&](QWidget* modal) {
            caption = modal->windowTitle();
            login = child<QLineEdit>(modal, "edAdmin")->text();
            readOnly = child<QLineEdit>(modal, "edAdmin")->isReadOnly();
            // The focus is read before any key is sent, to catch where the dialog itself puts it.
            // With no focus widget the name stays empty and the comparison below fails instead of
            // the callback crashing.
            focused = modal->focusWidget() ? modal->focusWidget()->objectName() : QString();
            // Keys are typed instead of calling setText(), so the text passes through the box as a
            // user's would. The six characters of "Haslo1" must then show as six asterisks.
            QTest::keyClicks(child<QLineEdit>(modal, "edPass"), QStringLiteral("Haslo1"));
            shown = child<QLineEdit>(modal, "edPass")->displayText();
            QTest::keyClick(modal, Qt::Key_Return);
        });
        QCOMPARE(TfrmOnLineLogin::askPassword(), QStringLiteral("Haslo1"));
        QCOMPARE(shown, QStringLiteral("******"));
        QCOMPARE(caption, QStringLiteral("Autoryzacja administratora"));
        QCOMPARE(login, QStringLiteral("ADMIN"));
        QVERIFY(readOnly);
        QCOMPARE(focused, QStringLiteral("edPass"));

        // The second round types the same password but leaves by btnAnuluj, so the button alone
        // makes the difference between the text and an empty answer. It needs a callback of its
        // own for the second dialog.
        onModal([](QWidget* modal) {
            QTest::keyClicks(child<QLineEdit>(modal, "edPass"), QStringLiteral("Haslo1"));
            QTest::mouseClick(child<QPushButton>(modal, "btnAnuluj"), Qt::LeftButton);
        });
        QCOMPARE(TfrmOnLineLogin::askPassword(), QString());
    }

    void newVehicleDialogStartsWithTheWorkingDays() {
        FakeOperator op;
        QList<bool> ticks;
        QString caption, note;
        onModal([&](QWidget* modal) {
            caption = modal->windowTitle();
            note = child<QLabel>(modal, "lblUwagi")->text();
            // The names run from Monday to Sunday, the order of VehicleEntry::days as well, so the
            // expected list reads as five working days ticked and the weekend clear.
            for (const char* name : {"chkPn", "chkWT", "chkSR", "chkCZ", "chkPT", "chkSO", "chkND"})
                ticks << child<QCheckBox>(modal, name)->isChecked();
            QTest::mouseClick(child<QPushButton>(modal, "btnCancel"), Qt::LeftButton);
        });
        // Cancelling gives an answer that tests as false; an accepted dialog gives one that holds
        // the entry, as the edit tests below use it.
        QVERIFY(!TfrmRingwardenAuto::AddAutoDialog(op));
        QCOMPARE(caption, QStringLiteral("Auto"));
        QVERIFY(note.contains(QStringLiteral("nie będzie odpytywane")));
        QCOMPARE(ticks, (QList<bool>{true, true, true, true, true, false, false}));
    }

    void emptySaveShowsThreeMessagesAndTheDialogStays() {
        FakeOperator op;
        TfrmRingwardenAuto form(op);
        form.show();
        QTest::mouseClick(child<QPushButton>(&form, "btnOK"), Qt::LeftButton);
        // The whole list is compared, so the save must check all three fields in one pass, in this
        // order, and not stop at the first bad one. The number, telephone and time are all still
        // blank here.
        QCOMPARE(op.infoMessages, (QStringList{QStringLiteral("Numer rejestracyjny musi być uzupełniony!"),
                                               QStringLiteral("Numer telefonu musi być uzupełniony!"),
                                               QStringLiteral("Czas odczytu jest nieprawidłowy!")}));
        QVERIFY(form.isVisible());
        // The close box does nothing until Anuluj or a passing Zapisz; Escape never closes.
        QVERIFY(!form.close());
        QTest::keyClick(&form, Qt::Key_Escape);
        QVERIFY(form.isVisible());
        QTest::mouseClick(child<QPushButton>(&form, "btnCancel"), Qt::LeftButton);
        QVERIFY(!form.isVisible());
        // Rejected is also what a QDialog holds before it is closed, so it is the hidden window
        // just above that shows the click had its effect.
        QCOMPARE(form.result(), int(QDialog::Rejected));
    }

    void goodEntryClosesWithItsValues() {
        FakeOperator op;
        TfrmRingwardenAuto form(op);
        form.show();
        auto* number = child<QLineEdit>(&form, "edtNrRej");
        QTest::keyClicks(number, QStringLiteral("wx12345abcdef"));
        // Thirteen characters were typed: the first ten stay, as capitals, and "def" is dropped.
        QCOMPARE(number->text(), QStringLiteral("WX12345ABC")); // capitals, at most 10
        number->setText(QStringLiteral("WX12345"));
        child<QLineEdit>(&form, "medtTEL")->setText(QStringLiteral("+48-600-100-200"));
        auto* time = child<QLineEdit>(&form, "medtStartTime");
        // The time box has an input mask, and a typed digit goes where the cursor stands. From the
        // first position the six digits pass over the colons: "073000" fills the box as 07:30:00.
        time->setFocus();
        time->home(false);
        QTest::keyClicks(time, QStringLiteral("073000"));
        // Saturday is clear in a new entry, so days[5] being true at the end can come only from
        // this tick.
        child<QCheckBox>(&form, "chkSO")->setChecked(true);
        QTest::mouseClick(child<QPushButton>(&form, "btnOK"), Qt::LeftButton);
        QVERIFY2(op.infoMessages.isEmpty(), qPrintable(op.infoMessages.join(QLatin1Char('|'))));
        QCOMPARE(form.result(), int(QDialog::Accepted));
        const VehicleEntry e = form.entry();
        QCOMPARE(e.number, QStringLiteral("WX12345"));
        QCOMPARE(e.phone, QStringLiteral("+48-600-100-200"));
        // 7 * 3600 + 30 * 60 = 27000 seconds after midnight.
        QCOMPARE(e.startSeconds, 7 * 3600 + 30 * 60);
        QCOMPARE(e.days[5], true);
    }

    // A number whose rest would reach the modem as commands is refused; the dialog stays open.
    void aNumberThatCannotBeDialledIsRefused() {
        FakeOperator op;
        TfrmRingwardenAuto form(op);
        form.show();
        // The number and the time are good, so the one message expected below can come only from
        // the telephone. The text is set, not typed, so the check at saving has to refuse it by
        // itself.
        child<QLineEdit>(&form, "edtNrRej")->setText(QStringLiteral("WX1"));
        child<QLineEdit>(&form, "medtTEL")->setText(QStringLiteral("600100200;+CFUN=0"));
        child<QLineEdit>(&form, "medtStartTime")->setText(QStringLiteral("07:30:00"));
        QTest::mouseClick(child<QPushButton>(&form, "btnOK"), Qt::LeftButton);
        QCOMPARE(op.infoMessages, QStringList{QStringLiteral(
                                      "Numer telefonu zawiera znaki, których nie można wybrać! Dozwolone są "
                                      "cyfry, znak + na początku, przecinek (pauza) oraz litery W, P, T; "
                                      "myślniki, nawiasy i kropki są pomijane. Znaki * i # są niedozwolone "
                                      "(kody usług sieci GSM).")});
        QVERIFY(form.isVisible());
        QVERIFY(form.result() != int(QDialog::Accepted));
    }

    void aRegisteredNumberIsShownAsItIsAndSavedUnchanged() {
        // Both numbers break the rules for typing: the first has twelve characters where ten may
        // be typed, the second has small letters. Saved untouched, they must come back exactly as
        // registered, or the edit would point at a different vehicle name.
        for (const QString& registered : {QStringLiteral("ABCDEFGHIJKL"), QStringLiteral("abc123")}) {
            FakeOperator op;
            VehicleEntry current;
            current.number = registered;
            current.phone = QStringLiteral("600");
            QString shown;
            onModal([&](QWidget* modal) {
                shown = child<QLineEdit>(modal, "edtNrRej")->text();
                QTest::mouseClick(child<QPushButton>(modal, "btnOK"), Qt::LeftButton);
            });
            const auto answer = TfrmRingwardenAuto::EditAutoDialog(op, current, true);
            QCOMPARE(shown, registered);
            QVERIFY2(op.infoMessages.isEmpty(), qPrintable(op.infoMessages.join(QLatin1Char('|'))));
            // Checked before the answer is read: it is empty when the dialog was not accepted.
            QVERIFY(answer);
            QCOMPARE(answer->number, registered);
        }
    }

    void aChangedNumberFollowsTheTypingRules() {
        FakeOperator op;
        TfrmRingwardenAuto form(op);
        VehicleEntry current;
        current.number = QStringLiteral("abc123");
        current.phone = QStringLiteral("600");
        form.setEntry(current);
        form.show();
        auto* number = child<QLineEdit>(&form, "edtNrRej");
        // "abc123" is shorter than ten characters, so the usual limit of ten holds; the limit
        // grows only for a longer registered number, as the second half of this test shows.
        QCOMPARE(number->maxLength(), 10);
        number->setFocus();
        // end(false) puts the cursor behind the last character and drops a selection, so that
        // Backspace takes off one character and not the whole number.
        number->end(false);
        QTest::keyClick(number, Qt::Key_Backspace);
        QTest::keyClicks(number, QStringLiteral("x"));
        QCOMPARE(number->text(), QStringLiteral("abc12X")); // only what was typed becomes capitals
        // The same small letters that pass while the number is untouched are refused once it has
        // been changed: "abc12X" differs from the registered "abc123", so the ordinary rules apply
        // to all of it.
        QTest::mouseClick(child<QPushButton>(&form, "btnOK"), Qt::LeftButton);
        QCOMPARE(op.infoMessages.size(), 1);
        QVERIFY(op.infoMessages[0].startsWith(
            QStringLiteral("Numer rejestracyjny zawiera nieprawidłowe znaki!")));
        QVERIFY(form.isVisible());

        // A twelve-character number may be edited within its own length.
        current.number = QStringLiteral("ABCDEFGHIJKL");
        // Filling the open form again replaces both the text and the limit on its length.
        form.setEntry(current);
        QCOMPARE(number->maxLength(), 12);
        number->end(false);
        QTest::keyClick(number, Qt::Key_Backspace);
        // Backspace leaves eleven characters, so "m" fits as the twelfth, in capitals, and "n"
        // finds no room.
        QTest::keyClicks(number, QStringLiteral("mn"));
        QCOMPARE(number->text(), QStringLiteral("ABCDEFGHIJKM"));
    }

    void anIncompleteHourIsRefusedAndAOneDigitHourIsTaken() {
        struct Typed {
            int at; // cursor position in the box
            const char* keys;
            bool accepted;
        };
        // The hour takes positions 0 and 1. A "1" at 0 leaves "1_", which could be the start of 10
        // to 19 and is refused; a "7" at 1 leaves "_7", which can only be seven o'clock.
        for (const Typed t : {Typed{0, "1", false}, Typed{1, "7", true}}) {
            FakeOperator op;
            TfrmRingwardenAuto form(op);
            form.show();
            child<QLineEdit>(&form, "edtNrRej")->setText(QStringLiteral("WX1"));
            child<QLineEdit>(&form, "medtTEL")->setText(QStringLiteral("600"));
            auto* time = child<QLineEdit>(&form, "medtStartTime");
            time->setFocus();
            time->setCursorPosition(t.at);
            QTest::keyClicks(time, QString::fromLatin1(t.keys));
            // Position 3 is the first digit of the minutes, behind the colon at 2. Without this
            // step the next digits would fill the blank left in the hour.
            time->setCursorPosition(3);
            QTest::keyClicks(time, QStringLiteral("3000"));
            QTest::mouseClick(child<QPushButton>(&form, "btnOK"), Qt::LeftButton);
            if (t.accepted) {
                QVERIFY2(op.infoMessages.isEmpty(), qPrintable(time->displayText()));
                // 7 * 3600 + 30 * 60 = 27000: the hour with a blank before it counts the same as
                // 07.
                QCOMPARE(form.entry().startSeconds, 7 * 3600 + 30 * 60);
            } else {
                QCOMPARE(time->displayText(), QStringLiteral("1_:30:00"));
                QCOMPARE(op.infoMessages, QStringList{QStringLiteral("Czas odczytu jest nieprawidłowy!")});
                QVERIFY(form.isVisible());
            }
        }
    }

    // What the hint shows beside the box is what the box takes; the old hint's "06:00" is refused once,
    // and the format then stays in the dialog.
    void theDialogAcceptsItsOwnHint() {
        FakeOperator op;
        TfrmRingwardenAuto form(op);
        form.show();
        child<QLineEdit>(&form, "edtNrRej")->setText(QStringLiteral("WX1"));
        auto* phone = child<QLineEdit>(&form, "medtTEL");
        auto* time = child<QLineEdit>(&form, "medtStartTime");
        auto* format = child<QLabel>(&form, "lblStartTimeFormat");
        // Replaces what a box holds as a user would. Deleting the selection empties the mask's
        // places, and home(false) brings the cursor to the first of them, so the keys start at the
        // hour and not where the last entry ended.
        const auto type = [&](QLineEdit* box, const QString& keys) {
            box->setFocus();
            box->selectAll();
            QTest::keyClick(box, Qt::Key_Delete);
            box->home(false);
            QTest::keyClicks(box, keys);
        };
        const auto save = [&] {
            // The list is emptied before each save, so the comparisons after it see the messages
            // of that one attempt.
            op.infoMessages.clear();
            QTest::mouseClick(child<QPushButton>(&form, "btnOK"), Qt::LeftButton);
        };
        const QString hint = child<QLabel>(&form, "lblStartTimeHint")->text();
        QVERIFY2(hint.startsWith(QStringLiteral("np. ")), qPrintable(hint));
        // isVisible() is true only if the parents are shown as well; the form is already open, so
        // false here means that the label itself is hidden.
        QVERIFY(!format->isVisible());

        type(phone, QStringLiteral("600100006"));
        // The colon typed here falls on the mask's own and adds nothing. The seconds stay blank,
        // which makes the time incomplete.
        type(time, QStringLiteral("06:00"));
        QCOMPARE(time->displayText(), QStringLiteral("06:00:__"));
        save();
        QCOMPARE(op.infoMessages, QStringList{QStringLiteral("Czas odczytu jest nieprawidłowy!")});
        QVERIFY(form.isVisible());
        QVERIFY(format->isVisible());
        QCOMPARE(format->text(),
                 QStringLiteral(
                     "Godzinę wpisz jako GG:MM:SS, np. 06:00:00 (godzina 0-23, minuty i sekundy 00-59)."));

        // Blanks in the telephone are refused here; the time now passes, and its format goes.
        type(phone, QStringLiteral("600 100 006"));
        // The first four characters are "np. ", checked above, so what is typed is exactly the
        // example the user sees: "06:00:00".
        type(time, hint.mid(4));
        save();
        QCOMPARE(op.infoMessages,
                 QStringList{QStringLiteral("Numer telefonu zawiera nieprawidłowe znaki!(Spacje, \"_\")")});
        QVERIFY(!format->isVisible());
        QVERIFY(form.isVisible());

        // Only the telephone is put right. The time typed for the attempt before must still be in
        // its box for this save to pass.
        type(phone, QStringLiteral("600100006"));
        save();
        QVERIFY2(op.infoMessages.isEmpty(), qPrintable(op.infoMessages.join(QLatin1Char('|'))));
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(form.entry().startSeconds, 6 * 3600);
    }

    void badTimesAreRefused() {
        // One hour past the range, one minute past the range, and a time whose minutes and seconds
        // are not filled. With the number and telephone good, each must give the time's message
        // and no other.
        for (const char* text : {"24:00:00", "12:60:00", "12:3"}) {
            FakeOperator op;
            TfrmRingwardenAuto form(op);
            form.show();
            child<QLineEdit>(&form, "edtNrRej")->setText(QStringLiteral("WX1"));
            child<QLineEdit>(&form, "medtTEL")->setText(QStringLiteral("600"));
            child<QLineEdit>(&form, "medtStartTime")->setText(QString::fromLatin1(text));
            QTest::mouseClick(child<QPushButton>(&form, "btnOK"), Qt::LeftButton);
            QCOMPARE(op.infoMessages, QStringList{QStringLiteral("Czas odczytu jest nieprawidłowy!")});
            QVERIFY(form.isVisible());
        }
    }

    void tabOrderFollowsTheForm() {
        FakeOperator op;
        TfrmRingwardenAuto form(op);
        QStringList order;
        QWidget* w = child<QWidget>(&form, "edtNrRej");
        for (int i = 0; i < 12; ++i) {
            order << w->objectName();
            // The focus chain also links widgets Tab does not stop at, such as labels and the
            // group box, so the loop goes on until it reaches one that takes the focus by Tab.
            do
                w = w->nextInFocusChain();
            while (!(w->focusPolicy() & Qt::TabFocus));
        }
        // The order the boxes stand in: number, telephone, days, time.
        QCOMPARE(order, (QStringList{"edtNrRej", "medtTEL", "chkPn", "chkWT", "chkSR", "chkCZ", "chkPT",
                                     "chkSO", "chkND", "medtStartTime", "btnOK", "btnCancel"}));
        QCOMPARE(child<QLabel>(&form, "lblStartTimeHint")->text(), QStringLiteral("np. 06:00:00"));
        // In a QDialog Enter clicks the default button, and an auto-default button becomes the
        // default when it gets the focus. The flags checked here belong with the Enter handling
        // tested next.
        QVERIFY(!child<QPushButton>(&form, "btnOK")->isDefault());
        QVERIFY(!child<QPushButton>(&form, "btnCancel")->autoDefault());
    }

    void enterSavesAndABadFieldIsMarkedAndFocused() {
        // One attempt to save: what the three boxes hold and what the form must do with it. The
        // marked names stand for the bad fields, the first of which gets the focus.
        struct Case {
            const char* number;
            const char* phone;
            const char* time;
            const char* focused; // after Enter; empty when the dialog closed with OK
            QStringList marked;
        };
        // In the third case both the telephone and the time are bad: both are marked, two messages
        // come, and the focus goes to the telephone as the earlier one.
        const Case cases[] = {
            {"WX1", "600", "07:30:00", "", {}},
            {"WX 1", "600", "07:30:00", "edtNrRej", {"edtNrRej"}},
            {"WX1", "6 00", "25:00:00", "medtTEL", {"medtTEL", "medtStartTime"}},
            {"WX1", "600", "12:60:00", "medtStartTime", {"medtStartTime"}},
        };
        for (const Case& c : cases) {
            FakeOperator op;
            TfrmRingwardenAuto form(op);
            form.show();
            // QApplication::focusWidget() knows only the focus of the active window, so the window
            // has to be up before the focus is moved and read.
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            child<QLineEdit>(&form, "edtNrRej")->setText(QString::fromUtf8(c.number));
            child<QLineEdit>(&form, "medtTEL")->setText(QString::fromUtf8(c.phone));
            child<QLineEdit>(&form, "medtStartTime")->setText(QString::fromUtf8(c.time));
            auto* days = child<QCheckBox>(&form, "chkND");
            // Enter is sent from a day's tick box, the last one, so saving must work from a field
            // that has no use for the key itself. It also puts the focus away from all three text
            // boxes, so that a later focus on one of them is the form's doing.
            days->setFocus();
            QTest::keyClick(days, Qt::Key_Return);
            if (!*c.focused) {
                QVERIFY(op.infoMessages.isEmpty());
                QCOMPARE(form.result(), int(QDialog::Accepted));
                continue;
            }
            QVERIFY(form.isVisible());
            // One message for each bad field, no more and no fewer.
            QCOMPARE(op.infoMessages.size(), c.marked.size());
            QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromUtf8(c.focused));
            // A mark is any style sheet on the box; its colours are not checked. All three boxes
            // are looked at, so a good field that is marked fails as well.
            for (const char* name : {"edtNrRej", "medtTEL", "medtStartTime"})
                QCOMPARE(!child<QLineEdit>(&form, name)->styleSheet().isEmpty(),
                         c.marked.contains(QString::fromLatin1(name)));
        }
        // Enter on "Anuluj" cancels.
        FakeOperator op;
        TfrmRingwardenAuto form(op);
        form.show();
        auto* cancel = child<QPushButton>(&form, "btnCancel");
        cancel->setFocus();
        QTest::keyClick(cancel, Qt::Key_Return);
        QCOMPARE(form.result(), int(QDialog::Rejected));
        // The boxes are still blank, so an attempt to save would have left messages here; the
        // empty list shows that Enter on the button did not save.
        QVERIFY(op.infoMessages.isEmpty());
    }

    void editDialogIsFilledAndTheNumberOnlyForTheAdministrator() {
        FakeOperator op;
        VehicleEntry current;
        current.number = QStringLiteral("KR1");
        current.phone = QStringLiteral("600");
        current.startSeconds = 9 * 3600 + 5 * 60;
        // Tuesday and Sunday, unlike the working days a new entry starts with, so the ticks must
        // come from this vehicle.
        current.days = {false, true, false, false, false, false, true};
        QString time, number, caption, note;
        // Each starts as the opposite of what is expected, so the test fails if the callback never
        // fills them in.
        bool numberEnabled = true, wednesday = true, sunday = false;
        onModal([&](QWidget* modal) {
            time = child<QLineEdit>(modal, "medtStartTime")->text();
            number = child<QLineEdit>(modal, "edtNrRej")->text();
            numberEnabled = child<QGroupBox>(modal, "grpAuto")->isEnabled();
            caption = modal->windowTitle();
            note = child<QLabel>(modal, "lblUwagi")->text();
            wednesday = child<QCheckBox>(modal, "chkSR")->isChecked();
            sunday = child<QCheckBox>(modal, "chkND")->isChecked();
            child<QLineEdit>(modal, "medtTEL")->setText(QStringLiteral("700"));
            QTest::mouseClick(child<QPushButton>(modal, "btnOK"), Qt::LeftButton);
        });
        // The last argument is false for a user who may not change the number: the group around it
        // is disabled, while the telephone can still be changed and saved.
        const auto answer = TfrmRingwardenAuto::EditAutoDialog(op, current, false);
        QCOMPARE(time, QStringLiteral("09:05:00"));
        QCOMPARE(number, QStringLiteral("KR1"));
        QVERIFY(!numberEnabled);
        QCOMPARE(caption, QStringLiteral("Auto: KR1"));
        QVERIFY(note.contains(QStringLiteral("od następnego cyklu")));
        QVERIFY(!wednesday);
        QVERIFY(sunday);
        QVERIFY(answer);
        QCOMPARE(answer->phone, QStringLiteral("700"));
        // 9 * 3600 + 5 * 60 = 32700, shown as 09:05:00; it must come back from the text without a
        // change.
        QCOMPARE(answer->startSeconds, 9 * 3600 + 5 * 60);
    }
};

KESTA_QTEST(DialogsTest)
} // namespace dialogs_test
} // namespace
#include "dialogs_test.moc"
