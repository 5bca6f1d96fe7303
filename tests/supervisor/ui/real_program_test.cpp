// The real Ringwarden as an office computer runs it: started unattended, ended by the system, a
// second copy started by another session, readers that finish after it has closed. Real processes,
// real readers, modems on pseudo-terminals (modemsim).
#include "Cp1250.h"
#include "IniFile.h"
#include "ReadHistory.h"
#include "TestPaths.h"
#include "supervisor_FakeOperator.h"
#include "supervisor_Fixture.h"
#include "tools_ModemSim.h"
#include "ufrmProblemy.h"
#include "ufrmRingwarden.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "QtTestRegistry.h"
#include <filesystem>
#include <memory>

namespace {
namespace real_program_test {

namespace fs = std::filesystem;

const std::string AllDays = "poniedzialek=T\r\nwtorek=T\r\nsroda=T\r\nczwartek=T\r\npiatek=T\r\nsobota=T\r\n"
                            "niedziela=T\r\naktualizowac=T\r\nstarttime=00:00:00\r\n";

void idle() {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
}

// Ringwarden as its own process, from a program folder of its own, with the reader beside it and a
// runtime folder of its own (as a copy started by another session has).
class RealRingwarden {
  public:
    RealRingwarden(const ProgramFolder& folder, const std::string& runtime) {
        fs::copy_file(fs::path(kestaBinaryDir()) / "supervisor/ui/Ringwarden", folder.path("Ringwarden"),
                      fs::copy_options::overwrite_existing);
        fs::copy_file(fs::path(kestaBinaryDir()) / "tools/online/online", folder.path("online"),
                      fs::copy_options::overwrite_existing);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(env);
        m_program = QString::fromStdString(folder.path("Ringwarden"));
    }
    ~RealRingwarden() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool start() {
        m_process.start(m_program, {});
        return m_process.waitForStarted(30000);
    }
    // Waits until standard output (or error) holds the text.
    bool saysOnOutput(const QString& text, int ms = 30000) {
        return says(m_out, QProcess::StandardOutput, text, ms);
    }
    bool saysOnError(const QString& text, int ms = 30000) {
        return says(m_err, QProcess::StandardError, text, ms);
    }
    QString output() {
        gather();
        return m_out;
    }
    QString errors() {
        gather();
        return m_err;
    }
    // SIGTERM, as a shutdown sends it; true when it ended by itself within the limit.
    bool terminate(int ms = 30000) {
        m_process.terminate();
        return endsWithin(ms);
    }
    bool endsWithin(int ms) {
        const bool ended = m_process.waitForFinished(ms);
        gather();
        return ended && m_process.exitStatus() == QProcess::NormalExit;
    }
    int exitCode() const { return m_process.exitCode(); }
    bool running() const { return m_process.state() == QProcess::Running; }

  private:
    void gather() {
        m_out += QString::fromUtf8(m_process.readAllStandardOutput());
        m_err += QString::fromUtf8(m_process.readAllStandardError());
    }
    bool says(QString& seen, QProcess::ProcessChannel, const QString& text, int ms) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            gather();
            if (seen.contains(text)) return true;
            if (timer.elapsed() > ms || m_process.state() == QProcess::NotRunning) return false;
            m_process.waitForReadyRead(100);
        }
    }

    QProcess m_process;
    QString m_program;
    QString m_out, m_err;
};

// Modems on pseudo-terminals, one per port COM1, COM2 ..., each linked into the program folder.
class Modems {
  public:
    Modems(const ProgramFolder& folder, int count, const std::vector<std::string>& numbers) {
        std::vector<std::string> args = {"--modems", std::to_string(count)};
        for (int i = 1; i <= count; ++i) {
            links.push_back(folder.path("ttyM" + std::to_string(i)));
            args.insert(args.end(), {"--link", links.back()});
        }
        for (const std::string& n : numbers)
            args.insert(args.end(), {"--number", n});
        process = std::make_unique<ModemSimProcess>(args);
        for (int i = 0; i < count; ++i)
            process->nextLine(); // the device names: the modems are up
        ProgramFolder::writeFile(folder.path("modem.drv"), "ATZ\r\n");
        driver = folder.path("modem.drv");
    }
    // [porty] and [urzadzenia] of Ringwarden.ini for these modems.
    std::string iniSections() const {
        std::string porty = "[porty]\r\n", urzadzenia = "[urzadzenia]\r\n";
        for (size_t i = 0; i < links.size(); ++i) {
            const std::string port = "COM" + std::to_string(i + 1);
            porty += port + "=" + driver + "\r\n";
            urzadzenia += port + "=" + links[i] + "\r\n";
        }
        return porty + urzadzenia;
    }
    // The calls modemsim reported so far (one line each).
    std::vector<std::string> calls(std::chrono::milliseconds wait = 200ms) {
        for (std::string line; !(line = process->nextLine(wait)).empty();)
            m_calls.push_back(line);
        return m_calls;
    }

    std::vector<std::string> links;
    std::string driver;
    std::unique_ptr<ModemSimProcess> process;

  private:
    std::vector<std::string> m_calls;
};

std::vector<std::string> oldPortLogs(const std::string& data) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(data)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("COM")) found.push_back(name);
    }
    return found;
}

// ---- an unattended start ----

class UnattendedStartTest : public QObject {
    Q_OBJECT

  private slots:
    // In the window: the problems stand in a window that waits for nobody, within the screen, and
    // polling runs meanwhile.
    void theProblemsStandInAPanelThatWaitsForNobody() {
        ProgramFolder pf;
        pf.writeIni("[database]\r\ninit=x\r\n[okresy]\r\nautostart=1\r\n");
        pf.vehicle("KR1", "[status]\r\nstan=xx\r\n");
        pf.vehicle("KR2", "[config]\r\n");
        FakeClock clock(DateTime::fromParts(2024, 5, 6, 7, 8, 9));
        FakeOperator op;
        RingwardenOptions options;
        options.programFolder = pf.root();
        options.clock = &clock;
        options.op = &op;
        TfrmRingwarden w(options);
        w.show();
        idle();
        QVERIFY(op.errors.isEmpty());
        QVERIFY(op.infoMessages.isEmpty());
        QVERIFY(w.core().Timer().isActive());
        auto* panel = w.findChild<TfrmProblemy*>(QStringLiteral("TfrmProblemy"));
        QVERIFY(panel);
        QTRY_VERIFY(panel->isVisible());
        QVERIFY(!panel->isModal());
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(panel->windowTitle(), QStringLiteral("Problemy przy uruchomieniu"));
        QVERIFY2(panel->text().contains(QStringLiteral("KR1: 'xx' is not a valid integer value")),
                 qPrintable(panel->text()));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(panel->frameGeometry().height() <= screen.height());
        QVERIFY(panel->frameGeometry().width() <= screen.width());
        QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("btnZamknij")), Qt::LeftButton);
        QTRY_VERIFY(!w.findChild<TfrmProblemy*>(QStringLiteral("TfrmProblemy")));
        w.closeWithoutQuestion();
    }

    // After a power cut the office computer starts Ringwarden by itself: a damaged vehicle does not
    // hold up the others, which are dialled and read; the problem is on standard error.
    void aDamagedVehicleDoesNotStopThePollingOfTheOthers() {
        ProgramFolder pf;
        Modems modems(pf, 1, {"600100202=device,registration=KR2,pages=3"});
        pf.writeIni("[database]\r\ninit=x\r\n[okresy]\r\nautostart=1\r\ncykl_milisekundy=1000\r\n" +
                    modems.iniSections());
        pf.vehicle("KR1", "[config]\r\ntelefon=600100201\r\n" + AllDays + "[status]\r\nstan=xx\r\n");
        pf.vehicle("KR2", "[config]\r\ntelefon=600100202\r\n" + AllDays);
        RealRingwarden ringwarden(pf, pf.path("runtime"));
        QVERIFY(ringwarden.start());
        QVERIFY2(ringwarden.saysOnError(QStringLiteral("KR1: 'xx' is not a valid integer value")),
                 qPrintable(ringwarden.errors()));
        QVERIFY2(ringwarden.saysOnOutput(QStringLiteral("KR2: Zielone światło"), 60000),
                 qPrintable(ringwarden.output()));
        QVERIFY(ringwarden.terminate());
        QCOMPARE(IniFile(pf.data() + "/KR2/config.ini").readString("status", "stan", ""), std::string("0"));
        QCOMPARE(ReadHistoryFile(HistoryFilePath(pf.data(), "KR2")).entries.size(), size_t(1));
    }

    // A shutdown while a start-up box waits for a click: the box goes and the program ends, with
    // every vehicle's state saved.
    void aSignalEndsTheProgramWhileAStartUpBoxIsOpen() {
        ProgramFolder pf;
        pf.writeIni("[database]\r\ninit=x\r\n");
        pf.vehicle("KR1", "[status]\r\nstan=xx\r\n");
        pf.vehicle("KR2", "[config]\r\n");
        RealRingwarden ringwarden(pf, pf.path("runtime"));
        QVERIFY(ringwarden.start());
        // The damaged file is kept aside right before the box that tells it opens.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(fs::directory_iterator(pf.data() + "/KR1"), fs::directory_iterator(),
                        [](const fs::directory_entry& e) { return e.path().extension() == ".bad"; }),
            30000);
        QTest::qWait(1000);
        QVERIFY2(ringwarden.terminate(20000), "the box held the end up");
        QCOMPARE(IniFile(pf.data() + "/KR2/config.ini").readString("status", "stan", ""), std::string("-1"));
    }
};

// ---- a second copy on one data folder ----

class SecondCopyTest : public QObject {
    Q_OBJECT

  private slots:
    // Started by another session (cron, ssh, a service: another runtime folder) on the same data
    // folder, the second copy ends with the single-instance message and leaves the first's files.
    void aSecondCopyOnTheSameDataFolderEnds() {
        ProgramFolder first;
        first.writeIni("[database]\r\ninit=x\r\n[okresy]\r\nautostart=1\r\n[porty]\r\nCOM1=/opt/a.drv\r\n"
                       "[urzadzenia]\r\nCOM1=/dev/nie-ma\r\n");
        first.vehicle("KR1", "[config]\r\n");
        RealRingwarden one(first, first.path("runtime"));
        QVERIFY(one.start());
        QVERIFY2(one.saysOnOutput(QStringLiteral("KR1:")), qPrintable(one.output()));
        const std::vector<std::string> logs = oldPortLogs(first.data());
        QCOMPARE(logs.size(), size_t(1));

        ProgramFolder second;
        for (const char* okresy : {"[okresy]\r\nautostart=1\r\n", ""}) {
            second.writeIni("[database]\r\ninit=x\r\n[online]\r\ndestfolder=" + first.data() +
                                "\r\n[porty]\r\nCOM1=/opt/a.drv\r\n" + okresy,
                            false);
            RealRingwarden two(second, second.path("runtime"));
            QVERIFY(two.start());
            if (*okresy) {
                // Unattended: said on standard error, no box waits.
                QVERIFY2(two.endsWithin(20000), qPrintable(two.errors()));
                QCOMPARE(two.exitCode(), 0);
            } else {
                // The box waits for a click; a shutdown ends it.
                QTest::qWait(2000);
                QVERIFY(two.running());
                QVERIFY(two.terminate(20000));
            }
            QVERIFY2(
                two.errors().contains(QStringLiteral("W pamięci jest już uruchomiona jedna kopia programu.")),
                qPrintable(two.errors()));
            QCOMPARE(oldPortLogs(first.data()), logs);
            QVERIFY(one.running());
        }
        QVERIFY(one.terminate());
    }
};

// ---- readers that finish after the close ----

class ReadsAfterCloseTest : public QObject {
    Q_OBJECT

  private slots:
    // Ended half a second after two readers started, Ringwarden saves and ends; the readers go on,
    // store their archives and write their lines. The next start takes the lines in: both vehicles
    // are green and not dialled again, and each history holds its read, found at start-up.
    void readsThatEndAfterTheCloseReachTheNextStart() {
        ProgramFolder pf;
        Modems modems(
            pf, 2,
            {"600100201=device,registration=KR1,pages=4", "600100202=device,registration=KR2,pages=4"});
        const std::string ini = "[database]\r\ninit=x\r\n[okresy]\r\nautostart=1\r\n" + modems.iniSections();
        pf.writeIni(ini);
        pf.vehicle("KR1", "[config]\r\ntelefon=600100201\r\n" + AllDays);
        pf.vehicle("KR2", "[config]\r\ntelefon=600100202\r\n" + AllDays);
        {
            RealRingwarden ringwarden(pf, pf.path("runtime"));
            QVERIFY(ringwarden.start());
            QVERIFY2(ringwarden.saysOnOutput(QStringLiteral("\"KR1\"")), qPrintable(ringwarden.output()));
            QVERIFY2(ringwarden.saysOnOutput(QStringLiteral("\"KR2\"")), qPrintable(ringwarden.output()));
            QTest::qWait(500);
            QVERIFY(ringwarden.terminate());
        }
        QCOMPARE(ReadHistoryFile(HistoryFilePath(pf.data(), "KR1")).entries.size(), size_t(0));
        // The readers end by themselves and write their lines into the closed run's port logs.
        const auto linesIn = [&] {
            int lines = 0;
            for (const std::string& name : oldPortLogs(pf.data()))
                lines += ReadWholeFile(pf.data() + "/" + name).find("\t1\r\n") != std::string::npos;
            return lines;
        };
        QTRY_COMPARE_WITH_TIMEOUT(linesIn(), 2, 60000);
        QCOMPARE(int(modems.calls(1s).size()), 2);

        RealRingwarden again(pf, pf.path("runtime"));
        QVERIFY(again.start());
        QVERIFY2(again.saysOnOutput(QStringLiteral("KR1: Zielone światło")), qPrintable(again.output()));
        QVERIFY2(again.saysOnOutput(QStringLiteral("KR2: Zielone światło")), qPrintable(again.output()));
        QTest::qWait(1500);
        QVERIFY2(!again.output().contains(QStringLiteral("online")), qPrintable(again.output()));
        QVERIFY(again.terminate());
        QCOMPARE(int(modems.calls().size()), 2);
        for (const char* name : {"KR1", "KR2"}) {
            const HistoryRead read = ReadHistoryFile(HistoryFilePath(pf.data(), name));
            QCOMPARE(read.entries.size(), size_t(1));
            QCOMPARE(read.entries[0].code, 1);
            QVERIFY(read.entries[0].foundAtStartUp);
            const IniFile config(pf.data() + "/" + name + "/config.ini");
            QCOMPARE(config.readString("status", "stan", ""), std::string("0"));
            QVERIFY(!config.readString("status", "ostakt", "").starts_with("1899"));
        }
    }
};

KESTA_QTEST(UnattendedStartTest)
KESTA_QTEST(SecondCopyTest)
KESTA_QTEST(ReadsAfterCloseTest)
} // namespace real_program_test
} // namespace
#include "real_program_test.moc"
