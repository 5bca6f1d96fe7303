/*
 * Drives the main window from outside, by clicks, keys, tooltips and grabbed pixels, and checks
 * what it shows, asks and writes to disk. A test first writes settings and vehicles into a program
 * folder of its own, then builds the window over that folder, a fake clock and, in most cases, a
 * fake operator whose answers are queued in advance. Order matters: files and answers must be
 * there before the window or click that uses them, and idle() must run before checking what the
 * idle update refreshes. Polling advances by moving the clock and calling PollTick(), with
 * pseudo-terminals as modems and shell scripts as readers. Some tests run the built program as a
 * separate process to check signals, console output and saved files.
 */
#include "AdminMode.h"
#include "FileSizeLimit.h"
#include "GridMouse.h"
#include "Images.h"
#include "ReadHistory.h"
#include "ReaderResultCodes.h"
#include "TestPaths.h"
#include "Utilities.h"
#include "supervisor_FakeOperator.h"
#include "supervisor_Fixture.h"
#include "supervisor_Modal.h"
#include "supervisor_PtyModem.h"
#include "ufrmRingwarden.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QFontMetricsF>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include "QtTestRegistry.h"
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>

namespace {
namespace main_window_test {

namespace fs = std::filesystem;

// A Monday, 07:08:09. Tests that want a vehicle to be due rely on both parts: they tick
// "poniedzialek" or all the days, and set a start time just before this moment, such as 07:00:00
// or 07:05:00. Changing this value changes which vehicles get dialled and the retry times expected
// further down.
const DateTime Now = DateTime::fromParts(2024, 5, 6, 7, 8, 9);
// Kept as a plain int because both ReadAttempt::code and AttemptMeaning() are given the result as
// a number here.
const int Busy = static_cast<int>(readercodes::ResultCode::Busy);

// Lets the window's event loop block once, so the idle update runs as it does in the program.
void idle() {
    // A nested loop with a 20 ms timer as its way out. With no other events the loop has to wait
    // for the timer, and that wait is the blocking the idle update depends on; a mere
    // processEvents() would return without it.
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
}

// The members are shared by the test functions but renewed by init() before each one, so no test
// sees another's files, time or queued answers. Windows are locals of the test functions and so
// are gone before the next init() replaces what they point to.
class MainWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ProgramFolder> pf;
    // The window gets raw pointers to the clock and the operator, so both must outlive it. Tests
    // move the clock by hand; nothing in the window's polling waits for real minutes to pass.
    std::unique_ptr<FakeClock> clock;
    // Stands in for the person at the screen: answers pushed into its queues are used up by the
    // dialogs, and the messages, questions and dialog counts it records are what the tests
    // compare.
    std::unique_ptr<FakeOperator> op;

    // Builds the window without showing it; tests about visible state call show() and idle()
    // afterwards. The settings file has to be written before this call, since a window built
    // without it requests the end of the program.
    std::unique_ptr<TfrmRingwarden> open() {
        RingwardenOptions options;
        options.programFolder = pf->root();
        options.clock = clock.get();
        options.op = op.get();
        return std::make_unique<TfrmRingwarden>(options);
    }
    // Finds a widget by its object name and its type together, so a right name with the wrong T
    // also gives null. The warning puts the missing name in the test output, which helps because
    // callers use the pointer at once.
    template <class T> static T* child(QWidget* w, const char* name) {
        T* c = w->findChild<T*>(QString::fromLatin1(name));
        if (!c) qWarning("no %s", name);
        return c;
    }
    static QPushButton* button(QWidget* w, const char* name) { return child<QPushButton>(w, name); }

    // A copy of the real program polling at once over one vehicle KR1; returns its folder.
    fs::path prepareRealProgram(QProcess& ringwarden) {
        // The program is copied into the test's own folder, beside the settings and the vehicles
        // written below, so whatever it saves can be read back from there and the build tree stays
        // untouched.
        const fs::path folder = pf->root();
        fs::copy_file(fs::path(kestaBinaryDir()) / "supervisor/ui/Ringwarden", folder / "Ringwarden");
        // With autostart=1 polling begins without a click, which matters because nobody can press
        // the start button in a separate process. No ports are configured, so the first tick has
        // vehicles to report but no modem to dial with.
        pf->writeIni("[database]\r\ninit=x\r\n[okresy]\r\nautostart=1\r\n");
        pf->vehicle("KR1", "[config]\r\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both variables reach the child process alone, not the test. The runtime directory points
        // into the test's folder, which keeps runtime files apart from those of the logged-in
        // user, and the offscreen platform lets the window exist without a display.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(pf->root()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        ringwarden.setProcessEnvironment(env);
        return folder;
    }

    // One attempt in the vehicle's read history: the number was busy.
    void historyOfABusyNumber(const std::string& autoName, const DateTime& time) {
        // The line is composed and appended with the program's own functions, so the history has
        // exactly the format and the place the window reads it from. Only the vehicle and the time
        // vary; the result code is what the tooltips turn into words.
        ReadAttempt busy;
        busy.Auto = autoName;
        busy.time = time;
        busy.port = "COM1";
        busy.counter = 3;
        busy.code = Busy;
        busy.durationSeconds = 20;
        AppendHistoryLine(HistoryFilePath(pf->data(), autoName), HistoryLineText(busy));
    }

    // The tooltip a person gets by resting the mouse at that point of the widget.
    static QString tipAt(QWidget* target, QPoint at) {
        // The event is sent directly, so its handler has finished when sendEvent() returns and the
        // text can be read at once, without the delay of a real resting mouse. The point is in the
        // target's own coordinates; for a grid the target must therefore be its viewport, as
        // visualRect() gives viewport coordinates.
        QHelpEvent help(QEvent::ToolTip, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &help);
        const QString text = QToolTip::text();
        QToolTip::hideText();
        return text;
    }

  private slots:
    // Qt Test calls this before every test function. The folder starts without a settings file:
    // tests write one themselves, and the one about the missing file relies on there being none.
    void init() {
        pf = std::make_unique<ProgramFolder>();
        clock = std::make_unique<FakeClock>(Now);
        op = std::make_unique<FakeOperator>();
    }

    // The settings hold a password but no ports and no vehicles. The password keeps the
    // first-start dialog away; the missing ports explain the visible warning, the disabled start
    // button and the empty modem grid; the missing vehicles explain the hidden register grid.
    void startUpShowsTheWindowWithItsDefaults() {
        pf->writeIni("[database]\r\ninit=" + HashPassword(QStringLiteral("a")) + "\r\n");
        auto w = open();
        QVERIFY(!w->endRequested());
        w->show();
        idle();
        QCOMPARE(w->windowTitle(), QStringLiteral("KESTA - Ringwarden - odczyty modemowe B 1.3/O 1.4"));
        // Its own height; as wide as every column needs on the office's 1366 by 768 screen.
        QCOMPARE(w->height(), 691);
        QVERIFY(w->width() >= 737 && w->width() <= 1366);
        auto* tabs = child<QTabWidget>(w.get(), "pcMain");
        QCOMPARE(tabs->currentWidget()->objectName(), QStringLiteral("tsStan"));
        QCOMPARE(tabs->tabText(0), QStringLiteral("Stan serwera"));
        // The settings page exists for everybody but its tab is hidden until an administrator logs
        // in, so it is found by its widget and not by a fixed position.
        QVERIFY(!tabs->isTabVisible(tabs->indexOf(child<QWidget>(w.get(), "tsUstawienia"))));
        QVERIFY(child<QRadioButton>(w.get(), "rbDni3")->isChecked());
        QVERIFY(!child<QTableView>(w.get(), "grdDane")->isVisible());
        QVERIFY(child<QLabel>(w.get(), "pnPolaczenia")->isVisible());
        QCOMPARE(button(w.get(), "btnRozpocznij")->text(), QStringLiteral("Rozpocznij"));
        QVERIFY(button(w.get(), "btnRozpocznij")->font().bold());
        QVERIFY(!button(w.get(), "btnRozpocznij")->isEnabled());
        QVERIFY(!button(w.get(), "btnTeraz")->isEnabled());
        QVERIFY(!button(w.get(), "btnChangePass")->isVisible());
        QVERIFY(!button(w.get(), "btnDodaj")->isEnabled());
        QCOMPARE(button(w.get(), "btnLogAsAdmin")->text(), QStringLiteral("Loguj jako Admin"));
        // Without ports the modem grid still keeps one column with an empty cell. Row 0 is for
        // port names and row 1 for the state letters, which is why later tests read item(1, c).
        auto* modems = child<QTableWidget>(w.get(), "grdModem");
        QCOMPARE(modems->columnCount(), 1);
        QCOMPARE(modems->item(1, 0)->text(), QString());
        // In milliseconds, so one poll a minute. The polling label spells the same figure as "co
        // 60 s", and tests that imitate a timer tick advance the clock by 60 seconds.
        QCOMPARE(w->core().Timer().interval(), 60000);
        QVERIFY(op->infoMessages.isEmpty());
    }

    // Nothing is written to the folder before open(). The window object is still built, so the end
    // is not an exception but a flag the caller has to ask for, after a single message to the
    // operator.
    void missingSettingsFileEndsTheProgram() {
        auto w = open();
        QVERIFY(w->endRequested());
        QCOMPARE(op->infoMessages.size(), 1);
        QVERIFY(op->infoMessages[0].startsWith(QStringLiteral("Brak pliku konfiguracyjnego!\r\n")));
    }

    // The first window must stay alive to the end of the test, as it is the running copy the
    // second one detects. The second gets an operator of its own, so its messages cannot be
    // confused with those of the first.
    void secondCopyOnlyTellsAndEnds() {
        pf->writeIni("[database]\r\ninit=x\r\n");
        auto first = open();
        QVERIFY(!first->endRequested());
        // A leftover reader log, written only after the first window has opened. It must still be
        // there once the second copy has started, which shows that the second copy gives way
        // before it handles files of the running one.
        const std::string earlierLog = pf->data() + "/COM1_2020_01_01_00_00_00.txt";
        ProgramFolder::writeFile(earlierLog, "1=A\t1");
        FakeOperator secondOp;
        RingwardenOptions options;
        options.programFolder = pf->root();
        options.clock = clock.get();
        options.op = &secondOp;
        TfrmRingwarden second(options);
        QVERIFY(second.endRequested());
        QCOMPARE(secondOp.plainMessages,
                 QStringList{QStringLiteral("W pamięci jest już uruchomiona jedna kopia programu.")});
        QVERIFY(secondOp.infoMessages.isEmpty());
        QVERIFY(fs::exists(earlierLog));
        QCOMPARE(second.core().Dane().rowCount(), 0);
        // The second copy's close saves nothing and asks nothing.
        second.close();
        QVERIFY(secondOp.questions.empty());
    }

    // An empty settings file, unlike a missing one, counts as a first start: there is no stored
    // password, so the window asks for a new one. The answer has to be queued before open().
    // Setting the password also logs the operator in, a shortcut many later tests use to reach
    // administrator mode.
    void firstStartSetsThePasswordAndOpensInAdministratorMode() {
        pf->writeIni("");
        op->newPasswords.push_back(QStringLiteral("nowe"));
        auto w = open();
        w->show();
        idle();
        // Exactly one dialog: the password is neither asked for twice nor followed by a separate
        // login.
        QCOMPARE(op->newPasswordDialogs, 1);
        QCOMPARE(button(w.get(), "btnLogAsAdmin")->text(), QStringLiteral("Wyloguj"));
        QVERIFY(button(w.get(), "btnChangePass")->isVisible());
        auto* tabs = child<QTabWidget>(w.get(), "pcMain");
        QVERIFY(tabs->isTabVisible(tabs->indexOf(child<QWidget>(w.get(), "tsUstawienia"))));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Ustawienia"));

        // The settings page as the administrator sees it.
        auto* sample = child<QPlainTextEdit>(w.get(), "mmSamplePorty");
        QVERIFY(sample->isReadOnly());
        // The read-only example takes the button colour as its background, so it does not look
        // like a field to type in.
        QCOMPARE(sample->palette().color(QPalette::Base), sample->palette().color(QPalette::Button));
        // Monospaced as the operator sees it: a narrow, a wide letter and a digit take one width.
        const QFontMetricsF ports(child<QPlainTextEdit>(w.get(), "mmPorty")->font());
        QCOMPARE(ports.horizontalAdvance(QLatin1Char('i')), ports.horizontalAdvance(QLatin1Char('W')));
        QCOMPARE(ports.horizontalAdvance(QLatin1Char('0')), ports.horizontalAdvance(QLatin1Char('W')));
        QCOMPARE(child<QLabel>(w.get(), "lblGPRSOpis")->text(),
                 QStringLiteral(
                     "Dane z pojazdu zostaną odczytane w trybie modemowym po czasie który wybrałeś "
                     "powyżej jeżeli nie będzie połączenia z pojazdem w trybie GPRS.\n\nW przypadku "
                     "braku połączenia GPRS dane z pojazdu będą odczytwyane w/g harmonogramu odczytów w "
                     "trybie modemowym."));
        QCOMPARE(child<QLabel>(w.get(), "lblUwaga")->text(),
                 QStringLiteral("Aby zmiany odniosły efekt należy uruchomić ponownie program!"));
    }

    // Start times 08:00 and 09:00 fix the order of the rows: KR1 is row 0 and KR2 row 1. Before
    // any click the view may have no current index of its own, yet the buttons must act on the row
    // the indicator marks, row 0.
    void editAndDeleteWorkOnTheFirstRowBeforeAnyClick() {
        pf->writeIni("");
        pf->vehicle("KR1", "[config]\r\nstarttime=08:00:00\r\ntelefon=1\r\n");
        pf->vehicle("KR2", "[config]\r\nstarttime=09:00:00\r\ntelefon=2\r\n");
        op->newPasswords.push_back(QStringLiteral("a"));
        auto w = open();
        w->show();
        idle();
        auto* grid = child<QTableView>(w.get(), "grdDane");
        // The indicator is the vertical header's text: a triangle in the current row and an empty
        // string in the others. Reading it from the model also checks that the model has been told
        // about the current row.
        const auto indicator = [&](int r) { return grid->model()->headerData(r, Qt::Vertical).toString(); };
        const QString triangle = QStringLiteral("\u25B6");
        QCOMPARE(indicator(0), triangle);
        QCOMPARE(indicator(1), QString());
        QTest::mouseClick(button(w.get(), "btnEdytuj"), Qt::LeftButton);
        QCOMPARE(op->vehicleDialogsShown.size(), size_t(1));
        // The entry is tested before it is dereferenced in the next line. A vehicle must have been
        // handed to the dialog, as this is an edit and not the adding of a new one.
        QVERIFY(op->vehicleDialogsShown[0]);
        QCOMPARE(op->vehicleDialogsShown[0]->number, QStringLiteral("KR1"));

        // The indicator follows the current row.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(grid->model()->index(1, DaneModel::ColAuto)).center());
        QCOMPARE(indicator(0), QString());
        QCOMPARE(indicator(1), triangle);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(grid->model()->index(0, DaneModel::ColAuto)).center());
        QCOMPARE(indicator(0), triangle);

        // After the first row is deleted the next one is current.
        op->answers.push_back(true);
        // Deletion asks first and uses up the answer queued above. The vehicle's data is not
        // erased: its folder remains as KR1.old, while the register drops from two rows to one.
        QTest::mouseClick(button(w.get(), "btnDel"), Qt::LeftButton);
        QCOMPARE(w->core().Dane().rowCount(), 1);
        QVERIFY(fs::exists(pf->data() + "/KR1.old"));
        // No click on the grid in between: KR2 has moved up from row 1 to row 0 and must already
        // be current, so the second dialog gets KR2 and the triangle is again at row 0.
        QTest::mouseClick(button(w.get(), "btnEdytuj"), Qt::LeftButton);
        QCOMPARE(op->vehicleDialogsShown.size(), size_t(2));
        QCOMPARE(op->vehicleDialogsShown[1]->number, QStringLiteral("KR2"));
        QCOMPARE(indicator(0), triangle);
    }

    // The stored password is "Tajne". Typing "tajne" must leave the window logged out, so letter
    // case counts. The same button logs in and out, and its caption tells which comes next.
    void loginButtonFollowsThePassword() {
        pf->writeIni("[database]\r\ninit=" + HashPassword(QStringLiteral("Tajne")) + "\r\n");
        auto w = open();
        w->show();
        op->loginAnswers.push_back(QStringLiteral("tajne"));
        QTest::mouseClick(button(w.get(), "btnLogAsAdmin"), Qt::LeftButton);
        idle();
        QCOMPARE(button(w.get(), "btnLogAsAdmin")->text(), QStringLiteral("Loguj jako Admin"));
        op->loginAnswers.push_back(QStringLiteral("Tajne"));
        QTest::mouseClick(button(w.get(), "btnLogAsAdmin"), Qt::LeftButton);
        idle();
        QCOMPARE(button(w.get(), "btnLogAsAdmin")->text(), QStringLiteral("Wyloguj"));
        QVERIFY(button(w.get(), "btnDodaj")->isEnabled());
        QTest::mouseClick(button(w.get(), "btnLogAsAdmin"), Qt::LeftButton);
        idle();
        QCOMPARE(button(w.get(), "btnLogAsAdmin")->text(), QStringLiteral("Loguj jako Admin"));
        QVERIFY(!button(w.get(), "btnDodaj")->isEnabled());
        // Two dialogs for three clicks: the refused login and the accepted one. Logging out asks
        // for nothing.
        QCOMPARE(op->loginDialogs, 2);
    }

    // The register starts empty and its grid hidden; the first vehicle added makes the grid
    // appear. The first start provides the administrator rights the add button needs.
    void administratorAddsAVehicleAndTheGridAppears() {
        op->newPasswords.push_back(QStringLiteral("a"));
        pf->writeIni("");
        auto w = open();
        w->show();
        idle();
        auto* grid = child<QTableView>(w.get(), "grdDane");
        QVERIFY(!grid->isVisible());
        VehicleEntry e;
        e.number = QStringLiteral("WX12345");
        e.phone = QStringLiteral("600100200");
        // Seconds since midnight: 8 * 3600 = 28800, that is 08:00:00.
        e.startSeconds = 8 * 3600;
        op->vehicleAnswers.push_back(e);
        QTest::mouseClick(button(w.get(), "btnDodaj"), Qt::LeftButton);
        idle();
        QVERIFY(grid->isVisible());
        QCOMPARE(grid->model()->rowCount(), 1);
        QCOMPARE(grid->model()->index(0, DaneModel::ColAuto).data().toString(), QStringLiteral("WX12345"));
        QCOMPARE(grid->model()->headerData(DaneModel::ColStarttime, Qt::Horizontal).toString(),
                 QStringLiteral("Aktywacja następnej próby odczytu"));
        // The tick box column has no title in its header; another test checks that a tooltip
        // explains it instead.
        QCOMPARE(grid->model()->headerData(DaneModel::ColAktualizowac, Qt::Horizontal).toString(), QString());
        // Adding a vehicle writes its folder and config.ini at once. The tick marks are different:
        // they stay in memory until the window is closed and saved.
        QVERIFY(fs::exists(pf->data() + "/WX12345/config.ini"));
    }

    // Ticking changes the register in memory. Two clicks on the same spot bring the value back, so
    // a single click must flip it exactly once, and a click in the name column must not flip it at
    // all.
    void clickOnTheTickBoxFlipsItAndTheMenuTicksAll() {
        pf->writeIni("[database]\r\ninit=x\r\n");
        pf->vehicle("KR1", "[config]\r\n");
        pf->vehicle("KR2", "[config]\r\n");
        auto w = open();
        w->show();
        idle();
        auto* grid = child<QTableView>(w.get(), "grdDane");
        QVERIFY(grid->isVisible());
        const QModelIndex tick = grid->model()->index(0, DaneModel::ColAktualizowac);
        const QPoint centre = grid->visualRect(tick).center();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre);
        QVERIFY(w->core().Dane().row(0).aktualizowac);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre);
        QVERIFY(!w->core().Dane().row(0).aktualizowac);
        // A click elsewhere only moves the current row.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(grid->model()->index(1, DaneModel::ColAuto)).center());
        QVERIFY(!w->core().Dane().row(1).aktualizowac);
        // The menu actions are triggered directly, without opening the menu. One ticks both rows
        // and the other clears them, whatever row is current.
        child<QAction>(w.get(), "miZaznaczWszystko")->trigger();
        QVERIFY(w->core().Dane().row(0).aktualizowac && w->core().Dane().row(1).aktualizowac);
        child<QAction>(w.get(), "miOdznaczWszystko")->trigger();
        QVERIFY(!w->core().Dane().row(0).aktualizowac && !w->core().Dane().row(1).aktualizowac);
        // None of the clicks or menu actions may have reached the file. The first half accepts a
        // config.ini that does not exist at all; the second requires that an existing one has no
        // such key.
        QVERIFY(!fs::exists(pf->data() + "/KR1/config.ini") ||
                !IniFile(pf->data() + "/KR1/config.ini").valueExists("config", "aktualizowac"));
    }

    // The keyboard way to do the same. Start times put KR1 in row 0 and WX2 in row 1, and the test
    // follows the tooltip as well as the value, since the box alone does not say what a tick
    // means.
    void firstColumnToggledBySpaceAndNamesFoundByTyping() {
        pf->writeIni("[database]\r\ninit=x\r\n");
        pf->vehicle("KR1", "[config]\r\nstarttime=08:00:00\r\n");
        pf->vehicle("WX2", "[config]\r\nstarttime=09:00:00\r\n");
        auto w = open();
        w->show();
        idle();
        auto* grid = child<QTableView>(w.get(), "grdDane");
        const DaneModel& dane = w->core().Dane();
        QVERIFY(dane.headerData(DaneModel::ColAktualizowac, Qt::Horizontal, Qt::ToolTipRole)
                    .toString()
                    .contains(QStringLiteral("spacja")));
        QVERIFY(dane.index(0, DaneModel::ColAktualizowac)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .contains(QStringLiteral("NIE będzie odpytywane")));
        grid->setFocus();
        // The current cell is put in the phone column on purpose: the space bar must flip the
        // row's tick box from any column, not just from the tick box itself.
        grid->setCurrentIndex(dane.index(0, DaneModel::ColTelefon));
        QTest::keyClick(grid, Qt::Key_Space);
        QVERIFY(dane.row(0).aktualizowac);
        QVERIFY(dane.index(0, DaneModel::ColAktualizowac)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .startsWith(QStringLiteral("Auto jest odpytywane")));
        QTest::keyClick(grid, Qt::Key_Space);
        QVERIFY(!dane.row(0).aktualizowac);
        // Both letters arrive without a pause, so they form one search text, "wx". It must find
        // "WX2" regardless of case, move the current cell to the name column and leave the tick of
        // that row alone.
        QTest::keyClicks(grid, QStringLiteral("wx"));
        QCOMPARE(grid->currentIndex().row(), dane.findAuto("WX2"));
        QCOMPARE(grid->currentIndex().column(), int(DaneModel::ColAuto));
        QVERIFY(!dane.row(1).aktualizowac);

        auto* polling = child<QLabel>(w.get(), "lblOdpytywanie");
        QCOMPARE(polling->text(), QStringLiteral("Odpytywanie: ZATRZYMANE"));
        // The timer is started directly because no port is configured and the start button is
        // disabled. The label has to follow the timer's real state, which it does in the idle
        // update, hence the idle() before the check.
        w->core().Timer().start();
        idle();
        QCOMPARE(polling->text(), QStringLiteral("Odpytywanie: WŁĄCZONE (co 60 s)"));
        w->core().Timer().stop();
    }

    // Takes the lights from the drawn pixels, so it covers the painting and not only the model.
    // StatusKoncowy 0, 1 and 2 select the colours that Images::lightColor() gives for the same
    // numbers.
    void lightsShowTheFinalState() {
        pf->writeIni("[database]\r\ninit=x\r\n");
        pf->vehicle("A0", "[config]\r\nstarttime=08:00:00\r\n");
        pf->vehicle("A1", "[config]\r\nstarttime=09:00:00\r\n");
        pf->vehicle("A2", "[config]\r\nstarttime=10:00:00\r\n[status]\r\nostakt=2024-05-01 10:00:00\r\n");
        auto w = open();
        DaneModel& dane = w->core().Dane();
        // Each row is copied, changed and put back through replaceRow(), before the window is
        // shown. The start times at 08:00, 09:00 and 10:00 keep A0, A1 and A2 in rows 0, 1 and 2,
        // so r serves both as row and as state.
        for (int r = 0; r < 3; ++r) {
            RegisterRow row = dane.row(r);
            row.StatusKoncowy = r;
            dane.replaceRow(r, row);
        }
        w->show();
        idle();
        auto* grid = child<QTableView>(w.get(), "grdDane");
        const QImage image = grid->viewport()->grab().toImage();
        for (int r = 0; r < 3; ++r) {
            const QRect cell = grid->visualRect(dane.index(r, DaneModel::ColStatusKoncowy));
            // The light's image is drawn at the middle of the cell minus 5 across and at top + 1
            // down; the further 7 and 7 lead to a point inside the disc. For a cell with left 100,
            // width 40 and top 20 the point is 100 + 20 - 5 + 7 = 122 across and 28 down.
            const QColor seen = image.pixelColor(cell.left() + cell.width() / 2 - 5 + 7, cell.top() + 1 + 7);
            // Compared with a tolerance of 30 in every channel, because shading or smoothing at
            // that point may differ a little from the nominal colour.
            const QColor expected = Images::lightColor(r);
            QVERIFY2(std::abs(seen.red() - expected.red()) < 30 &&
                         std::abs(seen.green() - expected.green()) < 30 &&
                         std::abs(seen.blue() - expected.blue()) < 30,
                     qPrintable(QStringLiteral("row %1: %2").arg(r).arg(seen.name())));
            // The state is shown by the light alone: the cell must not print the number 0, 1 or 2
            // as text beside it.
            QCOMPARE(dane.index(r, DaneModel::ColStatusKoncowy).data().toString(), QString());
        }
        // A vehicle that never had a good read shows an empty cell and not some zero date. A2
        // takes its date from the "ostakt" key in its config.
        QCOMPARE(dane.index(0, DaneModel::ColOstDobryOdczyt).data().toString(), QString());
        QCOMPARE(dane.index(2, DaneModel::ColOstDobryOdczyt).data().toString(),
                 QStringLiteral("2024-05-01 10:00:00"));
    }

    // Each state the register holds, as its light's tooltip says it; and the legend over the grid.
    void lightAndLegendTooltipsSayWhatEachStateMeans() {
        pf->writeIni("[database]\r\ninit=x\r\n");
        // One vehicle in one state. The config is what the program finds at start-up, and the tip
        // is the full text expected, line breaks included, so any change of wording has to be
        // repeated here.
        struct Case {
            const char* name;
            std::string config;
            std::function<void(RegisterRow&)> then; // what the scheduler does to it in this run
            QString tip;
        };
        // Start times a minute apart keep the rows in the order written. READ and GIVENUP both
        // have stan=0 and differ in their dates: READ's "data" is the clock's day and gives green,
        // while GIVENUP has that day under "rezygnacja" and gives red. GIVENUP and the vehicles
        // without aktualizowac=T differ from the rest in one more line, saying that they are not
        // polled.
        const Case cases[] = {
            {"FRESH",
             "[config]\r\nstarttime=08:00:00\r\naktualizowac=T\r\n",
             {},
             "Czerwone światło: cykl rozpoczęty, jeszcze bez próby\nPierwsza próba od: 08:00:00"},
            {"READ",
             "[config]\r\nstarttime=08:01:00\r\naktualizowac=T\r\n[status]\r\nstan=0\r\ndata=2024-05-06\r\n"
             "czas=06:30:00\r\n",
             {},
             "Zielone światło: ostatni odczyt udany\nW tym cyklu bez dalszych prób"},
            {"GIVENUP",
             "[config]\r\nstarttime=08:02:00\r\n[status]\r\nstan=0\r\ndata=1899-12-30\r\n"
             "rezygnacja=2024-05-06\r\n",
             {},
             "Czerwone światło: wszystkie próby tego cyklu nieudane, koniec prób do następnego cyklu\n"
             "Auto nie jest odpytywane (niezaznaczone w pierwszej kolumnie)"},
            {"FAILED", "[config]\r\nstarttime=08:03:00\r\naktualizowac=T\r\n",
             [](RegisterRow& v) {
                 // The count of failed attempts in this cycle, shown by the tooltip as "3 z 10".
                 v.status = 3;
                 v.StatusKoncowy = 1;
                 // 9 * 3600 + 31 * 60 = 34260 seconds after midnight, the 09:31:00 that the
                 // tooltip gives as the next attempt.
                 v.starttime = TimeOfDay(9 * 3600 + 31 * 60);
             },
             "Żółte światło: ostatnia próba nieudana, zaplanowano następną\n"
             "Nieudane próby w tym cyklu: 3 z 10\nNastępna próba od: 09:31:00\nOstatni wynik: Numer zajęty"},
            {"READING", "[config]\r\nstarttime=08:04:00\r\naktualizowac=T\r\n",
             [](RegisterRow& v) { v.Port = "COM1"; },
             "Niebieskie tło: trwa odczyt na porcie COM1\nCzerwone światło: pierwsza próba tego cyklu"},
        };
        // The vehicles must be in the folder before open(), which loads the register from it.
        for (const Case& c : cases)
            pf->vehicle(c.name, c.config);
        // Only FAILED gets a history line. Its row is given no result code below, so the closing
        // words of its tooltip, "Numer zajęty", have to come from this entry.
        historyOfABusyNumber("FAILED", DateTime::fromParts(2024, 5, 6, 6, 40));
        auto w = open();
        DaneModel& dane = w->core().Dane();
        for (const Case& c : cases) {
            // FRESH, READ and GIVENUP are fully described by their config files; the other two
            // need a change that only a running scheduler would make, so it is applied by hand.
            if (!c.then) continue;
            RegisterRow row = dane.row(dane.findAuto(c.name));
            c.then(row);
            dane.replaceRow(dane.findAuto(c.name), row);
        }
        w->show();
        idle();
        auto* grid = child<QTableView>(w.get(), "grdDane");
        for (const Case& c : cases) {
            const int r = dane.findAuto(c.name);
            // The light and the attempt counter are explained by the same text, so resting the
            // mouse on either column must give the whole explanation.
            for (int column : {int(DaneModel::ColStatusKoncowy), int(DaneModel::ColStatus)}) {
                const QRect cell = grid->visualRect(dane.index(r, column));
                QCOMPARE(tipAt(grid->viewport(), cell.center()), c.tip);
            }
        }

        // The legend: the three lights and the shade of a vehicle being read, each saying what it means.
        struct Item {
            const char* image;
            const char* label;
            QString text;
            QColor colour;
            QString tip;
        };
        // In the order on the screen from left to right. The colour numbers therefore run 0, 2, 1:
        // green, red, yellow, and then the row shade, which is not a light.
        const Item legend[] = {
            {"imgLegSukces", "lblSukces", "Sukces", Images::lightColor(0),
             "Zielone światło: auto odczytane w tym cyklu (modemem lub przez GPRS);\n"
             "do następnego cyklu nie jest już wybierane."},
            {"imgLegNieudany", "lblNieudany", "Odczyt nieudany", Images::lightColor(2),
             "Czerwone światło: w tym cyklu jeszcze bez udanego odczytu.\n"
             "Albo cykl rozpoczęty, jeszcze bez próby, albo wszystkie próby tego cyklu\n"
             "nieudane i koniec prób do następnego cyklu."},
            {"imgLegTrwa", "lblTrwa", "Odczyt trwa", Images::lightColor(1),
             "Żółte światło: cykl prób trwa. Ostatnia próba była nieudana, następna jest\n"
             "zaplanowana (kolumna „Aktywacja następnej próby odczytu”).\n"
             "Nie znaczy, że auto jest odczytywane w tej chwili: to pokazuje niebieskie tło."},
            {"imgLegTeraz", "lblTeraz", "Odczytywane teraz", Images::readingShade(),
             "Niebieskie tło wiersza, nazwa i port pogrubione: trwa odczyt.\n"
             "Czytnik łączy się z autem przez modem na porcie z kolumny „Port”;\n"
             "światło pokazuje stan cyklu sprzed tej próby."},
        };
        int left = 0;
        // The variable left carries the previous label's position, so each picture must start to
        // the right of the label before it and each label to the right of its own picture. Picture
        // and label share one tooltip.
        for (const Item& item : legend) {
            auto* image = child<QLabel>(w.get(), item.image);
            auto* label = child<QLabel>(w.get(), item.label);
            QVERIFY(image->isVisible() && label->isVisible());
            QCOMPARE(label->text(), item.text);
            QVERIFY2(image->x() > left && label->x() > image->x(), item.label); // left to right
            left = label->x();
            const QImage drawn = image->grab().toImage();
            // An exact match, unlike for the lights in the grid: the middle of a legend picture
            // must have the plain colour.
            QCOMPARE(drawn.pixelColor(drawn.width() / 2, drawn.height() / 2), item.colour);
            QCOMPARE(tipAt(image, image->rect().center()), item.tip);
            QCOMPARE(tipAt(label, label->rect().center()), item.tip);
        }
        // Beside the overdue count the four items still fit the window's own width (737): the count
        // wraps. The window itself may open wider, to show every column.
        QVERIFY2(w->minimumSizeHint().width() <= 737, qPrintable(QString::number(w->minimumSizeHint().width())));
        // The legend and the wrapped count must not have made the window taller than the height it
        // has with an empty register.
        QCOMPARE(w->height(), 691);
        QVERIFY(child<QLabel>(w.get(), "lblTeraz")->geometry().right() < w->width());
        auto* zalegle = child<QLabel>(w.get(), "lblZalegle");
        // All five vehicles count as overdue, even READ with its green light, because none of the
        // configs holds an "ostakt" date of a good read.
        QCOMPARE(zalegle->text(), QStringLiteral("Zaległe odczyty: 5 (ponad 7 dni bez dobrego odczytu)"));
        // For a label with word wrap, heightForWidth() is the height its text needs at the present
        // width. Being at least that tall means that no line of the wrapped text is cut off.
        QVERIFY(zalegle->height() >= zalegle->heightForWidth(zalegle->width()));
        QVERIFY(zalegle->geometry().right() < child<QLabel>(w.get(), "imgLegSukces")->x());
        // The row being read wears the legend's shade.
        const QRect phone = grid->visualRect(dane.index(dane.findAuto("READING"), DaneModel::ColTelefon));
        // Sampled near the right edge of the phone cell, at half height. READING has no phone
        // number in its config, so nothing but the row's background can be there.
        QCOMPARE(grid->viewport()->grab().toImage().pixelColor(phone.right() - 2, phone.center().y()),
                 Images::readingShade());
    }

    // Grey register buttons say what would make them work.
    void registerButtonsSayWhyTheyAreGrey() {
        // The test walks through the four combinations of polling and login, then back to the
        // first: ready, polling, polling and logged out, logged out, ready again. The tooltip must
        // name what is still missing in each of them.
        pf->writeIni("");
        pf->vehicle("KR1", "[config]\r\nstarttime=08:00:00\r\n");
        op->newPasswords.push_back(QStringLiteral("a")); // the first start sets it and logs in
        auto w = open();
        w->show();
        idle();
        const QString stop = QStringLiteral("Zatrzymaj odpytywanie, aby zmieniać rejestr");
        const QString login =
            QStringLiteral("Zaloguj się jako administrator („Loguj jako Admin”), aby zmieniać rejestr");
        const auto buttons = {"btnDodaj", "btnEdytuj", "btnDel"};
        // Runs idle() first, because the enabled state and the tooltip are refreshed in the
        // window's idle update. Then it asks the same of all three register buttons, both from the
        // property and by an actual tooltip event.
        const auto expect = [&](bool enabled, const QString& tip) {
            idle();
            for (const char* name : buttons) {
                QPushButton* b = button(w.get(), name);
                QCOMPARE(b->isEnabled(), enabled);
                QCOMPARE(b->toolTip(), tip);
                if (!tip.isEmpty()) QCOMPARE(tipAt(b, b->rect().center()), tip); // grey, yet it answers
            }
        };
        expect(true, QString());
        // Starts the timer itself and not the polling button, which is disabled here as no modem
        // is configured.
        w->core().Timer().start();
        expect(false, stop);
        QTest::mouseClick(button(w.get(), "btnLogAsAdmin"), Qt::LeftButton); // log out
        expect(false, stop + QStringLiteral("\nPotrzebne jest też logowanie jako administrator („Loguj jako "
                                            "Admin”)"));
        // With polling stopped the first reason falls away, so the message changes from the
        // combined text to the one about logging in.
        w->core().Timer().stop();
        expect(false, login);
        op->loginAnswers.push_back(QStringLiteral("a"));
        QTest::mouseClick(button(w.get(), "btnLogAsAdmin"), Qt::LeftButton);
        expect(true, QString());
    }

    // A selected row is painted in the highlight colour, on which a dark tick is hard to see; the
    // tick box columns therefore keep a white ground. Row 0 is ticked for polling and for Monday
    // but not for Sunday, which gives one drawn and one empty box in the selected row itself.
    void tickBoxesAreDrawnOnWhiteAlsoInTheSelectedRow() {
        pf->writeIni("[database]\r\ninit=x\r\n");
        pf->vehicle("KR1", "[config]\r\nstarttime=08:00:00\r\naktualizowac=T\r\nponiedzialek=T\r\n");
        pf->vehicle("KR2", "[config]\r\nstarttime=09:00:00\r\n");
        auto w = open();
        w->show();
        idle();
        auto* grid = child<QTableView>(w.get(), "grdDane");
        const DaneModel& dane = w->core().Dane();
        grid->selectRow(0);
        idle();
        // One picture is taken after the selection has been painted, and all the points below are
        // read from it. Anything that changes the grid later would not show in it.
        const QImage image = grid->viewport()->grab().toImage();
        // Near white and near black are ranges, not exact values, so that smoothed edges of the
        // image do not decide the result.
        const auto isWhite = [](const QColor& c) {
            return c.red() > 245 && c.green() > 245 && c.blue() > 245;
        };
        const auto isDark = [](const QColor& c) { return c.red() < 90 && c.green() < 90 && c.blue() < 90; };
        // A point on the tick's stroke of the 16x16 image drawn at the cell's left + 2, top + 1.
        const auto tickPoint = [&](int r, int c) {
            // Point (7, 10) inside the image: for a cell at left 100 and top 20 it is 109 across
            // and 31 down. On a ticked box the stroke passes there; on an empty one it is white.
            const QRect cell = grid->visualRect(dane.index(r, c));
            return image.pixelColor(cell.left() + 2 + 7, cell.top() + 1 + 10);
        };
        const auto background = [&](int r, int c) {
            // One pixel from the left edge lies outside the image, which begins two pixels in, so
            // this is the cell's own background and not the box.
            const QRect cell = grid->visualRect(dane.index(r, c));
            return image.pixelColor(cell.left() + 1, cell.bottom() - 2);
        };
        // Without this check the white cells below would prove nothing: the row might simply not
        // be highlighted.
        QVERIFY(!isWhite(background(0, DaneModel::ColAuto))); // the selected row is highlighted
        for (int c : {int(DaneModel::ColAktualizowac), int(DaneModel::ColPn), int(DaneModel::ColNd)}) {
            QVERIFY2(isWhite(background(0, c)), qPrintable(QString::number(c)));
            QVERIFY2(isWhite(background(1, c)), qPrintable(QString::number(c)));
        }
        QVERIFY(isDark(tickPoint(0, DaneModel::ColAktualizowac)));
        QVERIFY(isDark(tickPoint(0, DaneModel::ColPn)));
        QVERIFY(isWhite(tickPoint(0, DaneModel::ColNd)));
        QVERIFY(isWhite(tickPoint(1, DaneModel::ColAktualizowac)));
        QCOMPARE(dane.index(0, DaneModel::ColPn).data().toString(), QString());
    }

    // No answer is queued for the first question, so it counts as No; a true is queued before the
    // second. The tick set in memory tells the two apart: it must reach config.ini only after Yes.
    void closeAsksAndOnlyYesSaves() {
        pf->writeIni("[database]\r\ninit=x\r\n[gprs]\r\ndni=2\r\n");
        pf->vehicle("KR1", "[config]\r\n");
        auto w = open();
        w->show();
        QSignalSpy closed(w.get(), &TfrmRingwarden::closed);
        w->core().toggleAktualizowac(0);
        // Called on the core directly because without a modem the button is disabled. It puts
        // polling on, so the test can see that answering No leaves it running.
        w->core().btnRozpocznijClick();
        QTest::mouseClick(button(w.get(), "btnAppTerminante"), Qt::LeftButton);
        QVERIFY(w->isVisible());
        QVERIFY(w->core().Timer().isActive()); // polling goes on after No
        QCOMPARE(op->questions.size(), size_t(1));
        QCOMPARE(op->questions[0].caption, QStringLiteral("Zapytanie"));
        // After No the file has no such key, although the register in memory already holds the
        // tick.
        QVERIFY(!IniFile(pf->data() + "/KR1/config.ini").valueExists("config", "aktualizowac"));
        QCOMPARE(closed.count(), 0);

        // This choice is written to the settings file at once, not at closing: the value goes from
        // 2 to 5 here, and the last check makes sure that the closing save does not bring back the
        // 2 read at start-up.
        child<QRadioButton>(w.get(), "rbDni5")->click();
        QCOMPARE(IniFile(pf->ini()).readString("gprs", "dni", ""), std::string("5"));
        op->answers.push_back(true);
        // close() returns true only when the window accepted the close, that is after the Yes.
        // Before that the signal must not have been sent, and now exactly once.
        QVERIFY(w->close());
        QCOMPARE(closed.count(), 1);
        const IniFile cfg(pf->data() + "/KR1/config.ini");
        QCOMPARE(cfg.readString("config", "aktualizowac", ""), std::string("T"));
        // The state of a vehicle nobody has tried to read yet: -1, distinct from the 0 of a
        // finished successful read.
        QCOMPARE(cfg.readString("status", "stan", ""), std::string("-1"));
        QCOMPARE(IniFile(pf->ini()).readString("gprs", "dni", ""), std::string("5"));
    }

    // A system that is shutting down cannot wait for an answer, so this way of closing saves as
    // after Yes but records no question. The window was never shown, which must not matter.
    void systemEndSavesWithoutTheQuestion() {
        pf->writeIni("[database]\r\ninit=x\r\n");
        pf->vehicle("KR1", "[config]\r\n");
        auto w = open();
        QSignalSpy closed(w.get(), &TfrmRingwarden::closed);
        w->core().toggleAktualizowac(0);
        w->closeWithoutQuestion();
        // A second request must do nothing more: the signal is counted once in total.
        w->closeWithoutQuestion();
        QCOMPARE(closed.count(), 1);
        QVERIFY(op->questions.empty());
        QCOMPARE(IniFile(pf->data() + "/KR1/config.ini").readString("config", "aktualizowac", ""),
                 std::string("T"));
    }

    // The real program, ended by SIGTERM as at a shutdown, has saved the states.
    void terminatedProgramSavesTheStates() {
        QProcess ringwarden;
        const fs::path folder = prepareRealProgram(ringwarden);
        ringwarden.start(QString::fromStdString((folder / "Ringwarden").string()), {});
        QVERIFY(ringwarden.waitForStarted(30000));
        // The first tick prints the vehicle's state: start-up is over.
        QByteArray out;
        // The output comes in pieces, so every retry appends what has arrived and searches the
        // whole. Reading into a fresh buffer each time could split "KR1:" between two reads and
        // miss it.
        QTRY_VERIFY_WITH_TIMEOUT((out += ringwarden.readAllStandardOutput()).contains("KR1:"), 30000);
        // In the light's own words: a cycle nobody has tried is no failed read.
        QVERIFY2(
            out.contains(" KR1: Czerwone światło: cykl rozpoczęty, jeszcze bez próby, status -1, źródło M\n"),
            out.constData());
        // On Unix this sends SIGTERM, which ends a process that does not handle it.
        ringwarden.terminate();
        QVERIFY(ringwarden.waitForFinished(30000));
        // Qt reports a process killed by a signal as CrashExit. A normal exit therefore means that
        // the program caught the signal and left through its own closing code, and the saved state
        // below shows that this code did its work.
        QCOMPARE(ringwarden.exitStatus(), QProcess::NormalExit);
        QCOMPARE(IniFile(pf->data() + "/KR1/config.ini").readString("status", "stan", ""), std::string("-1"));
        // And the window's layout, for the next start.
        QVERIFY(IniFile(folder / "okno.ini").sectionExists("TfrmRingwarden"));
    }

    // Ended by the system (a shutdown, Ctrl+C in its console), the program cannot wait for a box
    // nobody closes: save errors go to standard error, the other vehicles are saved and it ends.
    void terminatedProgramTellsSaveErrorsOnItsConsoleAndEnds() {
        QProcess ringwarden;
        const fs::path folder = prepareRealProgram(ringwarden);
        // KR2's file cannot be written again under the file-size limit the program inherits.
        pf->vehicle("KR2", "[config]\r\n;" + std::string(4000, 'x') + "\r\n");
        {
            // The limit is set in the test's process, because a child inherits resource limits
            // when it starts. The block ends as soon as the child is running, so the limit object
            // lives no longer than needed. 1024 bytes is less than KR2's 4000 filler characters
            // and more than KR1's short file.
            const FileSizeLimit limit(1024);
            QVERIFY(limit.set());
            ringwarden.start(QString::fromStdString((folder / "Ringwarden").string()), {});
            QVERIFY(ringwarden.waitForStarted(30000));
        }
        QByteArray out;
        // Waits for KR2, the vehicle whose save will fail, so it is certain that the program has
        // loaded it before being told to end.
        QTRY_VERIFY_WITH_TIMEOUT((out += ringwarden.readAllStandardOutput()).contains("KR2:"), 30000);
        ringwarden.terminate();
        // The time limit turns an error box nobody can close into a failed test instead of a test
        // run that hangs.
        QVERIFY2(ringwarden.waitForFinished(30000), "the program waits for a box at its end");
        QCOMPARE(ringwarden.exitStatus(), QProcess::NormalExit);
        const QByteArray said = ringwarden.readAllStandardError();
        // The error text must name the file, as on a console it is all the operator gets. KR1's
        // state in the next check shows that one failed save does not stop the others.
        QVERIFY2(said.contains("KR2/config.ini"), said.constData());
        QCOMPARE(IniFile(pf->data() + "/KR1/config.ini").readString("status", "stan", ""), std::string("-1"));
    }

    // Under a file-size limit a save that does not fit must fail with an error the program reports,
    // not end the program by the limit's signal before the other vehicles are saved: the running
    // program ignores that signal.
    void runningProgramIsNotEndedByTheFileSizeSignal() {
        QProcess ringwarden;
        const fs::path folder = prepareRealProgram(ringwarden);
        // Not handed down from whoever runs the tests: the program sets it itself.
        const auto inherited = std::signal(SIGXFSZ, SIG_DFL);
        // Started while the test's own setting for the signal is the default. A signal that is
        // ignored stays ignored in a started program, so without the reset the mask could show the
        // test runner's setting and not the program's own.
        ringwarden.start(QString::fromStdString((folder / "Ringwarden").string()), {});
        // Put back as soon as the child has been started; the rest of the tests in this process
        // run with the setting they had before.
        std::signal(SIGXFSZ, inherited);
        QVERIFY(ringwarden.waitForStarted(30000));
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += ringwarden.readAllStandardOutput()).contains("KR1:"), 30000);
        // The mask of ignored signals, in hexadecimal, from the kernel's own view of the process.
        const std::string status =
            ReadWholeFile("/proc/" + std::to_string(ringwarden.processId()) + "/status");
        // The label "SigIgn:" and its tab are 8 characters, so the 16 hexadecimal digits of the
        // mask begin at line + 8.
        const auto line = status.find("SigIgn:\t");
        QVERIFY(line != std::string::npos);
        const unsigned long long ignored = std::stoull(status.substr(line + 8, 16), nullptr, 16);
        // Signal n has bit n - 1 in the mask. Where SIGXFSZ is 25, as on x86 Linux, that is bit
        // 24, or 0x1000000.
        QVERIFY(ignored & (1ULL << (SIGXFSZ - 1)));
        ringwarden.terminate();
        QVERIFY(ringwarden.waitForFinished(30000));
    }

    void modemGridAndTheStartButton() {
        // Two pseudo-terminals play two modems: one answers and one keeps silent. They get
        // different letters, so the test can tell that each column shows the state of its own
        // port.
        PtyModem modem(PtyModem::Mode::Answers);
        PtyModem silent(PtyModem::Mode::Silent);
        // The section "porty" lists the ports with their drivers, and "urzadzenia" says which
        // device stands behind each port name. COM1 is the silent modem and COM2 the answering
        // one, so the expected letters are "W" and "M".
        pf->writeIni(
            "[database]\r\ninit=x\r\n[porty]\r\nCOM1=/opt/a.drv\r\nCOM2=/opt/b.drv\r\n[urzadzenia]\r\nCOM1=" +
            silent.device() + "\r\nCOM2=" + modem.device() + "\r\n");
        pf->vehicle("KR1", "[config]\r\n");
        op->newPasswords.push_back(QStringLiteral("a"));
        auto w = open();
        w->show();
        idle();
        auto* modems = child<QTableWidget>(w.get(), "grdModem");
        QCOMPARE(modems->columnCount(), 2);
        QCOMPARE(modems->item(0, 0)->text(), QStringLiteral("COM1"));
        QCOMPARE(modems->item(1, 0)->text(), QStringLiteral("W"));
        QCOMPARE(modems->item(1, 1)->text(), QStringLiteral("M"));
        // One working modem is enough: the warning stays hidden and the start button is enabled
        // although COM1 does not answer.
        QVERIFY(!child<QLabel>(w.get(), "pnPolaczenia")->isVisible());
        QCOMPARE(child<QPlainTextEdit>(w.get(), "mmPorty")->toPlainText(),
                 QStringLiteral("COM1=/opt/a.drv\nCOM2=/opt/b.drv"));
        QCOMPARE(child<QLabel>(w.get(), "lmod")->text(), QString());

        auto* start = button(w.get(), "btnRozpocznij");
        QVERIFY(start->isEnabled());
        QTest::mouseClick(start, Qt::LeftButton);
        idle();
        // The same button now stops polling. Its bold type is kept for the state in which pressing
        // it is the next thing to do.
        QCOMPARE(start->text(), QStringLiteral("Wstrzymaj..."));
        QVERIFY(!start->font().bold());
        QVERIFY(button(w.get(), "btnTeraz")->isEnabled());
        QVERIFY(!button(w.get(), "btnDodaj")->isEnabled());
        QTest::mouseClick(start, Qt::LeftButton);
        idle();
        QCOMPARE(start->text(), QStringLiteral("Rozpocznij"));

        // A reader holding the modem's port turns it to "Z" at the next probe.
        {
            // Occupies the answering modem's device for the length of this block. COM1 is silent
            // and COM2 now taken, so no usable modem is left, and the probe must show the warning
            // and disable the start button.
            PortHolder reader(modem.device());
            QTest::mouseClick(button(w.get(), "btnModemRefresh"), Qt::LeftButton);
            idle();
            QCOMPARE(modems->item(1, 1)->text(), QStringLiteral("Z"));
            QVERIFY(child<QLabel>(w.get(), "pnPolaczenia")->isVisible());
            QVERIFY(!start->isEnabled());
        }
        // As many endings as beginnings: the busy sign must be taken down each time it was put up,
        // or the window would keep looking occupied.
        QCOMPARE(op->busyOn, 2);
        QCOMPARE(op->busyOff, 2);
    }

    // The only modem gone while polling runs: Start cannot start, but Stop still stops.
    void pollingCanBeStoppedWithoutAModem() {
        // KR1 is not ticked for polling, so no reader is started and the port is free for the test
        // to take. The button's enabled state depends on what a press would do: starting needs a
        // modem, stopping does not.
        PtyModem modem(PtyModem::Mode::Answers);
        pf->writeIni("[database]\r\ninit=x\r\n[porty]\r\nCOM1=/opt/a.drv\r\n[urzadzenia]\r\nCOM1=" +
                     modem.device() + "\r\n");
        pf->vehicle("KR1", "[config]\r\n");
        auto w = open();
        w->show();
        idle();
        auto* start = button(w.get(), "btnRozpocznij");
        QTest::mouseClick(start, Qt::LeftButton);
        idle();
        QVERIFY(w->core().Timer().isActive());
        {
            PortHolder otherProgram(modem.device());
            // A tick by hand in place of a minute's wait. It probes the ports again and finds the
            // only one taken.
            w->core().PollTick();
            idle();
            QCOMPARE(child<QTableWidget>(w.get(), "grdModem")->item(1, 0)->text(), QStringLiteral("Z"));
            QVERIFY(child<QLabel>(w.get(), "pnPolaczenia")->isVisible());
            QVERIFY(start->isEnabled());
            QTest::mouseClick(start, Qt::LeftButton);
            idle();
            QVERIFY(!w->core().Timer().isActive());
            QCOMPARE(start->text(), QStringLiteral("Rozpocznij"));
            // With polling stopped the button means start again, and since the port is still held
            // it must now be disabled.
            QVERIFY(!start->isEnabled());
        }
    }

    // A port busy with our own reader is a working modem: no alarm, Start stays; its letter stays "Z".
    void portHeldByOurOwnReaderIsNoAlarm() {
        // A busy port looks the same to a probe whoever holds it. The window has to tell its own
        // reader, which proves that the modem works, from a foreign program, which is a reason for
        // the warning; the test goes through both with the same device.
        PtyModem modem(PtyModem::Mode::Answers);
        pf->writeIni("[database]\r\ninit=x\r\n[porty]\r\nCOM1=/opt/a.drv\r\n[urzadzenia]\r\nCOM1=" +
                     modem.device() + "\r\n");
        // Due at once: ticked for polling, on a Monday, with a start time of 07:00:00 that the
        // clock at 07:08:09 has already passed.
        pf->vehicle("KR1", "[config]\r\ntelefon=1\r\nstarttime=07:00:00\r\nponiedzialek=T\r\n"
                           "aktualizowac=T\r\n");
        // The script's signal to finish is that this file exists, so the test decides how long the
        // reading lasts. The loop also ends after 600 rounds of 0.05 s, about 30 seconds, so a
        // test that fails early does not leave the script running for good.
        const std::string release = pf->path("release");
        // The program runs this file as its reader. Of its arguments the script uses the first as
        // the vehicle's name, the fourth as the log to append to and the sixth as the key of the
        // result line.
        const std::string reader = pf->path("online");
        // Holds the port as the real reader does until the test lets it go, then reports success.
        ProgramFolder::writeFile(reader, "#!/bin/sh\nexec 3<>'" + modem.device() +
                                             "'\nflock -x 3\ni=0\nwhile [ ! -e '" + release +
                                             "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                                             "printf '%s=%s\\t1\\r\\n' \"$6\" \"$1\" >> \"$4\"\n");
        // A newly written file is not executable, and the program has to run it as a process.
        fs::permissions(reader, fs::perms::owner_all);
        auto w = open();
        w->show();
        idle();
        auto* start = button(w.get(), "btnRozpocznij");
        QTest::mouseClick(start, Qt::LeftButton);
        idle();
        // Set as soon as the reader has been started, without waiting for any result. A port in
        // the row is also what marks a vehicle as being read.
        QCOMPARE(w->core().Dane().row(0).Port, std::string("COM1"));
        // The script is a separate process and takes the lock a little later than it is started.
        // Without this wait the next tick could find the port still free, and the test would not
        // cover what it is about.
        QTRY_VERIFY_WITH_TIMEOUT(!IsPortFree(w->core().devices(), "COM1"), 10000);
        clock->advance(60);
        w->core().PollTick();
        idle();
        auto* letter = child<QTableWidget>(w.get(), "grdModem")->item(1, 0);
        QCOMPARE(letter->text(), QStringLiteral("Z"));
        // The letter is the same as for a port held by somebody else, so the tooltip has to make
        // the difference clear and name the vehicle.
        QCOMPARE(letter->toolTip(), QStringLiteral("Modem w użyciu: trwa odczyt auta KR1"));
        auto* grid = child<QTableView>(w.get(), "grdDane");
        // The port of a vehicle being read is drawn in bold, which is wider than the grid's normal
        // type, so the column must have room for the bold text.
        QFont bold = grid->font();
        bold.setBold(true);
        QVERIFY(grid->columnWidth(DaneModel::ColPort) >=
                QFontMetrics(bold).horizontalAdvance(QStringLiteral("COM1")));
        QVERIFY(!child<QLabel>(w.get(), "pnPolaczenia")->isVisible());
        QVERIFY(start->isEnabled());
        QTest::mouseClick(start, Qt::LeftButton); // stopped with the reader still at work
        idle();
        QVERIFY(start->isEnabled());
        QVERIFY(!child<QLabel>(w.get(), "pnPolaczenia")->isVisible());

        // Lets the script go: it appends its success line and exits. The wait that follows sees
        // the process end, but its result is not taken over until the next tick.
        ProgramFolder::writeFile(release, "");
        QTRY_VERIFY_WITH_TIMEOUT(!w->core().children().running("0"), 30000);
        idle();
        // Ended but not collected: still no alarm until the next tick probes the port again.
        QVERIFY(!child<QLabel>(w.get(), "pnPolaczenia")->isVisible());
        clock->advance(60);
        // This tick collects the finished read and probes the port again: the vehicle's final
        // state becomes 0 and the letter returns to "M". Polling was stopped earlier, so the tick
        // has to be called by hand.
        w->core().PollTick();
        idle();
        QCOMPARE(w->core().Dane().row(0).StatusKoncowy, 0);
        QCOMPARE(child<QTableWidget>(w.get(), "grdModem")->item(1, 0)->text(), QStringLiteral("M"));
        QVERIFY(!child<QLabel>(w.get(), "pnPolaczenia")->isVisible());
        QVERIFY(start->isEnabled());
        // The port held by another program is the real alarm again.
        PortHolder otherProgram(modem.device());
        clock->advance(60);
        w->core().PollTick();
        idle();
        QVERIFY(child<QLabel>(w.get(), "pnPolaczenia")->isVisible());
        // Polling is off, so the button means start and is disabled together with the warning.
        // While the program's own reader held the port it stayed enabled.
        QVERIFY(!start->isEnabled());
    }

    // Real ticks: a modem on a pseudo-terminal, a reader that is a real process, the GPRS file.
    void pollingDialsInStartTimeOrderAndTheSelectionFollowsItsVehicle() {
        // There is one modem for three vehicles, so each tick can start no more than one read. At
        // 07:08 both B2 (07:00) and A1 (07:05) are due and C3 (09:00) is not; B2 goes first for
        // its earlier start time, though it was written second.
        PtyModem modem(PtyModem::Mode::Answers);
        pf->writeIni("[database]\r\ninit=x\r\n[porty]\r\nCOM1=/opt/a.drv\r\n[urzadzenia]\r\nCOM1=" +
                     modem.device() + "\r\n");
        // Every weekday is ticked, so the weekday does not decide who is dialled; the start times
        // alone do.
        const std::string days = "poniedzialek=T\r\nwtorek=T\r\nsroda=T\r\nczwartek=T\r\npiatek=T\r\n"
                                 "sobota=T\r\nniedziela=T\r\naktualizowac=T\r\n";
        pf->vehicle("A1", "[config]\r\ntelefon=1\r\nstarttime=07:05:00\r\n" + days);
        pf->vehicle("B2", "[config]\r\ntelefon=2\r\nstarttime=07:00:00\r\n" + days);
        pf->vehicle("C3", "[config]\r\ntelefon=3\r\nstarttime=09:00:00\r\n" + days);
        // C3 reported over GPRS yesterday.
        ProgramFolder::writeFile(pf->data() + "/Aktualne.txt",
                                 "\"Nazwa\";\"Odczyt\"\r\n\"C3\";\"05/05/2024 10:00:00\"\r\n");
        // The reader: B2's read fails, every other succeeds.
        const std::string reader = pf->path("online");
        // Writes one result line as the real reader would: code 1 for success, and -1 when the
        // vehicle's name is B2. It ends at once and does not hold the port.
        ProgramFolder::writeFile(reader, "#!/bin/sh\ncode=1\n[ \"$1\" = B2 ] && code=-1\n"
                                         "printf '%s=%s\\t%s\\r\\n' \"$6\" \"$1\" $code >> \"$4\"\n");
        fs::permissions(reader, fs::perms::owner_all);
        auto w = open();
        w->show();
        idle();
        auto* grid = child<QTableView>(w.get(), "grdDane");
        const auto& dane = w->core().Dane();
        // The names in register order, joined into one string, so that a wrong order shows whole
        // in the failure message.
        const auto order = [&] {
            QStringList names;
            for (const auto& r : dane.rows())
                names << QString::fromStdString(r.Auto);
            return names.join(QLatin1Char(' '));
        };
        const auto currentAuto = [&] {
            return QString::fromStdString(dane.row(grid->currentIndex().row()).Auto);
        };
        // Waits for the process under the key "0" to end, the one started for the only port. The
        // result is still uncollected then: that is the work of the next PollTick().
        const auto waitForReader = [&] {
            QTRY_VERIFY_WITH_TIMEOUT(!w->core().children().running("0"), 30000);
        };
        QCOMPARE(order(), QStringLiteral("B2 A1 C3"));
        // The selection is put on A1 in row 1, because A1 is about to change rows. The selection
        // has to stay with the vehicle and not with the row number.
        grid->setCurrentIndex(dane.index(1, DaneModel::ColAuto)); // A1
        QCOMPARE(currentAuto(), QStringLiteral("A1"));

        // Starting runs a first tick at once: C3 is marked as read over GPRS, source "G", thanks
        // to yesterday's entry, and B2 gets the port.
        QTest::mouseClick(button(w.get(), "btnRozpocznij"), Qt::LeftButton);
        idle();
        QVERIFY(w->core().Timer().isActive());
        QCOMPARE(dane.row(dane.findAuto("C3")).zrodlo, std::string("G"));
        QCOMPARE(dane.row(dane.findAuto("B2")).Port, std::string("COM1"));
        QCOMPARE(child<QTableWidget>(w.get(), "grdModem")->item(1, 0)->text(), QStringLiteral("M"));
        waitForReader();

        clock->advance(60);
        // This tick, at 07:09:09, collects B2's failure, gives B2 a later start time, sorts the
        // register and starts A1 on the port that has become free. A1 moves from row 1 to row 0,
        // and the selection and the triangle must move with it.
        w->core().PollTick();
        idle();
        QCOMPARE(order(), QStringLiteral("A1 B2 C3")); // B2's next attempt moved it later
        QCOMPARE(currentAuto(), QStringLiteral("A1"));
        QCOMPARE(dane.indicatorRow(), 0);
        const RegisterRow& b2 = dane.row(dane.findAuto("B2"));
        QCOMPARE(b2.status, 1);
        QCOMPARE(b2.StatusKoncowy, 1);
        // Half an hour after the tick that collected the failure: 07:09 plus 30 minutes, with the
        // seconds at zero. It is still before C3's 09:00, hence the order A1 B2 C3.
        QCOMPARE(b2.starttime.isoTime(), std::string("07:39:00"));
        QCOMPARE(dane.row(dane.findAuto("A1")).Port, std::string("COM1"));
        // The vehicle being read is marked, the failed one says why and when it is tried again.
        const QModelIndex a1Port = dane.index(dane.findAuto("A1"), DaneModel::ColPort);
        QVERIFY(a1Port.data(DaneModel::ReadingRole).toBool());
        QVERIFY(
            a1Port.data(Qt::ToolTipRole).toString().contains(QStringLiteral("trwa odczyt na porcie COM1")));
        const QString b2Tip =
            dane.index(dane.findAuto("B2"), DaneModel::ColStatusKoncowy).data(Qt::ToolTipRole).toString();
        QVERIFY2(b2Tip.contains(QStringLiteral("Nieudane próby w tym cyklu: 1 z 10")) &&
                     b2Tip.contains(QStringLiteral("Następna próba od: 07:39:00")) &&
                     b2Tip.contains(QStringLiteral("Ostatni wynik: ") +
                                    QString::fromStdString(AttemptMeaning(-1))),
                 qPrintable(b2Tip));
        // B2 no longer counts as being read, so its row loses the mark once its result is in.
        QVERIFY(!dane.index(dane.findAuto("B2"), DaneModel::ColPort).data(DaneModel::ReadingRole).toBool());
        waitForReader();

        clock->advance(60);
        w->core().PollTick();
        idle();
        // Looked up again by name after the tick, as a tick can sort or replace the rows and an
        // index or reference taken earlier may then mean another vehicle.
        const RegisterRow& a1 = dane.row(dane.findAuto("A1"));
        QCOMPARE(a1.StatusKoncowy, 0);
        // "M" marks a read made by modem, in contrast to the "G" that C3 got from the GPRS file.
        QCOMPARE(a1.zrodlo, std::string("M"));
        QCOMPARE(currentAuto(), QStringLiteral("A1"));

        QTest::mouseClick(button(w.get(), "btnRozpocznij"), Qt::LeftButton);
        idle();
        QVERIFY(!w->core().Timer().isActive());
        QCOMPARE(button(w.get(), "btnRozpocznij")->text(), QStringLiteral("Rozpocznij"));
    }

    // Saving replaces the whole "porty" section: COM1 disappears, COM3 is added and the line
    // without "=" is dropped. The modem grid keeps COM1, as the ports in use are those read at
    // start-up.
    void savedPortListWaitsForTheNextStart() {
        pf->writeIni("[database]\r\ninit=x\r\n[porty]\r\nCOM1=/opt/a.drv\r\n");
        op->newPasswords.push_back(QStringLiteral("a"));
        auto w = open();
        child<QPlainTextEdit>(w.get(), "mmPorty")->setPlainText(QStringLiteral("COM3=/opt/c.drv\nbez znaku"));
        QTest::mouseClick(button(w.get(), "btnSavePorty"), Qt::LeftButton);
        QCOMPARE(IniFile(pf->ini()).readSectionKeys("porty"), std::vector<std::string>{"COM3"});
        QCOMPARE(child<QTableWidget>(w.get(), "grdModem")->item(0, 0)->text(), QStringLiteral("COM1"));
    }

    // The probe runs inside the click and is over when mouseClick() returns, so its wait text and
    // cursor cannot be seen afterwards. They are sampled from a signal that is sent while the
    // probe is still going on.
    void probeShowsTheHourglassAndWaitText() {
        PtyModem modem(PtyModem::Mode::Answers);
        pf->writeIni("[database]\r\ninit=x\r\n[porty]\r\nCOM1=/opt/a.drv\r\n[urzadzenia]\r\nCOM1=" +
                     modem.device() + "\r\n");
        RingwardenOptions options; // the real dialogs and boxes: this start shows none
        options.programFolder = pf->root();
        options.clock = clock.get();
        TfrmRingwarden w(options);
        QVERIFY(!w.endRequested());
        auto* lmod = child<QLabel>(&w, "lmod");
        QString textDuringProbe;
        Qt::CursorShape cursorDuringProbe = Qt::ArrowCursor;
        // Runs in the middle of the probe and copies what is on the screen at that moment.
        // overrideCursor() gives null when no cursor is set, in which case the arrow stays and the
        // comparison below fails.
        connect(&w.core(), &RingwardenCore::modemGridChanged, this, [&] {
            textDuringProbe = lmod->text();
            if (const QCursor* c = QApplication::overrideCursor()) cursorDuringProbe = c->shape();
        });
        QTest::mouseClick(button(&w, "btnModemRefresh"), Qt::LeftButton);
        QCOMPARE(textDuringProbe, QStringLiteral("Proszę czekać..."));
        QCOMPARE(cursorDuringProbe, Qt::WaitCursor);
        // After the probe both signs must be gone: the text is empty and no override cursor is
        // left on the application.
        QCOMPARE(lmod->text(), QString());
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(child<QTableWidget>(&w, "grdModem")->item(1, 0)->text(), QStringLiteral("M"));
    }

    // Room beyond what titles and values need is shared in the given proportions; less room scrolls.
    void gridColumnsShareSpareRoomInTheirProportions() {
        pf->writeIni("[database]\r\ninit=x\r\n");
        pf->vehicle("KR1", "[config]\r\n");
        auto w = open();
        w->show();
        idle();
        auto* grid = child<QTableView>(w.get(), "grdDane");
        // The sum of all column widths. Compared with the viewport it tells whether the columns
        // fill the grid or need scrolling.
        const auto total = [&] {
            int sum = 0;
            for (int c = 0; c < DaneModel::ColumnCount; ++c)
                sum += grid->columnWidth(c);
            return sum;
        };
        // At the opening width the columns fill the viewport or go beyond it; an empty strip on
        // the right is not allowed.
        QVERIFY(total() >= grid->viewport()->width());
        w->resize(1400, w->height());
        idle();
        const int auto1400 = grid->columnWidth(DaneModel::ColAuto);
        const int ost1400 = grid->columnWidth(DaneModel::ColOstDobryOdczyt);
        // Shares are rounded to whole pixels, so the sum may miss the viewport by up to one pixel
        // for each column.
        QVERIFY(std::abs(total() - grid->viewport()->width()) <= DaneModel::ColumnCount);
        w->resize(1800, w->height());
        idle();
        QVERIFY(std::abs(total() - grid->viewport()->width()) <= DaneModel::ColumnCount);
        // Compares how much two columns grew between 1400 and 1800, not their widths, since the
        // widths also contain the room their titles and values need. With shares of 113 and 70, a
        // name column that grows by 35 goes with a date column that grows by 56 or 57, a ratio
        // near 1.61.
        const double ratio = double(grid->columnWidth(DaneModel::ColOstDobryOdczyt) - ost1400) /
                             (grid->columnWidth(DaneModel::ColAuto) - auto1400);
        QVERIFY2(std::abs(ratio - 113.0 / 70.0) < 0.1, qPrintable(QString::number(ratio)));
        // The day columns and the polling column hold the same tick box, so they must be equally
        // wide.
        QCOMPARE(grid->columnWidth(DaneModel::ColPn), grid->columnWidth(DaneModel::ColAktualizowac));
        QVERIFY(grid->columnWidth(DaneModel::ColNd) >= 2 + 16); // the tick box whole at left + 2
    }

    // A restart in the morning: the grid still says how each vehicle's last attempt ended.
    void theLastResultSurvivesARestartThroughTheHistory() {
        // Nothing in the two config files tells of earlier attempts. KR1 has a line in the read
        // history and KR2 has none, so whatever the tooltip says about a last result must come
        // from the history.
        pf->writeIni("[database]\r\ninit=x\r\n");
        pf->vehicle("KR1", "[config]\r\ntelefon=600\r\n");
        pf->vehicle("KR2", "[config]\r\ntelefon=601\r\n");
        historyOfABusyNumber("KR1", DateTime::fromParts(2024, 5, 23, 9, 0));
        auto w = open();
        const DaneModel& dane = w->core().Dane();
        // Reads the tooltip straight from the model, so the window does not have to be shown.
        auto tip = [&](const char* name) {
            return dane.index(dane.findAuto(name), DaneModel::ColStatusKoncowy)
                .data(Qt::ToolTipRole)
                .toString();
        };
        // A restart begins a new cycle: the result is an earlier cycle's, and said so.
        QVERIFY2(tip("KR1").contains(QStringLiteral("Ostatni wynik przed tym cyklem: ") +
                                     QString::fromStdString(AttemptMeaning(Busy))),
                 qPrintable(tip("KR1")));
        // Without a history the line is left out altogether; an empty or invented result would
        // mislead.
        QVERIFY2(!tip("KR2").contains(QStringLiteral("Ostatni wynik")), qPrintable(tip("KR2")));
    }

    // Follows the phone column through four situations: fitted to its value, narrowed by code,
    // widened by dragging, and scrolled out of view behind the two columns that stay.
    void columnsFitTitlesAndValuesAndTheNameStaysInView() {
        pf->writeIni("[database]\r\ninit=x\r\n");
        // Eighteen digits are far longer than the column's title, so here it is the value that
        // decides the width.
        pf->vehicle("KR1", "[config]\r\ntelefon=123045678901234567\r\n");
        auto w = open();
        w->show();
        idle();
        auto* grid = child<QTableView>(w.get(), "grdDane");
        const DaneModel& dane = w->core().Dane();
        const QFontMetrics titles(grid->horizontalHeader()->font());
        for (int c = 0; c < DaneModel::ColumnCount; ++c) {
            const QString title = dane.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            // A title may be broken between words but not inside one, so every single word must
            // fit, not the title as a whole.
            for (const QString& word : title.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                QVERIFY2(grid->columnWidth(c) >= titles.horizontalAdvance(word), qPrintable(word));
            // The lower limit is the column's own share taken as pixels, or 18 for a tick box
            // column, whichever is greater: 2 pixels of margin plus the 16 of the image.
            QVERIFY2(grid->columnWidth(c) >=
                         std::max(DaneModel::relativeWidth(c), DaneModel::isTickBoxColumn(c) ? 18 : 0),
                     qPrintable(title));
        }
        QVERIFY(grid->columnWidth(DaneModel::ColTelefon) >=
                QFontMetrics(grid->font()).horizontalAdvance(QStringLiteral("123045678901234567")));

        // A value the operator has narrowed its column over shows whole in a tooltip.
        grid->setColumnWidth(DaneModel::ColTelefon, 30);
        const QRect phone = grid->visualRect(dane.index(0, DaneModel::ColTelefon));
        QHelpEvent help(QEvent::ToolTip, phone.center(), grid->viewport()->mapToGlobal(phone.center()));
        QApplication::sendEvent(grid->viewport(), &help);
        QCOMPARE(QToolTip::text(), QStringLiteral("123045678901234567"));
        QToolTip::hideText();
        // The same rows are set again merely to cause a reset. A width set by code is not taken as
        // the operator's wish, so the column is fitted anew and is wider than 30 again.
        w->core().Dane().setRows(w->core().Dane().rows()); // the next reset fits the columns again
        QVERIFY(grid->columnWidth(DaneModel::ColTelefon) > 30);
        // A width the operator drags by hand stays through the resets of the register.
        const int fitted = grid->columnWidth(DaneModel::ColTelefon);
        dragColumnEdge(grid, DaneModel::ColTelefon, 80);
        const int dragged = grid->columnWidth(DaneModel::ColTelefon);
        // The edge is dragged by 80 pixels; 60 are enough here, since the start of the drag may
        // cost a few. The next reset must then keep exactly the width reached.
        QVERIFY(dragged >= fitted + 60);
        w->core().Dane().setRows(w->core().Dane().rows());
        QCOMPARE(grid->columnWidth(DaneModel::ColTelefon), dragged);

        // A larger window gives the grid the room.
        const int narrow = grid->width();
        // Of the 300 pixels added at least 250 must go to the grid; the rest is left for the
        // layout around it.
        w->resize(w->width() + 300, w->height() + 100);
        idle();
        QVERIFY(grid->width() >= narrow + 250);

        // Scrolled sideways, the tick box and the name stay in view.
        w->resize(500, w->height());
        idle();
        // A second table over the left edge of the grid, showing the same register. It is hidden
        // while the grid is not scrolled sideways, because the real columns are then in view.
        auto* frozen = child<QTableView>(w.get(), "grdDaneFrozen");
        QVERIFY(!frozen->isVisible());
        // Scrolled as far as it goes. The narrow window makes the columns wider than the viewport,
        // and the following check confirms that there really was something to scroll.
        grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
        idle();
        QVERIFY(grid->horizontalScrollBar()->value() > 0);
        QVERIFY(frozen->isVisible());
        QVERIFY(!frozen->isColumnHidden(DaneModel::ColAuto));
        QVERIFY(frozen->isColumnHidden(DaneModel::ColTelefon));
        // The second table lies over the first, so its columns must have the same widths and
        // positions as the grid's own: the name begins where the first column ends.
        QCOMPARE(frozen->columnWidth(DaneModel::ColAuto), grid->columnWidth(DaneModel::ColAuto));
        QCOMPARE(frozen->visualRect(dane.index(0, DaneModel::ColAuto)).left(), grid->columnWidth(0));
        // A click on its tick box ticks the vehicle as on the grid.
        QTest::mouseClick(frozen->viewport(), Qt::LeftButton, {},
                          frozen->visualRect(dane.index(0, DaneModel::ColAktualizowac)).center());
        // The second table is not just a picture: a click in it changes the same register row as a
        // click in the grid.
        QVERIFY(dane.row(0).aktualizowac);
    }

    void editingAVehicleWithoutChangesKeepsItsFolder() {
        // As a user meets it: the real dialogs, a login, "Edytuj auto" and "Zapisz" on each vehicle.
        pf->writeIni("[database]\r\ninit=" + HashPassword(QStringLiteral("a")) + "\r\n");
        // Names of 12 and 14 characters and one in small letters: if the dialog shortened a name
        // or turned it into capitals, saving would rename the vehicle's folder. The start times
        // keep them in rows 0, 1 and 2.
        pf->vehicle("ABCDEFGHIJKL", "[config]\r\ntelefon=600\r\nstarttime=08:00:00\r\n");
        pf->vehicle("ABCDEFGHIJKLMN", "[config]\r\ntelefon=601\r\nstarttime=09:00:00\r\n");
        pf->vehicle("abc123", "[config]\r\ntelefon=602\r\nstarttime=10:00:00\r\n");
        // No operator is given, so the window uses its real dialogs. The fake one would skip the
        // input fields this test is about.
        RingwardenOptions options;
        options.programFolder = pf->root();
        options.clock = clock.get();
        TfrmRingwarden w(options);
        w.show();
        idle();
        // Has to be arranged before the click: the click opens a modal dialog and does not return
        // until that is closed, so what happens inside must already be waiting.
        onModal([](QWidget* modal) {
            QTest::keyClicks(child<QLineEdit>(modal, "edPass"), QStringLiteral("a"));
            QTest::keyClick(modal, Qt::Key_Return);
        });
        QTest::mouseClick(button(&w, "btnLogAsAdmin"), Qt::LeftButton);
        idle();
        QVERIFY(button(&w, "btnEdytuj")->isEnabled());
        auto* grid = child<QTableView>(&w, "grdDane");
        QStringList shown;
        for (int row = 0; row < 3; ++row) {
            grid->setCurrentIndex(grid->model()->index(row, DaneModel::ColAuto));
            // Notes the name the dialog shows and presses its OK button without touching a field,
            // so anything that changes afterwards was changed by the program alone.
            onModal([&](QWidget* modal) {
                shown << child<QLineEdit>(modal, "edtNrRej")->text();
                QTest::mouseClick(child<QPushButton>(modal, "btnOK"), Qt::LeftButton);
            });
            QTest::mouseClick(button(&w, "btnEdytuj"), Qt::LeftButton);
            idle();
        }
        // The names as the dialog displayed them: whole and in their own letter case. A field that
        // cut them off would already show here, before the folders are looked at.
        QCOMPARE(shown, (QStringList{"ABCDEFGHIJKL", "ABCDEFGHIJKLMN", "abc123"}));
        TextList folders;
        ListSubfolders(pf->data(), folders);
        // The order in which folders are listed is not relied on. Sorted, capitals come before
        // small letters and a shorter name before a longer one that begins with it, which is the
        // order expected below.
        std::sort(folders.begin(), folders.end());
        QCOMPARE(folders, (TextList{"ABCDEFGHIJKL", "ABCDEFGHIJKLMN", "abc123"}));
        QCOMPARE(w.core().Dane().row(2).Auto, std::string("abc123"));
        // The rest of the file must come through the save as well, here the phone number.
        QCOMPARE(IniFile(pf->data() + "/abc123/config.ini").readString("config", "telefon", ""),
                 std::string("602"));
    }

    void everyPortLetterStaysReadableAndTheWarningSitsUnderTheGrid() {
        // Sixteen ports on a device that does not exist: more columns than fit side by side at a
        // readable width, and a "Z" in each, the letter a held port gets as well.
        std::string ports = "[porty]\r\n", devices = "[urzadzenia]\r\n";
        for (int n = 1; n <= 16; ++n) {
            ports += "COM" + std::to_string(n) + "=/opt/a.drv\r\n";
            devices += "COM" + std::to_string(n) + "=/dev/nie-ma-takiego\r\n";
        }
        pf->writeIni("[database]\r\ninit=x\r\n" + ports + devices);
        auto w = open();
        w->show();
        idle();
        auto* modems = child<QTableWidget>(w.get(), "grdModem");
        QCOMPARE(modems->columnCount(), 16);
        for (int c = 0; c < modems->columnCount(); ++c) {
            QTableWidgetItem* letter = modems->item(1, c);
            QCOMPARE(letter->text(), QStringLiteral("Z"));
            // Brought into view, the port's column shows its name and its letter whole.
            modems->scrollToItem(letter);
            // Both cells of the column must lie wholly inside the viewport. A column wider than
            // the visible part, or a second row pushed below it, would fail here.
            for (QTableWidgetItem* cell : {modems->item(0, c), letter})
                QVERIFY2(modems->viewport()->rect().contains(modems->visualItemRect(cell)),
                         qPrintable(QStringLiteral("column %1").arg(c)));
        }

        // An empty register: the warning keeps its own height, under the place of the grid.
        auto* warning = child<QLabel>(w.get(), "pnPolaczenia");
        auto* group = child<QWidget>(w.get(), "grpPostep");
        QVERIFY(warning->isVisible());
        // A label left alone in a layout could be stretched over the free space. Up to twice its
        // preferred height is accepted, anything more counts as stretched.
        QVERIFY2(warning->height() <= 2 * warning->sizeHint().height(),
                 qPrintable(QString::number(warning->height())));
        // In the lower half of the group, so the warning does not jump up into the empty place of
        // the hidden grid.
        QVERIFY(warning->y() > group->height() / 2);
    }

    // The button is enabled exactly when the desktop offers a system tray. The test compares with
    // what Qt reports, so it holds on machines with a tray and on those without one.
    void hideNeedsATray() {
        pf->writeIni("[database]\r\ninit=x\r\n");
        auto w = open();
        QCOMPARE(button(w.get(), "btnHide")->isEnabled(), QSystemTrayIcon::isSystemTrayAvailable());
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so its moc output must be included after
// the definition, as the last line does. Without it the test functions would have no meta-object
// code and the link would fail.
KESTA_QTEST(MainWindowTest)
} // namespace main_window_test
} // namespace
#include "main_window_test.moc"
