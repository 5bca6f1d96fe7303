/*
 * Produces the fleet report through the window's button and through the --raport switch, and reads
 * the CSV and PDF files back to check them. Before each test, init makes a new program folder, a
 * clock standing at Now and a fake operator; the test then writes the ini file, lets makeFleet
 * fill the folder with vehicles and read histories, and only after that opens the window or starts
 * the program. The command line test runs the built program as separate processes, which the fake
 * clock does not reach, so it checks names and counts but no ages. Reading the PDF needs the
 * pdftotext tool on the machine.
 */
#include "Cp1250.h"
#include "FleetReportFiles.h"
#include "ReadHistory.h"
#include "TestPaths.h"
#include "supervisor_FakeOperator.h"
#include "supervisor_Fixture.h"
#include "ufrmRingwarden.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "QtTestRegistry.h"
#include <filesystem>
#include <map>

namespace {
namespace fleet_report_test {

namespace fs = std::filesystem;

// The vehicle dates in makeFleet and the ages expected in the report are worked out from this
// moment; changing it means changing them too.
const DateTime Now = DateTime::fromParts(2024, 5, 20, 9, 30);

// Runs the event loop for 20 ms, so that events and short timers started by showing the window are
// handled before the test goes on.
void idle() {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
}

// Writes through the program's own HistoryLineText and AppendHistoryLine, so the test keeps no
// second copy of the line format. Port, counter and duration are filled in only for source 'M'.
void appendLine(const std::string& file, const DateTime& time, int code, char source = 'M') {
    ReadAttempt a;
    a.time = time;
    a.code = code;
    a.source = source;
    if (source == 'M') {
        a.port = "COM1";
        a.counter = 1;
        a.durationSeconds = 60;
    }
    AppendHistoryLine(file, HistoryLineText(a));
}

// The text pdftotext reads out of the file, in page order.
QString pdfText(const QString& pdf) {
    QProcess p;
    // -layout keeps the columns of a table row side by side, and the final "-" sends the text to
    // standard output.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // A failure comes back as text and not as an error; it holds no vehicle names, so the callers'
    // checks fail on it.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QStringLiteral("pdftotext failed: ") + p.errorString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

std::vector<QStringList> readCsv(const QString& path) {
    QFile file(path);
    // A file that cannot be opened gives no rows, which the callers notice by the row count.
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    std::vector<QStringList> rows;
    // The file ends its lines with \r\n, so the empty piece after the last one is skipped. Empty
    // fields within a row are kept, which the check for 13 columns relies on. Quotes are not
    // interpreted: a semicolon inside a field would split it.
    for (const QString& line : FromCp1250(std::string_view(bytes.constData(), size_t(bytes.size())))
                                   .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        rows.push_back(line.split(QLatin1Char(';')));
    return rows;
}

// How often each vehicle's name stands as a word of the text.
int wordCount(const QString& text, const QString& word) {
    // The word goes into the pattern unescaped, so it may only hold characters without a special
    // meaning there, as the KR names do.
    return int(text.count(QRegularExpression(QStringLiteral("\\b%1\\b").arg(word))));
}

// A fleet of 130 vehicles KR001 .. KR130 over three pages of the PDF: every tenth never read well
// (overdue), every seventh read nine days ago (overdue), KR001 busy for a week, KR002 over GPRS.
class FleetReportTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ProgramFolder> pf;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<FakeOperator> op;
    int expectedOverdue = 0;

    // Padding to three digits, 7 giving KR007, makes the order by name the same as the order by
    // number, which the row checks rely on.
    static QString name(int i) { return QStringLiteral("KR%1").arg(i, 3, 10, QLatin1Char('0')); }

    void makeFleet(int count) {
        expectedOverdue = 0;
        for (int i = 1; i <= count; ++i) {
            std::string ostakt;
            // The test for ten comes first, so KR070, divisible by both, counts once and as never
            // read. For 130 vehicles that makes 13 + 18 - 1 = 30 overdue.
            if (i % 10 == 0) {
                ++expectedOverdue;
            } else if (i % 7 == 0) {
                ostakt = "2024-05-11 10:00:00";
                ++expectedOverdue;
            } else {
                ostakt = "2024-05-19 10:00:00";
            }
            pf->vehicle(name(i).toStdString(),
                        "[config]\r\ntelefon=1\r\n[status]\r\nostakt=" + ostakt + "\r\n");
        }
        const std::string kr1 = HistoryFilePath(pf->data(), "KR001");
        // Seven busy calls at 08:00, from 14 to 20 May, the last one still before Now at 09:30.
        for (int d = 6; d >= 0; --d)
            appendLine(kr1, Now.date().addDays(-d).addSeconds(8 * 3600), -8);
        // This one falls on 30 April: outside the last week but within 30 days, so the two periods
        // must give 7 and 8. It is the oldest attempt yet the last line of the file, so counting
        // must not rely on the lines being in time order.
        appendLine(kr1, Now.date().addDays(-20).addSeconds(8 * 3600), -10);
        const std::string kr2 = HistoryFilePath(pf->data(), "KR002");
        // A good read at 03:00 today, newer than the ostakt of the day before, so the report has
        // to take the time and source of the last read from the history.
        appendLine(kr2, Now.date().addSeconds(3 * 3600), 1, 'G');
    }

    std::unique_ptr<TfrmRingwarden> open() {
        RingwardenOptions options;
        options.programFolder = pf->root();
        // The options hold bare pointers to objects the fixture owns. The window must be gone
        // before init replaces them, which holds as long as each test keeps it in a local
        // variable.
        options.clock = clock.get();
        options.op = op.get();
        auto w = std::make_unique<TfrmRingwarden>(options);
        w->show();
        idle();
        return w;
    }

  private slots:
    void init() {
        pf = std::make_unique<ProgramFolder>();
        clock = std::make_unique<FakeClock>(Now);
        op = std::make_unique<FakeOperator>();
    }

    void reportButtonWritesEveryVehicleAsCsvAndAsPdf() {
        pf->writeIni("[database]\r\ninit=x\r\n");
        makeFleet(130);
        auto w = open();
        auto* button = w->findChild<QPushButton*>(QStringLiteral("btnRaport"));
        QCOMPARE(button->text(), QStringLiteral("Raport floty"));

        const QString csv = QString::fromStdString(pf->path("raport.csv"));
        // The answer has to be queued before the click, because the click asks for the file name.
        // The extension of that name selects the format.
        op->saveFileAnswers.push_back(csv);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(op->infoMessages, QStringList{QStringLiteral("Raport zapisano w pliku:\r\n") + csv});
        const std::vector<QStringList> rows = readCsv(csv);
        QCOMPARE(int(rows.size()), 131);
        QCOMPARE(rows[0].size(), 13);
        QCOMPARE(rows[0][0], QStringLiteral("Auto"));
        QCOMPARE(rows[0][9], QStringLiteral("Najczęstszy błąd 30 dni"));
        int overdue = 0;
        for (int i = 1; i <= 130; ++i) {
            const QStringList& r = rows[size_t(i)];
            QCOMPARE(r.size(), 13);
            QCOMPARE(r[0], name(i));
            overdue += r[4] == QStringLiteral("tak");
            // Days are counted by calendar date: from 19 May 10:00 to Now is only 23.5 hours but
            // gives 1, and 11 May gives 9. A vehicle never read has an empty field.
            const QString days = i % 10 == 0  ? QString()
                                 : i % 7 == 0 ? QStringLiteral("9")
                                              : QStringLiteral("1");
            // KR001 and KR002 have histories of their own, and their whole rows are compared
            // below.
            if (i > 2) QCOMPARE(r[3], days);
        }
        QCOMPARE(overdue, expectedOverdue);
        QCOMPARE(rows[1], (QStringList{"KR001", "2024-05-19 10:00:00", "M", "1", "nie", "7", "7", "8", "8",
                                       "Numer zajęty", "-8", "7", "0"}));
        QCOMPARE(rows[2], (QStringList{"KR002", "2024-05-20 03:00:00", "G", "0", "nie", "1", "0", "1", "0",
                                       "", "", "", "0"}));

        const QString pdf = QString::fromStdString(pf->path("raport.pdf"));
        op->saveFileAnswers.push_back(pdf);
        QTest::mouseClick(button, Qt::LeftButton);
        const QString text = pdfText(pdf);
        // Exactly one occurrence each: a vehicle lost at a page break and one printed twice both
        // fail.
        for (int i = 1; i <= 130; ++i)
            QVERIFY2(wordCount(text, name(i)) == 1, qPrintable(name(i)));
        QVERIFY(text.contains(QStringLiteral("Pojazdów: 130, zaległych: %1.").arg(expectedOverdue)));
        QVERIFY(text.contains(QStringLiteral("Strona 3 z 3")));
        QVERIFY(!text.contains(QStringLiteral("Strona 4")));
        // "tak" must stand once for each overdue vehicle, so the word may not appear anywhere else
        // in the PDF.
        QCOMPARE(int(text.count(QRegularExpression(QStringLiteral("\\btak\\b")))), expectedOverdue);
        QVERIFY(text.contains(QStringLiteral("-8 Numer zajęty (7×)")));
        QVERIFY(op->errors.isEmpty());
    }

    void cancelledOrWrongFileWritesNothing() {
        pf->writeIni("[database]\r\ninit=x\r\n");
        makeFleet(3);
        auto w = open();
        auto* button = w->findChild<QPushButton*>(QStringLiteral("btnRaport"));
        QTest::mouseClick(button, Qt::LeftButton); // the file dialog cancelled
        // The recorded caption proves that the file dialog was asked for, and that the missing
        // file comes from the cancelled answer.
        QCOMPARE(op->saveFileCaptions, QStringList{QStringLiteral("Raport floty")});
        op->saveFileAnswers.push_back(QString::fromStdString(pf->path("raport.txt")));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(op->errors.size(), 1);
        QVERIFY(op->errors[0].startsWith(QStringLiteral("Nie zapisano raportu: ")));
        QVERIFY(op->infoMessages.isEmpty());
        QVERIFY(!fs::exists(pf->path("raport.txt")));
    }

    // The switch runs beside a working Ringwarden in the same folder, sharing its runtime folder (where
    // the single-instance lock lies), with no display and no platform chosen for it.
    void commandLineReportBesideARunningRingwarden() {
        const fs::path folder = pf->root();
        // The program is copied next to the Ringwarden.ini of the test folder, so the test works
        // on this folder and needs the program to be built beforehand.
        fs::copy_file(fs::path(kestaBinaryDir()) / "supervisor/ui/Ringwarden", folder / "Ringwarden");
        pf->writeIni(
            "[database]\r\ninit=x\r\n[porty]\r\nCOM1=/opt/a.drv\r\n[urzadzenia]\r\nCOM1=/dev/null-port\r\n");
        makeFleet(12);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(pf->root()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess running;
        running.setProcessEnvironment(env);
        running.start(QString::fromStdString((folder / "Ringwarden").string()), {});
        QVERIFY(running.waitForStarted(30000));
        // Finds the log of port COM1 in the data folder, or gives an empty path while there is
        // none yet.
        const auto portLog = [&] {
            for (const auto& e : fs::directory_iterator(pf->data()))
                if (e.path().filename().string().starts_with("COM1_")) return e.path();
            return fs::path();
        };
        // The log's appearance is the sign that the first program is at work; starting a report
        // earlier would not test the two side by side.
        QTRY_VERIFY_WITH_TIMEOUT(!portLog().empty(), 30000);
        const fs::path log = portLog();
        const std::string configBefore = ReadWholeFile(pf->data() + "/KR001/config.ini");

        // The first process already has its own environment, so these changes affect only the
        // report runs.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Runs one report and gives its exit code; -1 means it did not finish in time and -2 that
        // it crashed, values apart from the 0, 1 and 2 expected below. Both output streams are
        // joined, so a message may come on either.
        const auto report = [&](const QString& file, QByteArray* out = nullptr) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.setWorkingDirectory(QString::fromStdString(pf->root()));
            p.start(QString::fromStdString((folder / "Ringwarden").string()),
                    {QStringLiteral("--raport"), file});
            if (!p.waitForFinished(60000)) return -1;
            if (out) *out = p.readAllStandardOutput() + p.readAllStandardError();
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        };
        QByteArray out;
        // The relative name is resolved against the working directory set above, so the file is
        // looked for in the program folder.
        QCOMPARE(report(QStringLiteral("raport.pdf"), &out), 0);
        QVERIFY2(out.contains("Raport zapisano: raport.pdf (aut: 12"), out.constData());
        const QString text = pdfText(QString::fromStdString(pf->path("raport.pdf")));
        for (int i = 1; i <= 12; ++i)
            QVERIFY2(wordCount(text, name(i)) == 1, qPrintable(name(i) + text));
        QCOMPARE(report(QStringLiteral("raport.csv")), 0);
        // The header and twelve vehicles.
        QCOMPARE(int(readCsv(QString::fromStdString(pf->path("raport.csv"))).size()), 13);
        QCOMPARE(report(QStringLiteral("raport.odt"), &out), 2);
        QVERIFY(!fs::exists(pf->path("raport.odt")));

        QCOMPARE(running.state(), QProcess::Running);
        QVERIFY2(fs::exists(log), "the running program's port log is left alone");
        QCOMPARE(ReadWholeFile(pf->data() + "/KR001/config.ini"), configBefore);
        running.terminate();
        QVERIFY(running.waitForFinished(30000));

        // Removed only after the first program has ended. raport.pdf still exists from the earlier
        // run, so the exit code and the message are checked here and not the file.
        fs::remove(folder / "Ringwarden.ini");
        QCOMPARE(report(QStringLiteral("raport.pdf"), &out), 1);
        QVERIFY2(out.contains("Brak pliku konfiguracyjnego!"), out.constData());
    }
};

KESTA_QTEST(FleetReportTest)
} // namespace fleet_report_test
} // namespace
#include "fleet_report_test.moc"
