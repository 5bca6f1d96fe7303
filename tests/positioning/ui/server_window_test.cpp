/*
 * Drives the server's main window the way an operator would, with settings, arguments, clicks and
 * simulated devices, and checks labels, grid, files and questions. Tests run in a private folder
 * that is also the current folder, so relative paths land there. The usual path is to write
 * serwer.ini, build the window, show it, act, then compare. Questions and messages go to a fake
 * operator whose answers are scripted beforehand, and time stands still on a fake clock. Device
 * traffic comes from a simulator on a loopback port. Listening and grid updates arrive through the
 * event loop, so those checks poll with QTRY macros instead of looking once.
 */
#include "Aktualne.h"
#include "FileIo.h"
#include "IniFile.h"
#include "VehicleRowMenu.h"
#include "ufrmOdpytajWszystkie.h"
#include "utestserver2.h"

#include "positioning_FakeOperator.h"
#include "positioning_LoopbackProcess.h"
#include "positioning_devicesim.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>

#include "QtTestRegistry.h"
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <unistd.h>

namespace {
namespace server_window_test {

namespace fs = std::filesystem;
using Answer = ServerOperator::Answer;

// Fixture shared by the test slots. Qt Test runs init() before and cleanup() after each test
// function, once per data row, so rows don't see each other's files or recorded questions.
class ServerWindowTest : public QObject {
    Q_OBJECT

    fs::path m_dir;
    // Current folder from before the test. cleanup() must return to it before deleting m_dir,
    // because the process would otherwise stand in a folder that no longer exists and the next
    // init() could not read its current path.
    fs::path m_old;
    // Records questions, messages and errors, and hands out the scripted answers. The tests show
    // that one scripted answer serves one question, and that with none left the action goes ahead.
    FakeServerOperator m_op;
    // Fixed at 10:30 on 24 May 2024. The expected planned-read dates depend on it: 09:00 has
    // already passed, so the plan falls on 25 May.
    FakeClock m_clock{DateTime::fromParts(2024, 5, 24, 10, 30, 0)};

    // Builds the window without showing it. The setup carries pointers to the fixture's clock and
    // operator, so the window must not outlive the fixture. The caller owns the window, and tests
    // reset it when another one has to start in the same data folder.
    std::unique_ptr<TfrmMain>
    makeWindow(const QStringList& args,
               std::chrono::milliseconds closingPause = std::chrono::milliseconds(100)) {
        ServerSetup setup;
        setup.programFolder = m_dir;
        setup.clock = &m_clock;
        setup.op = &m_op;
        // How long the server waits before ending a connection; short by default to keep tests
        // quick, and lengthened where open connections have to be observed.
        setup.timing.closingPause = closingPause;
        return std::make_unique<TfrmMain>(args, setup);
    }

    // A port nobody listens on: 0 is no port for the server.
    static std::string anyPort() { return "Port=" + std::to_string(freePort()) + "\r\n"; }

    // Replaces the whole file, section header included, so a second call drops the earlier
    // settings. The temporary stream closes at the end of the statement, so the text is on disk
    // before a window reads it.
    void writeIni(const std::string& text) {
        std::ofstream(m_dir / "serwer.ini") << "[Ustawienia]\r\n" << text;
    }

    // Finds a control by its object name. A wrong name or type aborts the run through qFatal, so
    // callers use the result without a null check; renaming a control in the window means renaming
    // it here.
    template <typename T> static T* child(QWidget* w, const char* name) {
        T* c = w->findChild<T*>(QString::fromLatin1(name));
        if (!c) qFatal("no child %s", name);
        return c;
    }

    // Waits for exposure and then a little longer, so work queued by showing the window gets its
    // turn. It returns void because QVERIFY leaves the enclosing function with a plain return.
    static void showAndSettle(TfrmMain& w) {
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::qWait(20);
    }

    // The controls that follow the listener's state, as (enabled) flags.
    static QString state(TfrmMain& w) {
        // Gives one character per control, so the string's positions follow the order of the name
        // list below. "0111111" means that only cbKasuj is disabled; "0001111" means that cbKasuj,
        // btOdczytajTeraz and rgGodzina are. Reordering the list changes the expected strings
        // throughout.
        auto on = [&](const char* name) { return child<QWidget>(&w, name)->isEnabled() ? '1' : '0'; };
        QString s;
        for (const char* n :
             {"cbKasuj", "btOdczytajTeraz", "rgGodzina", "cbOdbieraj", "edPort", "Button1", "Button2"})
            s += on(n);
        // isVisibleTo asks whether the label would show if the window did, so the state can be
        // compared before show() as well as after.
        s += child<QLabel>(&w, "lbAktywny")->isVisibleTo(&w) ? " aktywny" : "";
        s += child<QLabel>(&w, "lbNieaktywny")->isVisibleTo(&w) ? " nieaktywny" : "";
        return s;
    }

    // Occupies a port to make the server's start fail. The port stays taken only while the
    // caller's acceptor is open, so the acceptor must outlive the start attempt.
    static std::uint16_t busyPortHolder(asio::io_context& io, asio::ip::tcp::acceptor& acceptor) {
        (void)io;
        acceptor.open(asio::ip::tcp::v6());
        // Set before bind, so that the one socket covers IPv4 as well as IPv6 and the port is busy
        // for a listener of either kind.
        acceptor.set_option(asio::ip::v6_only(false));
        // Port 0 lets the system pick a free port; the real number is known only after the bind
        // and is read back from local_endpoint().
        acceptor.bind({asio::ip::tcp::v6(), 0});
        acceptor.listen();
        return acceptor.local_endpoint().port();
    }

  private slots:
    void init() {
        m_old = fs::current_path();
        // The process id keeps parallel runs apart. The folder is emptied first, since an
        // interrupted run with the same id may have left files behind.
        m_dir = fs::temp_directory_path() / ("server_window_test_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // With no Katalog setting the data folder is ".", so entering m_dir makes the data files
        // land in the test's own folder.
        fs::current_path(m_dir);
        // A new fake drops answers, questions and messages left from the previous test; the size
        // checks count from zero because of this.
        m_op = FakeServerOperator();
    }

    // Leaves the folder first and deletes it afterwards. Tests that moved deeper, into "cwd" for
    // instance, are covered too, because m_old was saved before any change.
    void cleanup() {
        fs::current_path(m_old);
        fs::remove_all(m_dir);
    }

    // Starts with no serwer.ini at all, checks the built-in defaults, then checks that closing
    // creates the file with those values in a fixed key order.
    void defaultsWithoutIniAndTheFileWrittenAtClose() {
        auto w = makeWindow({});
        QVERIFY(!w->endRequested());
        QCOMPARE(w->windowTitle(), QStringLiteral("Serwer pozycjonowania"));
        QCOMPARE(child<QLineEdit>(w.get(), "edPort")->text(), QStringLiteral("4500"));
        QVERIFY(child<QCheckBox>(w.get(), "cbKasuj")->isChecked());
        QVERIFY(!child<QCheckBox>(w.get(), "cbOdbieraj")->isChecked());
        QCOMPARE(w->selectedHourItem(), 0);
        QCOMPARE(w->dataFolder(), fs::path("."));
        QCOMPARE(w->size(), QSize(994, 662));
        // Compared before and after showing, so that a change made on show cannot hide a wrong
        // initial state.
        QCOMPARE(state(*w), QStringLiteral("0111111 nieaktywny"));
        showAndSettle(*w);
        QCOMPARE(child<QLabel>(w.get(), "lbWersja")->text(), QStringLiteral("1.1"));
        QCOMPARE(child<QLabel>(w.get(), "lbSerwisowa")->text(), QString());
        QCOMPARE(state(*w), QStringLiteral("0111111 nieaktywny"));
        QVERIFY(w->close());
        QCOMPARE(m_op.questions, QStringList{QStringLiteral("Czy napewno zamkąć program ?")});
        // Read after close(), which is when the settings are written; the window object still
        // exists at this point.
        const auto lines = IniFile(m_dir / "serwer.ini").lines();
        const std::vector<std::string> expected{"[Ustawienia]", "Odpytywac=0", "Kasowac=1", "Godzina=0",
                                                "Port=4500"};
        QCOMPARE(lines, expected);
    }

    // Table for the test below. The item is a zero-based position in the hour list, so 8 is the
    // entry "9" and 23 is "24"; -1 means that nothing is selected.
    void settingsAreReadAndClamped_data() {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("item");
        QTest::addColumn<bool>("kasuj");
        QTest::addColumn<bool>("odbieraj");
        QTest::newRow("no item") << "Godzina=-1\r\n"
                                 << "" << -1 << true << false;
        // 57 is cut to 23, the last item, and Odpytywac=2 still ticks the box, as a value other
        // than 1 can.
        QTest::newRow("above 23") << "Godzina=57\r\nOdpytywac=2\r\n"
                                  << "" << 23 << true << true;
        QTest::newRow("below -1") << "Godzina=-8\r\n"
                                  << "" << -1 << true << false;
        // Text that is not entirely a number gives the default instead of its leading digits: "7x"
        // yields item 0, not 7, and "x" leaves the box unticked.
        QTest::newRow("not a number") << "Godzina=7x\r\nOdpytywac=x\r\n"
                                      << "" << 0 << true << false;
        QTest::newRow("service reads Kasowac") << "Kasowac=0\r\nGodzina=8\r\n"
                                               << "sv" << 8 << false << false;
        // The argument is case-sensitive: "SV" does not turn on service mode, so Kasowac=0 is
        // ignored and the box stays ticked.
        QTest::newRow("normal ignores Kasowac") << "Kasowac=0\r\n"
                                                << "SV" << 0 << true << false;
    }

    void settingsAreReadAndClamped() {
        QFETCH(QString, ini);
        QFETCH(QString, argument);
        QFETCH(int, item);
        QFETCH(bool, kasuj);
        QFETCH(bool, odbieraj);
        writeIni(ini.toStdString());
        // An empty argument in the table stands for no argument at all, so it becomes an empty
        // list and not a list holding an empty string.
        auto w = makeWindow(argument.isEmpty() ? QStringList{} : QStringList{argument});
        QCOMPARE(w->selectedHourItem(), item);
        QCOMPARE(child<QCheckBox>(w.get(), "cbKasuj")->isChecked(), kasuj);
        QCOMPARE(child<QCheckBox>(w.get(), "cbOdbieraj")->isChecked(), odbieraj);
        QCOMPARE(w->serviceMode(), argument == "sv");
    }

    // The two modes differ while stopped in the first flag only: cbKasuj can be changed in service
    // mode and is locked in normal mode.
    void statesInNormalAndServiceMode_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("stopped");
        QTest::newRow("normal") << ""
                                << "0111111 nieaktywny";
        QTest::newRow("service") << "sv"
                                 << "1111111 nieaktywny";
    }

    // Goes through the whole cycle of refused start, accepted start, stop and close, checking that
    // Stop brings back exactly the state the mode began with.
    void statesInNormalAndServiceMode() {
        QFETCH(QString, argument);
        QFETCH(QString, stopped);
        // Kasowac=1 matters for the service row: with deleting switched off, service mode starts
        // without the question expected below.
        writeIni(anyPort() + "Kasowac=1\r\n");
        auto w = makeWindow(argument.isEmpty() ? QStringList{} : QStringList{argument});
        showAndSettle(*w);
        QCOMPARE(child<QLabel>(w.get(), "lbSerwisowa")->text(),
                 argument == "sv" ? QStringLiteral("Tryb serwisowy !") : QString());
        QCOMPARE(state(*w), stopped);
        // The confirmation answered No changes nothing.
        m_op.answers = {Answer::No};
        QTest::mouseClick(child<QPushButton>(w.get(), "Button1"), Qt::LeftButton);
        QVERIFY(!w->listening());
        QCOMPARE(m_op.questions.size(), 1);
        QVERIFY(m_op.questions[0].startsWith("Uruchomienie serwera odczytów GPRS"));
        QVERIFY(m_op.questions[0].contains("skasowanie\r\nw samochodach !"));
        QCOMPARE(m_op.questions[0],
                 QStringLiteral("Uruchomienie serwera odczytów GPRS spowoduje odczyt danych z aut oraz ich "
                                "skasowanie\r\nw samochodach ! Odczytane dane z samochodów należy "
                                "zabezpieczyć w celu dalszego przetworzenia.\r\nW przeciwnym przypadku dane "
                                "zostaną stracone !!\r\nCzy kontynuować ?"));
        QCOMPARE(state(*w), stopped);
        // The single No has been used up, so this click's question gets the fake's default answer
        // and the server starts.
        QTest::mouseClick(child<QPushButton>(w.get(), "Button1"), Qt::LeftButton);
        QVERIFY(w->listening());
        // A successful start sets the counter to 1 before any device has connected; a frame then
        // takes it to 2, and a failed start leaves it at 0.
        QCOMPARE(w->packetCounter(), 1);
        QCOMPARE(state(*w), QStringLiteral("0001111 aktywny"));
        QTest::mouseClick(child<QPushButton>(w.get(), "Button2"), Qt::LeftButton);
        QVERIFY(!w->listening());
        QCOMPARE(state(*w), stopped);
        m_op.answers = {Answer::Yes};
        QVERIFY(w->close());
    }

    // Covers two failures of a manual start, a port held by another socket and an empty port box.
    // Both go to the error box and leave the server stopped, with the controls as before.
    void startFailureKeepsTheStoppedState() {
        asio::io_context io;
        asio::ip::tcp::acceptor busy(io);
        const auto port = busyPortHolder(io, busy);
        writeIni("Port=" + std::to_string(port) + "\r\n");
        auto w = makeWindow({});
        showAndSettle(*w);
        QTest::mouseClick(child<QPushButton>(w.get(), "Button1"), Qt::LeftButton);
        QVERIFY(!w->listening());
        QCOMPARE(m_op.errors,
                 QStringList{QStringLiteral("Nie można uruchomić serwera na porcie %1: port jest już zajęty przez "
                                            "inny program.")
                                 .arg(port)});
        QCOMPARE(w->packetCounter(), 0);
        QCOMPARE(state(*w), QStringLiteral("0111111 nieaktywny"));
        // The file held a valid port here, so the message quotes the empty box. When the file's
        // own value is bad, the message names the file instead.
        child<QLineEdit>(w.get(), "edPort")->clear();
        QTest::mouseClick(child<QPushButton>(w.get(), "Button1"), Qt::LeftButton);
        QCOMPARE(m_op.errors.size(), 2);
        QCOMPARE(m_op.errors[1],
                 QStringLiteral("Port „” nie jest numerem portu: wpisz liczbę całkowitą od 1 do 65535."));
        QVERIFY(!w->listening());
    }

    // The box takes a port number only: what a dispatcher types to find a vehicle never gets into it,
    // and a text that is no port never reaches serwer.ini.
    void thePortBoxTakesOnlyAPortNumber() {
        writeIni("Port=6554\r\n");
        auto w = makeWindow({});
        showAndSettle(*w);
        // Focus begins on the grid, so keys typed straight after start-up go there and not into
        // the port box.
        QCOMPARE(w->focusWidget(), child<QWidget>(w.get(), "DBGridEH1"));
        auto* port = child<QLineEdit>(w.get(), "edPort");
        port->setFocus();
        // Moves the cursor to the end without selecting, so the next keys append to 6554 rather
        // than replace it.
        port->end(false);
        QTest::keyClicks(port, "SIM");
        QCOMPARE(port->text(), QStringLiteral("6554"));
        QTest::keyClicks(port, "0"); // 65540 is past 65535
        QCOMPARE(port->text(), QStringLiteral("6554"));
        port->selectAll();
        // With all text selected, "0" would become the whole content. The key is refused, and the
        // selected text survives instead of being deleted.
        QTest::keyClicks(port, "0");
        QCOMPARE(port->text(), QStringLiteral("6554"));
        port->selectAll();
        // Empty is allowed while editing, or the operator could not clear the box to type another
        // number. Closing with it empty keeps the port the file already had.
        QTest::keyClick(port, Qt::Key_Backspace);
        QCOMPARE(port->text(), QString());
        QVERIFY(w->close());
        QCOMPARE(IniFile(m_dir / "serwer.ini").readString("Ustawienia", "Port", "?"), "6554");
        // The first window has to be gone before the next is built: a second one started beside it
        // would end at once as a second copy.
        w.reset();

        auto again = makeWindow({});
        showAndSettle(*again);
        auto* box = child<QLineEdit>(again.get(), "edPort");
        QCOMPARE(box->text(), QStringLiteral("6554"));
        box->selectAll();
        // Every prefix on the way (6, 65, 655, 6553) is itself a valid port, so typing the highest
        // allowed number key by key is never blocked.
        QTest::keyClicks(box, "65535");
        QCOMPARE(box->text(), QStringLiteral("65535"));
        QVERIFY(again->close());
        QCOMPARE(IniFile(m_dir / "serwer.ini").readString("Ustawienia", "Port", "?"), "65535");
    }

    // A Port in the file that is no port leaves the server stopped, also when started with "start",
    // and the window says so in its own words, naming the file and the value.
    void aBadPortInTheFileLeavesTheServerStopped() {
        writeIni("Port=4591SIM3\r\n");
        auto w = makeWindow({"start"});
        showAndSettle(*w);
        // Leaves time for the automatic start to run before checking that nothing listens; an
        // immediate check could pass just because the start had not been tried yet.
        QTest::qWait(50);
        QVERIFY(!w->listening());
        const QString said = QStringLiteral("W pliku %1 Port=4591SIM3 nie jest numerem portu (potrzebna liczba "
                                            "całkowita od 1 do 65535). Serwer nie został uruchomiony: wpisz port w "
                                            "polu „Port” i naciśnij Start.")
                                 .arg(QString::fromStdString((m_dir / "serwer.ini").string()));
        // The automatic start reports through a message, whereas the Start button further down
        // reports the same text as an error.
        QCOMPARE(m_op.messages, QStringList{said});
        QCOMPARE(child<QLabel>(w.get(), "lbNieaktywny")->text(), QStringLiteral("Serwer nieaktywny - ") + said);
        QCOMPARE(child<QLabel>(w.get(), "lbNieaktywny")->toolTip(), said);
        // Told in the bottom strip, it does not widen the window past the office's screen.
        QVERIFY(w->minimumSizeHint().width() <= 1366);
        QVERIFY(w->width() <= 1366);
        QCOMPARE(state(*w), QStringLiteral("0111111 nieaktywny"));
        auto* port = child<QLineEdit>(w.get(), "edPort");
        // The bad text is not put into the box, which holds port numbers only; the value remains
        // visible in the message and in the file.
        QCOMPARE(port->text(), QString());
        QTest::mouseClick(child<QPushButton>(w.get(), "Button1"), Qt::LeftButton);
        QCOMPARE(m_op.errors, QStringList{said});
        QVERIFY(!w->listening());
        QVERIFY(w->close());
        // Nothing better was typed: the file keeps what it had.
        QCOMPARE(IniFile(m_dir / "serwer.ini").readString("Ustawienia", "Port", "?"), "4591SIM3");
    }

    // Checks the "start" argument first on a free port and then on a busy one. An unattended
    // failure must not open the error box; it is written into the status label instead.
    void automaticStartAndItsFailure() {
        writeIni(anyPort());
        {
            auto w = makeWindow({"start"});
            showAndSettle(*w);
            QTRY_VERIFY(w->listening());
            QVERIFY(m_op.questions.isEmpty());
            // Start on a running listener started with "start": only the counter and labels.
            const auto port = w->listeningPort();
            QTest::mouseClick(child<QPushButton>(w.get(), "Button1"), Qt::LeftButton);
            QCOMPARE(w->listeningPort(), port);
            QVERIFY(m_op.questions.isEmpty());
            w->close();
        }
        // The block above has destroyed the first window, which frees the data folder for the
        // second one. The acceptor lives to the end of the test, so the later click on Start meets
        // the same busy port.
        asio::io_context io;
        asio::ip::tcp::acceptor busy(io);
        writeIni("Port=" + std::to_string(busyPortHolder(io, busy)) + "\r\n");
        auto w = makeWindow({"start"});
        showAndSettle(*w);
        QTRY_VERIFY(child<QLabel>(w.get(), "lbNieaktywny")->text().startsWith("Serwer nieaktywny - "));
        QVERIFY(child<QLabel>(w.get(), "lbNieaktywny")->text().endsWith(": port jest już zajęty przez inny program."));
        QVERIFY(!w->listening());
        QVERIFY(m_op.errors.isEmpty());
        QCOMPARE(state(*w), QStringLiteral("0111111 nieaktywny"));
        // Start pressed by the operator is no automatic start: its failure shows in the error box.
        const auto asked = m_op.questions.size();
        QTest::mouseClick(child<QPushButton>(w.get(), "Button1"), Qt::LeftButton);
        QVERIFY(!w->listening());
        QCOMPARE(m_op.errors.size(), 1);
        QCOMPARE(m_op.questions.size(), asked); // started with "start": no confirmation
        // Stop leaves the plain text of the stopped state.
        QTest::mouseClick(child<QPushButton>(w.get(), "Button2"), Qt::LeftButton);
        QCOMPARE(child<QLabel>(w.get(), "lbNieaktywny")->text(), QStringLiteral("Serwer nieaktywny"));
        QCOMPARE(state(*w), QStringLiteral("0111111 nieaktywny"));
    }

    // The real Yes/No box: Escape and its close box end it without an answer, which closes the
    // window; the buttons answer Yes and No.
    void yesNoBoxEndsWithoutAnAnswerOnEscapeAndClose_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("answer");
        QTest::newRow("Escape") << "escape" << int(Answer::None);
        QTest::newRow("close box") << "close" << int(Answer::None);
        QTest::newRow("Yes") << "yes" << int(Answer::Yes);
        QTest::newRow("No") << "no" << int(Answer::No);
    }

    // askYesNo blocks until the box ends, so the user's action is scheduled beforehand and runs
    // inside the box's own event loop.
    void yesNoBoxEndsWithoutAnAnswerOnEscapeAndClose() {
        QFETCH(QString, how);
        QFETCH(int, answer);
        QWidget parent;
        MessageBoxOperator op(&parent);
        bool seen = false;
        // Looks for the active modal box and tries again every 10 ms until it is visible. It
        // captures itself and the locals by reference, which holds because askYesNo keeps this
        // function's frame alive while the timers fire.
        std::function<void()> act = [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) {
                QTimer::singleShot(10, act); // not up yet
                return;
            }
            seen = true;
            if (how == "escape")
                QTest::keyClick(box, Qt::Key_Escape);
            else if (how == "close")
                box->close();
            else
                QTest::mouseClick(box->button(how == "yes" ? QMessageBox::Yes : QMessageBox::No),
                                  Qt::LeftButton);
        };
        QTimer::singleShot(0, act);
        QCOMPARE(int(op.askYesNo(QStringLiteral("Czy napewno zamkąć program ?"))), answer);
        // Proves that a box really appeared and was acted on; without it, a call that returned
        // None straight away would pass the first two rows.
        QVERIFY(seen);
    }

    // Sends two devices one after the other and follows the data into counters, plan label, grid
    // and Aktualne.txt. The simulator may finish before the window has handled its updates, so the
    // first look at each value polls.
    void connectionsFillLabelsAndGrid() {
        writeIni(anyPort() + "Godzina=8\r\n");
        auto w = makeWindow({"start"});
        showAndSettle(*w);
        QTRY_VERIFY(w->listening());
        const SimRun run = runDevicesim(w->listeningPort(), "--fleet 2 --prefix CAR --concurrency 1");
        QCOMPARE(run.summary["frames"], std::string("2"));
        QTRY_COMPARE(w->gridModel()->rowCount(), 2);
        QCOMPARE(child<QLabel>(w.get(), "lbIlosc")->text(), QStringLiteral("2"));
        // 10:30 with item "9": tomorrow at 09:00.
        QCOMPARE(child<QLabel>(w.get(), "lbPlanOdczytu")->text(), QStringLiteral("25-05-2024 09:00:00"));
        // The devices have hung up.
        QTRY_COMPARE(child<QLabel>(w.get(), "lbWontki")->text(), QStringLiteral("0"));
        QCOMPARE(w->gridModel()->index(0, 0).data().toString(), QStringLiteral("CAR0"));
        QCOMPARE(w->gridModel()->headerData(15, Qt::Horizontal).toString(), QStringLiteral("Proba odczytu"));
        // The relative path works because the test folder is the current folder and no Katalog is
        // set.
        QVERIFY(fs::exists("Aktualne.txt"));
        // One text line per vehicle: values wider than their column are cut, not wrapped.
        auto* grid = child<QTableView>(w.get(), "DBGridEH1");
        QVERIFY(!grid->wordWrap());
        QVERIFY(grid->rowHeight(0) < 2 * grid->fontMetrics().lineSpacing());
        // A read-out time shows whole in the width the Odczyt column has.
        QVERIFY(grid->fontMetrics().horizontalAdvance(QStringLiteral("24-05-2024 14:03:07")) + 6 <=
                grid->columnWidth(13));
        w->close();
    }

    // Devices that wait for the server to close show as open connections while they wait, and the
    // label drops once the closing pause has ended them.
    void openConnectionsLabelDropsAsConnectionsEnd() {
        writeIni(anyPort());
        auto w = makeWindow({"start"}, std::chrono::milliseconds(1500));
        showAndSettle(*w);
        QTRY_VERIFY(w->listening());
        auto* open = child<QLabel>(w.get(), "lbWontki");
        // The simulator call blocks until its devices are done, so it runs on another thread while
        // this one keeps processing events for the label. The port is read here, on the window's
        // thread, and captured by value.
        auto run = std::async(std::launch::async, [port = w->listeningPort()] {
            return runDevicesim(port, "--fleet 3 --prefix CAR --concurrency 3");
        });
        QTRY_COMPARE_WITH_TIMEOUT(open->text(), QStringLiteral("3"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(open->text(), QStringLiteral("0"), 10000);
        // get() waits for the simulator to finish, so its summary is complete and the thread is
        // done before the window closes.
        QCOMPARE(run.get().summary["closed_by_server"], std::string("3"));
        w->close();
    }

    // Item "24" stands for midnight: at 10:30 the next planned read is tomorrow's date alone.
    void lastHourItemPlansMidnight() {
        writeIni(anyPort() + "Godzina=23\r\n");
        auto w = makeWindow({"start"});
        showAndSettle(*w);
        QTRY_VERIFY(w->listening());
        QCOMPARE(runDevicesim(w->listeningPort(), "--registration WX1").summary["frames"], std::string("1"));
        QTRY_COMPARE(child<QLabel>(w.get(), "lbPlanOdczytu")->text(), QStringLiteral("25-05-2024"));
        w->close();
    }

    // Pressing Start while already listening is a full restart in a window opened without "start":
    // it asks again and puts the counter back from 2 to 1.
    void restartAsksAgainAndResetsTheCounter() {
        writeIni(anyPort());
        auto w = makeWindow({});
        showAndSettle(*w);
        QTest::mouseClick(child<QPushButton>(w.get(), "Button1"), Qt::LeftButton);
        QVERIFY(w->listening());
        QCOMPARE(runDevicesim(w->listeningPort(), "--registration WX1").summary["frames"], std::string("1"));
        QTRY_COMPARE(w->packetCounter(), 2);
        QTest::mouseClick(child<QPushButton>(w.get(), "Button1"), Qt::LeftButton);
        // Two questions, one for each press of Start; the fake's default answer let both go on.
        QCOMPARE(m_op.questions.size(), 2);
        QVERIFY(w->listening());
        QCOMPARE(w->packetCounter(), 1);
        QCOMPARE(state(*w), QStringLiteral("0001111 aktywny"));
        w->close();
    }

    // Service mode with the delete box unticked starts without the warning about deleting.
    void serviceModeWithoutDeleteStartsWithoutAsking() {
        writeIni(anyPort() + "Kasowac=0\r\n");
        auto w = makeWindow({"sv"});
        showAndSettle(*w);
        QTest::mouseClick(child<QPushButton>(w.get(), "Button1"), Qt::LeftButton);
        QVERIFY(w->listening());
        QVERIFY(m_op.questions.isEmpty());
        QCOMPARE(state(*w), QStringLiteral("0001111 aktywny"));
        QTest::mouseClick(child<QPushButton>(w.get(), "Button2"), Qt::LeftButton);
        QCOMPARE(state(*w), QStringLiteral("1111111 nieaktywny"));
        w->close();
    }

    // The cursor stays on its vehicle, not on its row number: a vehicle sorting first moves every
    // other one down a row, and the cursor with them.
    void rebuildKeepsTheVehicleNotTheRowNumber() {
        writeIni(anyPort());
        auto w = makeWindow({"start"});
        showAndSettle(*w);
        QTRY_VERIFY(w->listening());
        QCOMPARE(runDevicesim(w->listeningPort(), "--fleet 5 --prefix CAR").summary["frames"],
                 std::string("5"));
        QTRY_COMPARE(w->gridModel()->rowCount(), 5);
        auto* grid = child<QTableView>(w.get(), "DBGridEH1");
        grid->setCurrentIndex(w->gridModel()->index(4, 0));
        QCOMPARE(grid->currentIndex().data().toString(), QStringLiteral("CAR4"));
        QCOMPARE(runDevicesim(w->listeningPort(), "--registration BAA").summary["frames"], std::string("1"));
        QTRY_COMPARE(w->gridModel()->rowCount(), 6);
        QCOMPARE(grid->currentIndex().row(), 5);
        QCOMPARE(grid->currentIndex().data().toString(), QStringLiteral("CAR4"));
        w->close();
    }

    // A busy server rebuilds the grid several times a second: each rebuild puts the cursor back on
    // its row, and the view must stay where the dispatcher scrolled it, sideways and down.
    void rebuildKeepsTheViewWhereTheDispatcherScrolledIt() {
        writeIni(anyPort());
        auto w = makeWindow({"start"});
        showAndSettle(*w);
        QTRY_VERIFY(w->listening());
        QCOMPARE(
            runDevicesim(w->listeningPort(), "--fleet 40 --prefix CAR --concurrency 8").summary["frames"],
            std::string("40"));
        QTRY_COMPARE(w->gridModel()->rowCount(), 40);
        auto* grid = child<QTableView>(w.get(), "DBGridEH1");
        grid->setCurrentIndex(w->gridModel()->index(2, 0));
        // Lets any scrolling caused by setting the cursor finish before the positions are changed
        // and noted.
        QTest::qWait(50);
        QScrollBar* across = grid->horizontalScrollBar();
        QScrollBar* down = grid->verticalScrollBar();
        // Both bars need room to move; with a maximum of 0 the later comparisons would hold
        // whatever the rebuild did.
        QVERIFY(across->maximum() > 0 && down->maximum() > 0);
        across->setValue(across->maximum());
        down->setValue(down->maximum());
        const int x = across->value(), y = down->value();
        // The second run sends the same 40 vehicles, so the row count cannot reveal a rebuild. The
        // snapshot's address is only compared, never read through.
        const void* before = w->gridModel()->snapshot().get();
        QCOMPARE(
            runDevicesim(w->listeningPort(), "--fleet 40 --prefix CAR --concurrency 8").summary["frames"],
            std::string("40"));
        QTRY_VERIFY(w->gridModel()->snapshot().get() != before);
        // Lets further rebuilds from the same run arrive, so the position is checked after the
        // last of them and not only after the first.
        QTest::qWait(300);
        QCOMPARE(grid->currentIndex().row(), 2);
        QCOMPARE(across->value(), x);
        QCOMPARE(down->value(), y);
        w->close();
    }

    // Feeds the model directly, with no server and no shown window. A first click on a title sorts
    // ascending, the next one reverses it, and moving to another column starts ascending again.
    void titleClicksSortAndTheOrderSurvivesRebuilds() {
        auto w = makeWindow({});
        auto* header = child<QTableView>(w.get(), "DBGridEH1")->horizontalHeader();
        auto rows = std::make_shared<std::vector<VehicleRow>>();
        for (const char* name : {"B", "C", "A"}) {
            VehicleRow r;
            r.NAZWA = name;
            r.PREDKOSC = std::string(name) == "C" ? "0.00 Km/h" : "5.00 Km/h";
            rows->push_back(r);
        }
        w->gridModel()->setSnapshot(rows);
        auto names = [&] {
            QString s;
            for (int r = 0; r < w->gridModel()->rowCount(); ++r)
                s += w->gridModel()->index(r, 0).data().toString();
            return s;
        };
        QCOMPARE(names(), QStringLiteral("BCA"));
        const QString expected[] = {"ABC", "CBA", "ABC"};
        const Qt::SortOrder orders[] = {Qt::AscendingOrder, Qt::DescendingOrder, Qt::AscendingOrder};
        for (int i = 0; i < 3; ++i) {
            // Emitting the header's signal stands in for a mouse click, which would need a
            // laid-out, visible header.
            emit header->sectionClicked(0);
            QCOMPARE(names(), expected[i]);
            QCOMPARE(header->sortIndicatorSection(), 0);
            QCOMPARE(header->sortIndicatorOrder(), orders[i]);
        }
        // C has speed 0.00 and falls under "Postój", while A and B at 5.00 are "Jazda", so C comes
        // last.
        emit header->sectionClicked(4); // GRUPA: "Jazda" before "Postój"
        QCOMPARE(names(), QStringLiteral("ABC"));
        QCOMPARE(header->sortIndicatorSection(), 4);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        // Coming from column 4, the first click gives ascending and the second descending. The new
        // snapshot with D must then arrive already sorted, as DCBA.
        emit header->sectionClicked(0);
        emit header->sectionClicked(0);
        rows->push_back(VehicleRow{});
        rows->back().NAZWA = "D";
        w->gridModel()->setSnapshot(rows);
        QCOMPARE(names(), QStringLiteral("DCBA"));
    }

    // Removes a vehicle through the grid's context menu, first refused and then accepted, and
    // follows the change from the grid to the saved file.
    void rowIsRemovedFromTheGridsMenuAfterAConfirmation() {
        std::vector<VehicleRow> rows(2);
        rows[0].NAZWA = "AAA1";
        rows[1].NAZWA = "BBB2";
        // Written before the window is built, because the table is loaded at start-up. Binary mode
        // keeps the line ends exactly as AktualneText made them.
        std::ofstream(m_dir / "Aktualne.txt", std::ios::binary) << aktualne::AktualneText(rows);
        auto w = makeWindow({});
        showAndSettle(*w);
        QCOMPARE(w->gridModel()->rowCount(), 2);
        auto* grid = child<QTableView>(w.get(), "DBGridEH1");
        // popUpAt takes a position inside the grid's viewport; the centre of the second row's
        // first cell picks BBB2.
        const QPoint onSecond = grid->visualRect(w->gridModel()->index(1, 0)).center();
        QVERIFY(!w->rowMenu()->popUpAt(QPoint(5, grid->viewport()->height() - 2))); // off the rows

        m_op.answers = {Answer::No};
        QMenu* menu = w->rowMenu()->popUpAt(onSecond);
        QVERIFY(menu);
        auto* remove = menu->findChild<QAction*>(QStringLiteral("actUsunPojazd"));
        QVERIFY(remove);
        QCOMPARE(remove->text(), QStringLiteral("Usuń pojazd z tabeli"));
        remove->trigger();
        QCOMPARE(m_op.questions.size(), 1);
        QVERIFY(m_op.questions[0].startsWith(QStringLiteral("Czy usunąć pojazd BBB2 z tabeli?")));
        // A removal reaches the grid through the event loop, so the test waits before concluding
        // that No removed nothing.
        QTest::qWait(100);
        QCOMPARE(w->gridModel()->rowCount(), 2);

        // The scripted No is spent, so this question gets the default answer and the removal goes
        // through.
        w->rowMenu()->popUpAt(onSecond)->findChild<QAction*>(QStringLiteral("actUsunPojazd"))->trigger();
        QTRY_COMPARE(w->gridModel()->rowCount(), 1);
        QCOMPARE(w->gridModel()->index(0, 0).data().toString(), QStringLiteral("AAA1"));
        // The grid shows the change as soon as it is made; the file holds it once its save is done.
        QTRY_VERIFY(ReadWholeFile(m_dir / "Aktualne.txt").find("BBB2") == std::string::npos);
        VehicleTable saved;
        ReadAktualneText(ReadWholeFile(m_dir / "Aktualne.txt"), saved);
        QCOMPARE(saved.size(), std::size_t(1));
        QVERIFY(saved.find("AAA1"));
        QVERIFY(m_op.messages.isEmpty() && m_op.errors.isEmpty());

        // A vehicle that is connected stays, and the operator is told why.
        w->rowMenu()->removalDone("AAA1", RowRemoval{RowRemoval::Outcome::Active, {}});
        QCOMPARE(m_op.messages.size(), 1);
        QVERIFY(m_op.messages[0].startsWith(QStringLiteral("Pojazd AAA1 jest teraz połączony z serwerem")));
        w->close();
    }

    // "Zakończ pracę" answered "Nie" leaves the server as it was: running, on the same port.
    void endOfWorkAnsweredNoKeepsTheServerRunning() {
        writeIni(anyPort());
        auto w = makeWindow({"start"});
        showAndSettle(*w);
        QTRY_VERIFY(w->listening());
        const auto port = w->listeningPort();
        m_op.answers = {Answer::No};
        // This button leads to the same closing question as the window's own close; the total of
        // two below shows that one press asks only once.
        QTest::mouseClick(child<QPushButton>(w.get(), "Button4"), Qt::LeftButton);
        QVERIFY(w->isVisible());
        QVERIFY(w->listening());
        QCOMPARE(w->listeningPort(), port);
        QCOMPARE(m_op.questions, QStringList{QStringLiteral("Czy napewno zamkąć program ?")});
        // Answered "Tak": one question, the server stopped, the window closed.
        m_op.answers = {Answer::Yes};
        QTest::mouseClick(child<QPushButton>(w.get(), "Button4"), Qt::LeftButton);
        QVERIFY(!w->isVisible());
        QVERIFY(!w->listening());
        QCOMPARE(m_op.questions.size(), 2);
    }

    // A refused close must change nothing: the window stays, the server keeps listening and no
    // settings are written.
    void closeAnsweredNoKeepsTheWindow() {
        writeIni(anyPort());
        auto w = makeWindow({"start"});
        showAndSettle(*w);
        QTRY_VERIFY(w->listening());
        m_op.answers = {Answer::No};
        QVERIFY(!w->close());
        QVERIFY(w->isVisible());
        QVERIFY(w->listening());
        QCOMPARE(m_op.questions.size(), 1);
        // The file was written with Port alone, and Kasowac is added only when settings are saved.
        // Getting the fallback "none" therefore proves that the refused close saved nothing.
        QCOMPARE(IniFile(m_dir / "serwer.ini").readString("Ustawienia", "Kasowac", "none"),
                 std::string("none"));
        m_op.answers = {Answer::None}; // a box ended without an answer closes too
        QVERIFY(w->close());
    }

    // Katalog is taken against the current folder, not the program's; one level is made; the
    // table is loaded from there; and the key stays in serwer.ini as it was.
    void dataFolderIsRelativeToTheCurrentFolderAndKeptAsWritten() {
        writeIni("Katalog=dane\r\nPort=4501\r\n");
        fs::create_directories(m_dir / "cwd");
        // Separates the current folder from the program's folder, so a "dane" made in the wrong
        // one is noticed.
        fs::current_path(m_dir / "cwd");
        {
            auto w = makeWindow({});
            QVERIFY(!w->endRequested());
            QCOMPARE(w->dataFolder(), fs::path("dane"));
            QVERIFY(fs::is_directory(m_dir / "cwd" / "dane"));
            QVERIFY(!fs::exists(m_dir / "dane"));
            w->close();
        }
        VehicleTable t;
        VehicleRow r;
        r.NAZWA = "WX1";
        t.post(r);
        // Saved between the two windows, so the second one has to find WX1 in the folder the first
        // one made.
        SaveCurrentTable(t, m_dir / "cwd" / "dane");
        auto w = makeWindow({});
        QCOMPARE(w->gridModel()->rowCount(), 1);
        w->close();
        const auto lines = IniFile(m_dir / "serwer.ini").lines();
        // Keys already in the file keep their place and value, and missing ones are appended, so
        // Port stays second here while it comes last in a file made from defaults.
        const std::vector<std::string> expected{"[Ustawienia]", "Katalog=dane", "Port=4501",
                                                "Odpytywac=0",  "Kasowac=1",    "Godzina=0"};
        QCOMPARE(lines, expected);
    }

    // Two levels are missing in "missing/data" and only one may be made, so start-up gives up. The
    // two lines left, section and Katalog, show that no defaults were added to the file.
    void dataFolderThatCannotBeMadeEndsTheProgramWritingNothing() {
        writeIni("Katalog=missing/data\r\n");
        auto w = makeWindow({});
        QVERIFY(w->endRequested());
        QCOMPARE(m_op.messages, QStringList{QStringLiteral(
                                    "Nie można było utworzyc katalogu dla danych : missing/data dalsza praca "
                                    "niemożliwa !")});
        // Destroyed before the file is read, so a write made on destruction would be caught too.
        w.reset();
        QCOMPARE(IniFile(m_dir / "serwer.ini").lines().size(), std::size_t(2));
    }

    // The limits go into the server as read (clamped), and what the server runs with is written back.
    void limitsReachTheServerAndAreWrittenBackClamped() {
        writeIni("MinPobieranieBs=0\r\nDownloadyNaAdres=7\r\nPamiecPobieranMB=1\r\nCzasNaPozycje=99999\r\n");
        auto w = makeWindow({});
        QVERIFY(w->close());
        const auto lines = IniFile(m_dir / "serwer.ini").lines();
        const std::vector<std::string> expected{
            "[Ustawienia]",        "MinPobieranieBs=1",  "DownloadyNaAdres=7",
            "PamiecPobieranMB=16", "CzasNaPozycje=1200", "Odpytywac=0",
            "Kasowac=1",           "Godzina=0",          "Port=4500"};
        QCOMPARE(lines, expected);
    }

    void unreadableSettingsEndTheProgramAndStayAsTheyAre() {
        // A folder under the file's name cannot be read as a file whatever rights the user has,
        // which changed permissions would not guarantee.
        fs::create_directory(m_dir / "serwer.ini"); // exists, but no file can be read from it
        auto w = makeWindow({QStringLiteral("start")});
        QVERIFY(w->endRequested());
        QCOMPARE(m_op.messages.size(), 1);
        QVERIFY(m_op.messages[0].startsWith(QStringLiteral("Nie można odczytać pliku serwer.ini: ")));
        w.reset();
        QVERIFY(fs::is_directory(m_dir / "serwer.ini"));
    }

    // What a crash left of the server's own writes goes at start-up; a second copy, which ends at once,
    // must not touch the temporary files of the first one's writes.
    void startUpRemovesLeftoversOfItsOwnWritesOnly() {
        writeIni("Katalog=" + (m_dir / "dane").string() + "\r\n");
        fs::create_directories(m_dir / "dane");
        const std::vector<fs::path> own = {m_dir / ".serwer.ini.kesta-tmp.a1B2c3",
                                           m_dir / "dane" / ".Aktualne.txt.kesta-tmp.a1B2c3",
                                           m_dir / "dane" / ".WX1234510_00_00.sve.kesta-tmp.a1B2c3"};
        // Has the same temporary ending, but config.ini is not among the files cleaned up here, so
        // the name in front of the ending decides.
        const fs::path foreign = m_dir / "dane" / ".config.ini.kesta-tmp.a1B2c3";
        for (const fs::path& f : own)
            std::ofstream(f) << "half";
        std::ofstream(foreign) << "half";
        auto first = makeWindow({});
        QVERIFY(!first->endRequested());
        for (const fs::path& f : own)
            QVERIFY2(!fs::exists(f), f.c_str());
        QVERIFY(fs::exists(foreign));

        // Recreates one of the removed names while the first window is alive, as a write in
        // progress would look.
        std::ofstream(own[1]) << "the first copy's write under way";
        QVERIFY(makeWindow({})->endRequested());
        QVERIFY(fs::exists(own[1]));
    }

    // A second window on the same data folder asks to end and stays silent. Once both are
    // destroyed a new one starts normally, so the claim on the folder is released with its window.
    void secondCopyEndsWithoutAMessage() {
        auto first = makeWindow({});
        auto second = makeWindow({});
        QVERIFY(!first->endRequested());
        QVERIFY(second->endRequested());
        QVERIFY(m_op.messages.isEmpty());
        QVERIFY(m_op.errors.isEmpty());
        second.reset();
        first.reset();
        QVERIFY(!makeWindow({})->endRequested());
    }
};

// The .moc include below has to stay: the Q_OBJECT class is defined in this .cpp, so its generated
// code can only compile where the class is visible.
KESTA_QTEST(ServerWindowTest)
} // namespace server_window_test
} // namespace
#include "server_window_test.moc"
