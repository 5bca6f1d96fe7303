/*
 * Writes the fleet report as CSV and as PDF in three ways: by the button of the main window, by
 * RunFleetReportCommand() and by the program itself started with --raport. The files are read back
 * with independent tools (pdftotext, Python's csv module) beside a small reader here, so both
 * programs have to be installed. makeFleet() lays out vehicles whose figures follow from their
 * number, and the tests work out the same figures again to compare. The clock is fixed at Now in
 * the tests that run inside this process.
 */
#include "Cp1250.h"
#include "FleetReportFiles.h"
#include "ReadHistory.h"
#include "ReaderResultCodes.h"
#include "ReportCommand.h"
#include "TestPaths.h"
#include "supervisor_FakeOperator.h"
#include "supervisor_Fixture.h"
#include "ufrmRingwarden.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTest>
#include <QTimer>

#include "QtTestRegistry.h"
#include <filesystem>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace {
namespace fleet_report_test {

namespace fs = std::filesystem;

// The dates written out in makeFleet() are counted from this day: 19 May is one day back, 11 May
// nine. Moving it means moving them.
const DateTime Now = DateTime::fromParts(2024, 5, 20, 9, 30);

// Lets the window finish the work it has queued for the event loop before a test uses it.
void idle() {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
}

// Adds one read attempt to a vehicle's history, through the program's own formatting, so the lines
// have its real form. The port, counter and duration are filled in for source 'M' alone; a 'G'
// line goes without them.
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
    // The last "-" sends the text to standard output, and -layout keeps the cells of a row side by
    // side on one line. A failure comes back as the text itself, so the check that searches it
    // fails and can print the reason.
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QStringLiteral("pdftotext failed: ") + p.errorString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Gives the cells of each line, or no rows at all when the file cannot be read, lacks the byte
// order mark or is not valid UTF-8; a check on the number of rows then fails. It splits at each
// semicolon and knows nothing of quotes, so it suits cells that contain neither.
std::vector<QStringList> readCsv(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    // UTF-8 behind its byte order mark, or nothing.
    if (!bytes.startsWith("\xEF\xBB\xBF")) return {};
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes.mid(3));
    if (utf8.hasError()) return {};
    std::vector<QStringList> rows;
    for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        rows.push_back(line.split(QLatin1Char(';')));
    return rows;
}

// The text of one column of a PDF's pages (x and width in points), without its blanks: what a
// reader sees there, however the lines wrap.
QString pdfColumn(const QString& pdf, int x, int width) {
    // Crops the pages to one upright strip. At pdftotext's default of 72 dots per inch its units
    // are points.
    QProcess p;
    p.start(QStringLiteral("pdftotext"),
            {QStringLiteral("-x"), QString::number(x), QStringLiteral("-y"), QStringLiteral("0"),
             QStringLiteral("-W"), QString::number(width), QStringLiteral("-H"), QStringLiteral("842"), pdf,
             QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QStringLiteral("pdftotext failed: ") + p.errorString();
    // A name that wraps in its cell comes out in pieces; with all white space gone they join
    // again. What is searched for must therefore have its blanks removed too.
    return QString::fromUtf8(p.readAllStandardOutput()).remove(QRegularExpression(QStringLiteral("\\s")));
}

// The first column of a CSV file as Python's csv module reads it (UTF-8 behind a byte order mark).
QStringList pythonFirstColumn(const QString& csv) {
    // Python's reader undoes the quoting that readCsv() ignores, and utf-8-sig drops the byte
    // order mark. The cells are written as UTF-8 bytes, so the locale of the machine has no say.
    QProcess p;
    p.start(QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import csv, sys\n"
                            "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                            "    for row in csv.reader(f, delimiter=';'):\n"
                            "        sys.stdout.buffer.write((row[0] + '\\n').encode('utf-8'))\n"),
             csv});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {QStringLiteral("python3 failed: ") + QString::fromUtf8(p.readAllStandardError())};
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// How often each vehicle's name stands as a word of the text.
int wordCount(const QString& text, const QString& word) {
    // The word goes into the pattern as it is, so it may hold letters and digits only. The
    // boundaries keep a name from being counted inside a longer one.
    return int(text.count(QRegularExpression(QStringLiteral("\\b%1\\b").arg(word))));
}

// A fleet of 130 vehicles KR001 .. KR130 over three pages of the PDF: every tenth never read well
// (overdue), every seventh read nine days ago (overdue), KR001 busy for a week, KR002 over GPRS.
class FleetReportTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ProgramFolder> pf;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<FakeOperator> op;
    // Set by makeFleet() while it writes the vehicles, so the tests need no count of their own.
    int expectedOverdue = 0;

    // Padded to three digits, 7 becomes KR007, so the order by name is the order by number and row
    // i of the report is vehicle i.
    static QString name(int i) { return QStringLiteral("KR%1").arg(i, 3, 10, QLatin1Char('0')); }

    // Writes the vehicles and then the histories of the first two, so it needs a count of at least
    // 2. For 130 vehicles 13 were never read and 17 were read nine days ago, which makes 30
    // overdue.
    void makeFleet(int count) {
        expectedOverdue = 0;
        for (int i = 1; i <= count; ++i) {
            std::string ostakt;
            // Tested before the sevens, so KR070, which divides by both, is a vehicle never read
            // and is counted once.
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
        // Seven busy signals, at 8:00 on each day from 14 to 20 May.
        for (int d = 6; d >= 0; --d)
            appendLine(kr1, Now.date().addDays(-d).addSeconds(8 * 3600), -8);
        // Twenty days back: outside the last week but within 30 days, so the two periods must give
        // different counts, 7 and 8. It has another code, so -8 stays the most frequent. It is
        // added after newer lines, so the file is not in order of time.
        appendLine(kr1, Now.date().addDays(-20).addSeconds(8 * 3600), -10);
        const std::string kr2 = HistoryFilePath(pf->data(), "KR002");
        // A good read at 3:00 on the day of the report, later than the 19 May in the vehicle's own
        // status.
        appendLine(kr2, Now.date().addSeconds(3 * 3600), 1, 'G');
    }

    std::unique_ptr<TfrmRingwarden> open() {
        RingwardenOptions options;
        options.programFolder = pf->root();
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
        // The next file dialog takes its answer from this list. The ending of the name decides
        // between CSV and PDF.
        op->saveFileAnswers.push_back(csv);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(op->infoMessages, QStringList{QStringLiteral("Raport zapisano w pliku:\r\n") + csv});
        const std::vector<QStringList> rows = readCsv(csv);
        // The heading and 130 vehicles.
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
            // Days since the last good read: blank for a vehicle never read, otherwise 9 or 1. The
            // first two vehicles are left out here because their rows are compared whole below.
            const QString days = i % 10 == 0  ? QString()
                                 : i % 7 == 0 ? QStringLiteral("9")
                                              : QStringLiteral("1");
            if (i > 2) QCOMPARE(r[3], days);
        }
        QCOMPARE(overdue, expectedOverdue);
        // Seven attempts and seven failures in a week, eight and eight in 30 days, then the most
        // frequent failure with its code and count. The failed attempts of 20 May do not move the
        // last good read, which stays at 19 May.
        QCOMPARE(rows[1], (QStringList{"KR001", "2024-05-19 10:00:00", "M", "1", "nie", "7", "7", "8", "8",
                                       "Numer zajęty", "-8", "7", "0"}));
        // The good read in the history is newer than the status, so its time and its source G
        // stand here, and the days are 0.
        QCOMPARE(rows[2], (QStringList{"KR002", "2024-05-20 03:00:00", "G", "0", "nie", "1", "0", "1", "0",
                                       "", "", "", "0"}));

        const QString pdf = QString::fromStdString(pf->path("raport.pdf"));
        op->saveFileAnswers.push_back(pdf);
        QTest::mouseClick(button, Qt::LeftButton);
        const QString text = pdfText(pdf);
        for (int i = 1; i <= 130; ++i)
            QVERIFY2(wordCount(text, name(i)) == 1, qPrintable(name(i)));
        QVERIFY(text.contains(QStringLiteral("Pojazdów: 130, zaległych: %1.").arg(expectedOverdue)));
        QVERIFY(text.contains(QStringLiteral("Strona 3 z 3")));
        QVERIFY(!text.contains(QStringLiteral("Strona 4")));
        // The word "tak" stands in the overdue column, so counting it over the pages must give the
        // same number as the summary line.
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
        QCOMPARE(op->saveFileCaptions, QStringList{QStringLiteral("Raport floty")});
        op->saveFileAnswers.push_back(QString::fromStdString(pf->path("raport.txt")));
        QTest::mouseClick(button, Qt::LeftButton);
        // The ending .txt is neither of the two formats, so the report is refused with an error.
        // The cancelled dialog before it must leave no error, which the count of one covers.
        QCOMPARE(op->errors.size(), 1);
        QVERIFY(op->errors[0].startsWith(QStringLiteral("Nie zapisano raportu: ")));
        QVERIFY(op->infoMessages.isEmpty());
        QVERIFY(!fs::exists(pf->path("raport.txt")));
    }

    // Folder names as they come: long ones that begin alike, one a spreadsheet would run, one with a
    // byte Windows-1250 leaves undefined, one written in UTF-8 by hand. Each stands in both files as
    // the same text, whole; a long failure keeps its count.
    void namesStandWholeAndInertInBothFiles() {
        pf->writeIni("[database]\r\ninit=x\r\n");
        const std::string warszawa = ToCp1250(QStringLiteral("Bus chłodnia Warszawa 01"));
        const std::string krakow = ToCp1250(QStringLiteral("Bus chłodnia Kraków 02"));
        // The names are bytes in Windows-1250. The last is the UTF-8 form of a Polish letter, C5
        // 81: read as Windows-1250, C5 is a letter of its own and 81 is undefined.
        for (const std::string& name :
             {warszawa, krakow, std::string("=1+2"), std::string("AB\x98"), std::string("ZA\xC5\x81")})
            pf->vehicle(name, "[config]\r\ntelefon=1\r\n[status]\r\nostakt=2024-05-19 10:00:00\r\n");
        // Three failures with the same code, one, two and three hours before the report, which
        // gives the count (3×) looked for below.
        for (int i = 0; i < 3; ++i)
            appendLine(HistoryFilePath(pf->data(), warszawa), Now.addSeconds(-3600 * (i + 1)),
                       int(readercodes::ResultCode::PageStaysBad));
        // The same five names as they must be read. A byte with no character in Windows-1250 is
        // written out as a backslash, x and two hex digits, so "AB" and byte 98 become six visible
        // characters.
        const QStringList names = {QStringLiteral("Bus chłodnia Warszawa 01"),
                                   QStringLiteral("Bus chłodnia Kraków 02"), QStringLiteral("=1+2"),
                                   QStringLiteral("AB\\x98"), QStringLiteral("ZAĹ\\x81")};
        // Gives an empty text on success and the error output otherwise, so a failing comparison
        // prints the reason.
        const auto write = [&](const char* file) {
            std::ostringstream out, err;
            const int status = RunFleetReportCommand(pf->root(), pf->path(file), *clock, out, err);
            return status == 0 ? QString() : QString::fromStdString(err.str());
        };

        QCOMPARE(write("raport.csv"), QString());
        QStringList csvNames = pythonFirstColumn(QString::fromStdString(pf->path("raport.csv")));
        QCOMPARE(csvNames.value(0), QStringLiteral("Auto"));
        csvNames.removeFirst();
        for (const QString& name : names) {
            // A name beginning with = gets an apostrophe before it in the CSV, so that a
            // spreadsheet takes it as text and does not calculate 3.
            const QString cell = name.startsWith(QLatin1Char('=')) ? QLatin1Char('\'') + name : name;
            QVERIFY2(csvNames.contains(cell), qPrintable(name + " not in " + csvNames.join(" | ")));
        }
        // With each name found above, equal counts mean there are no further rows.
        QCOMPARE(int(csvNames.size()), int(names.size()));

        QCOMPARE(write("raport.pdf"), QString());
        const QString pdf = QString::fromStdString(pf->path("raport.pdf"));
        const QString nameColumn = pdfColumn(pdf, 36, 58);
        // Taken by value because remove() changes the string; the blanks go to match the text of
        // the column.
        for (QString name : names)
            QVERIFY2(nameColumn.contains(name.remove(QLatin1Char(' '))),
                     qPrintable(name + " not in " + nameColumn));
        const QString failures = pdfColumn(pdf, 402, 157);
        // Built from the program's own meaning for the code, so the test asks that the whole text
        // and the count are there, whatever the wording. The last call removes the blanks from the
        // finished text, not from one part.
        const QString failure =
            QStringLiteral("%1 %2 (3×)")
                .arg(int(readercodes::ResultCode::PageStaysBad))
                .arg(QString::fromStdString(AttemptMeaning(int(readercodes::ResultCode::PageStaysBad))))
                .remove(QLatin1Char(' '));
        QVERIFY2(failures.contains(failure), qPrintable(failures));
    }

    // FILE is the name the report gets: a link there is replaced and what it points to kept; a folder
    // or a FIFO there is refused with the reason and status 1.
    void commandLineReportGoesUnderTheNameGiven() {
        const fs::path folder = pf->root();
        // The program is copied into the test's folder and started from there, so that it works on
        // these vehicles.
        fs::copy_file(fs::path(kestaBinaryDir()) / "supervisor/ui/Ringwarden", folder / "Ringwarden");
        pf->writeIni("[database]\r\ninit=x\r\n");
        makeFleet(3);
        ProgramFolder::writeFile(pf->path("own.txt"), "mine\n");
        fs::create_symlink(folder / "own.txt", folder / "pw.csv");
        fs::create_directory(folder / "folder.pdf");
        QVERIFY(::mkfifo((folder / "fifo.csv").c_str(), 0644) == 0);
        // Gives the exit status, or -1 when the program has not finished in a minute and -2 when
        // it crashed, so neither can pass for a status the test expects. Both output streams are
        // joined, as the message may be on either.
        const auto report = [&](const QString& file, QByteArray& out) {
            QProcess p;
            p.setWorkingDirectory(QString::fromStdString(pf->root()));
            p.start(QString::fromStdString((folder / "Ringwarden").string()),
                    {QStringLiteral("--raport"), file});
            if (!p.waitForFinished(60000)) return -1;
            out = p.readAllStandardOutput() + p.readAllStandardError();
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        };
        QByteArray out;
        QCOMPARE(report(QStringLiteral("pw.csv"), out), 0);
        QVERIFY(!fs::is_symlink(folder / "pw.csv"));
        // The heading and three vehicles, read through the name that was a link before.
        QCOMPARE(int(readCsv(QString::fromStdString(pf->path("pw.csv"))).size()), 4);
        QCOMPARE(ReadWholeFile(folder / "own.txt"), std::string("mine\n"));
        // Opening a FIFO for writing waits until someone reads it, and nobody does here. A program
        // that merely opened the name would hang, and report() would give -1.
        for (const char* name : {"folder.pdf", "fifo.csv"}) {
            QCOMPARE(report(QString::fromLatin1(name), out), 1);
            QVERIFY2(out.contains("Nie zapisano raportu: " + QByteArray(name) + ": pod tą nazwą jest "),
                     out.constData());
        }
        QVERIFY(fs::is_directory(folder / "folder.pdf"));
        QVERIFY(fs::is_fifo(folder / "fifo.csv"));
    }

    // The switch runs beside a working Ringwarden in the same folder, sharing its runtime folder (where
    // the single-instance lock lies), with no display and no platform chosen for it.
    void commandLineReportBesideARunningRingwarden() {
        const fs::path folder = pf->root();
        fs::copy_file(fs::path(kestaBinaryDir()) / "supervisor/ui/Ringwarden", folder / "Ringwarden");
        // A port is configured so that the running program starts a log for it, which the test
        // uses to see that it is at work.
        pf->writeIni(
            "[database]\r\ninit=x\r\n[porty]\r\nCOM1=/opt/a.drv\r\n[urzadzenia]\r\nCOM1=/dev/null-port\r\n");
        makeFleet(12);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(pf->root()));
        // This first program has a window and needs a platform that works without a screen. The
        // setting is taken out again for the report runs.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess running;
        running.setProcessEnvironment(env);
        running.start(QString::fromStdString((folder / "Ringwarden").string()), {});
        QVERIFY(running.waitForStarted(30000));
        // Gives the path of the first file in the data folder whose name begins with COM1_, or an
        // empty path as long as there is none.
        const auto portLog = [&] {
            for (const auto& e : fs::directory_iterator(pf->data()))
                if (e.path().filename().string().starts_with("COM1_")) return e.path();
            return fs::path();
        };
        // A started process is not yet a working one. Waiting for its log makes sure that the
        // report runs beside a program that has set up its ports.
        QTRY_VERIFY_WITH_TIMEOUT(!portLog().empty(), 30000);
        const fs::path log = portLog();
        const std::string configBefore = ReadWholeFile(pf->data() + "/KR001/config.ini");

        // The running program got its copy of the environment at its start, so these removals
        // touch only the report runs below.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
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
        QCOMPARE(report(QStringLiteral("raport.pdf"), &out), 0);
        QVERIFY2(out.contains("Raport zapisano: raport.pdf (aut: 12"), out.constData());
        const QString text = pdfText(QString::fromStdString(pf->path("raport.pdf")));
        for (int i = 1; i <= 12; ++i)
            QVERIFY2(wordCount(text, name(i)) == 1, qPrintable(name(i) + text));
        QCOMPARE(report(QStringLiteral("raport.csv")), 0);
        QCOMPARE(int(readCsv(QString::fromStdString(pf->path("raport.csv"))).size()), 13);
        // An unknown ending gives status 2, apart from the 1 of a report that could not be made.
        QCOMPARE(report(QStringLiteral("raport.odt"), &out), 2);
        QVERIFY(!fs::exists(pf->path("raport.odt")));

        QCOMPARE(running.state(), QProcess::Running);
        QVERIFY2(fs::exists(log), "the running program's port log is left alone");
        // The report only reads: a vehicle's settings must be the same bytes as before it.
        QCOMPARE(ReadWholeFile(pf->data() + "/KR001/config.ini"), configBefore);
        running.terminate();
        // The running program has to end by itself when asked to, and does so before its settings
        // file is taken away below.
        QVERIFY(running.waitForFinished(30000));

        fs::remove(folder / "Ringwarden.ini");
        // Without its settings file the report gives up with status 1 and says why, though nobody
        // is there to see a window.
        QCOMPARE(report(QStringLiteral("raport.pdf"), &out), 1);
        QVERIFY2(out.contains("Brak pliku konfiguracyjnego!"), out.constData());
    }
};

KESTA_QTEST(FleetReportTest)
} // namespace fleet_report_test
} // namespace
#include "fleet_report_test.moc"
