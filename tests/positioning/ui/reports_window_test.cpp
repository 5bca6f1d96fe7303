// The reports window over a real SQLite history, driven as the office does: a kind, vehicles and a
// range chosen, the table sorted by a column, exported as CSV, XLSX and PDF (read back with
// pdftotext); the mileage log's months with a purpose typed, kept at their export, changed places
// told, the odometer corrected, a kept month computed again; a trip's row opening its route; the
// server's menu and row menu opening the window. Every kind printed on A4 with its header on every
// page and long names whole.
#include "MileageLog.h"
#include "PdfPrinter.h"
#include "ReportFiles.h"
#include "ReportTableModel.h"
#include "ReportsMenu.h"
#include "ReportsWindow.h"
#include "SqliteHistoryStore.h"
#include "VehicleGridModel.h"
#include "VehicleRowMenu.h"

#include "FileIo.h"
#include "LocalZone.h"
#include "positioning_FakeOperator.h"
#include "positioning_ServerWindow.h"
#include "reports_DrivenDay.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "QtTestRegistry.h"

#include <deque>
#include <fstream>

namespace {
namespace reports_window_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the fields as wall-clock time of 2026 in the local zone in force, so a result is
// meaningful only while the fixture's m_zone exists. 1 March and 1 April lie on either side of the
// change to summer time in Warsaw, so month bounds must go through here and not be counted in
// hours.
Instant local(int mo, int d, int h, int mi = 0) {
    return InstantFromLocal(DateTime::fromParts(2026, mo, d, h, mi));
}

// Runs a shell command and returns its standard and error output, taken through a temporary file.
// The process id in the file's name keeps test processes running at once apart; within one process
// the name is reused, so calls must not overlap. The command goes to the shell as it stands:
// callers quote their paths.
std::string run(const std::string& command) {
    const std::string out =
        (fs::temp_directory_path() / ("reports_window_test_" + std::to_string(::getpid()))).string();
    // A failed command gives a marker text instead of an exception, so the caller's own check
    // fails and prints the command.
    if (std::system((command + " > " + out + " 2>&1").c_str()) != 0) return "<failed: " + command + ">";
    std::string text = ReadWholeFile(out);
    fs::remove(out);
    return text;
}

// The text of a PDF as pdftotext lays it out; one page alone when asked.
std::string pdfText(const QString& file, int page = 0) {
    // Page 0 stands for the whole document. The first and last page are given alike for one page
    // alone: 2 gives " -f 2 -l 2". The closing "-" makes pdftotext write to standard output, where
    // run() picks it up.
    const std::string pages = page ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
    return run("pdftotext -layout" + pages + " '" + file.toStdString() + "' -");
}

// Makes a text broken over lines or padded by the layout comparable with the unbroken one; the
// expected text must be stripped too if it has blanks.
std::string withoutBlanks(std::string s) {
    // The bytes of Polish letters in UTF-8 are negative where char is signed, and std::isspace is
    // undefined for those, hence the unsigned char.
    s.erase(std::remove_if(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); }), s.end());
    return s;
}

// The tests share one history file, filled once in initTestCase, and run in the order they are
// declared. That order matters: the mileage log test renames "Klient A" to "Klient A – Hurtownia",
// so the trips test, which expects the whole old name in a cell, must come before it, while the
// printing test after it looks only for text that both names contain.
class ReportsWindowTest : public QObject {
    Q_OBJECT

    LocalZone m_zone{"Europe/Warsaw"};
    QTemporaryDir m_dir;
    // The middle of April makes March the previous, finished month, whose log is kept at its
    // export, and April one that still goes on. The same moment shows up as the time a month was
    // kept.
    FakeClock m_clock{DateTime::fromParts(2026, 4, 15, 10, 0)};
    // The answers to the window's questions, taken from the front in the order they are asked. A
    // test must queue one for each question before the click that raises it: front() on an empty
    // queue is undefined.
    std::deque<QString> m_files;
    std::deque<bool> m_yes;
    std::deque<std::optional<QString>> m_texts;
    // Proposed file names and questions alike, in the order asked. Tests clear it before a step
    // when they look at its first entry.
    QStringList m_asked;

    fs::path file() const { return fs::path(m_dir.path().toStdString()) / "Historia.sqlite"; }
    // Each call opens another store on the same file, so what a test reads through it has come
    // from the database and not from the window's memory.
    std::unique_ptr<HistoryStore> store() const {
        return std::make_unique<SqliteHistoryStore>(file(), "test:1", StoreUse::Write);
    }

    // Gives a shown window whose questions are answered from the queues instead of by dialogs,
    // which would wait for a person. The answers capture this, so the window must not outlive the
    // fixture.
    std::unique_ptr<ReportsWindow> window() {
        auto w = std::make_unique<ReportsWindow>([this] { return store(); }, m_clock);
        ReportsWindow::Ask ask;
        ask.file = [this](const QString& proposed, const QString&) {
            m_asked << proposed;
            const QString f = m_files.front();
            m_files.pop_front();
            return f;
        };
        ask.yes = [this](const QString& question) {
            m_asked << question;
            const bool y = m_yes.front();
            m_yes.pop_front();
            return y;
        };
        ask.text = [this](const QString& question, const QString& current) {
            // The value offered for editing is recorded in brackets behind the question, so a test
            // can check it as well: the odometer's ends with "[10020,0]".
            m_asked << question + " [" + current + "]";
            const auto t = m_texts.front();
            m_texts.pop_front();
            return t;
        };
        w->setAsk(ask);
        w->show();
        // QVERIFY leaves a function by a plain return, which does not suit one that returns a
        // value; qFatal ends the whole run instead.
        if (!QTest::qWaitForWindowExposed(w.get())) qFatal("window not shown");
        return w;
    }

    // Looks the button up by its object name. QAbstractButton takes in check boxes too, such as
    // "cbWszystkie".
    static void click(QWidget* w, const char* name) {
        auto* b = w->findChild<QAbstractButton*>(QString::fromLatin1(name));
        if (!b) qFatal("no button %s", name);
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // Clicks the button and runs the event loop until the window is no longer busy. False means it
    // was still busy after 10 seconds, so callers check the result before they read the table.
    static bool shown(ReportsWindow& w, const char* button = "btPokaz") {
        click(&w, button);
        return QTest::qWaitFor([&] { return !w.busy(); }, 10000);
    }

    // Finds the column by its heading, so tests don't depend on the order of columns. The row is
    // counted in the view's own model, that is, as displayed: after a sort, row 0 is the top one.
    // A heading not found gives a marker text, which the failed comparison then prints.
    static QString cell(ReportsWindow& w, int row, const char* column) {
        const QAbstractItemModel* m = w.table()->model();
        for (int c = 0; c < m->columnCount(); ++c)
            if (m->headerData(c, Qt::Horizontal).toString() == QString::fromUtf8(column))
                return m->index(row, c).data().toString();
        return QStringLiteral("<no column %1>").arg(QString::fromUtf8(column));
    }

    // The lines of the months' list, top to bottom, with the odometer's state and any warning as
    // the operator reads them.
    static QStringList months(ReportsWindow& w) {
        QStringList out;
        auto* list = w.findChild<QListWidget*>("lwMiesiace");
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }

  private slots:
    // WX1 on 2 March: the depot, 10 km to customer A, 30 minutes there, 10 km back. WX2 on 3 March:
    // 5 km east. Its log begins on 1 March at 10 000 km.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        DrivenDay one(local(3, 2, 7));
        one.stand(20min);
        // A copy, not a reference: the drive that follows adds points, which may move the vector's
        // contents. The last point of a stand gives the place its exact position.
        const HistoryPoint depot = one.points.back();
        // At 60 km/h the 10 km take 10 minutes. From 7:00 that makes 20 minutes at the depot, 10
        // of driving and 30 at the customer, so the way back begins at 8:00 and ends at 8:10.
        one.drive(10000, 60).stand(30min);
        const HistoryPoint customer = one.points.back();
        one.drive(-10000, 60).stand(20min);
        DrivenDay two(local(3, 3, 9), 50.06, 19.94);
        two.vehicle = "WX2";
        two.driver = "X1Z";
        two.stand(10min).drive(5000, 60, true).stand(10min);
        std::vector<HistoryRecord> batch(one.points.begin(), one.points.end());
        batch.insert(batch.end(), two.points.begin(), two.points.end());
        auto s = store();
        s->append(batch, {1, 1});
        s->catalog().savePlaces({{0, "Baza", *depot.latitude, *depot.longitude, 300},
                                 {0, "Klient A", *customer.latitude, *customer.longitude, 300}});
        // X1Z gets no name here, so the reports show that code itself, while WX1's driver appears
        // as Jan Kowalski.
        s->catalog().saveDrivers({{"ABC", "Jan Kowalski"}});
        // With two trips of 10 km in March, this start gives a computed reading of 10 020 km at
        // the month's end.
        s->catalog().saveMileageStart({"WX1", DateTime::fromParts(2026, 3, 1), 10000, std::nullopt});
    }

    void aKindOverARangeIsListedSortedByAColumnAndExported() {
        auto w = window();
        auto* vehicles = w->findChild<QListWidget*>("lwPojazdy");
        QCOMPARE(vehicles->count(), 2);
        click(w.get(), "cbWszystkie");
        QCOMPARE(w->chosenVehicles(), (QStringList{"WX1", "WX2"}));
        QCOMPARE(w->findChild<QComboBox*>("cbRodzaj")->currentText(), QStringLiteral("przejazdy"));
        // The end is not part of the range: midnight of 1 April closes the whole of March.
        w->setRange(DateTime::fromParts(2026, 3, 1), DateTime::fromParts(2026, 4, 1));
        QVERIFY(shown(*w));
        // Two trips of WX1, there and back, and one of WX2.
        QCOMPARE(w->table()->model()->rowCount(), 3);
        QCOMPARE(w->status(),
                 QStringLiteral("Wierszy: 3. Dwukrotne kliknięcie wiersza pokazuje jego trasę na mapie."));
        QCOMPARE(cell(*w, 0, "Skąd"), QStringLiteral("Baza"));
        QCOMPARE(cell(*w, 0, "Dokąd"), QStringLiteral("Klient A"));
        QCOMPARE(cell(*w, 0, "Kierowca"), QStringLiteral("Jan Kowalski"));

        // A click on "Km" sorts by the km as numbers, a second the other way.
        QHeaderView* header = w->table()->horizontalHeader();
        int km = -1;
        for (int c = 0; c < header->count(); ++c)
            if (w->table()->model()->headerData(c, Qt::Horizontal).toString() == QStringLiteral("Km")) km = c;
        QVERIFY(km >= 0);
        // The section's position is taken in the viewport, where the click lands, so it stays
        // right if the header is scrolled.
        const QPoint onKm(header->sectionViewportPosition(km) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, onKm);
        // As text "10,0" would come before "5,0"; WX2's 5 km on top shows that numbers are
        // compared.
        QCOMPARE(cell(*w, 0, "Pojazd"), QStringLiteral("WX2"));
        QCOMPARE(cell(*w, 0, "Km"), QStringLiteral("5,0"));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, onKm);
        QCOMPARE(cell(*w, 0, "Km"), QStringLiteral("10,0"));
        QCOMPARE(cell(*w, 2, "Pojazd"), QStringLiteral("WX2"));

        const QString csv = m_dir.filePath("przejazdy.csv"), xlsx = m_dir.filePath("przejazdy.xlsx"),
                      pdf = m_dir.filePath("przejazdy.pdf");
        // In the order of the three clicks below: each export takes one name.
        m_files = {csv, xlsx, pdf};
        m_asked.clear();
        click(w.get(), "btCsv");
        QCOMPARE(m_asked.value(0), QStringLiteral("przejazdy_2026-03-01.csv"));
        QCOMPARE(w->status(), QStringLiteral("Zapisano %1.").arg(csv));
        QCOMPARE(ReadWholeFile(csv.toStdString()),
                 ReportCsv(w->result()->table)); // as the command line writes it
        click(w.get(), "btXlsx");
        click(w.get(), "btPdf");
        // The workbook is read back only where Python has openpyxl; elsewhere this check is passed
        // over and the test goes on.
        if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") == 0) {
            const std::string read =
                run("/usr/bin/python3 -c \"import openpyxl; ws = openpyxl.load_workbook('" +
                    xlsx.toStdString() + "').active; print(ws.title, ws.max_row)\"");
            QCOMPARE(QString::fromStdString(read).trimmed(),
                     QStringLiteral("Przejazdy 5")); // header, 3, totals
        }
        const std::string text = pdfText(pdf);
        for (const char* expected :
             {"Przejazdy", "Pojazdy: WX1, WX2; od 2026-03-01 00:00 do 2026-04-01 00:00", "Klient A", "X1Z",
              "Razem", "Strona 1 z 1"})
            QVERIFY2(text.find(expected) != std::string::npos, (std::string(expected) + "\n" + text).c_str());

        // Another kind over the same choice.
        w->setKind(ReportKind::Days);
        QVERIFY(shown(*w));
        // One row for each vehicle and day driven: WX1 on 2 March with its two trips, WX2 on 3
        // March.
        QCOMPARE(w->table()->model()->rowCount(), 2);
        QCOMPARE(cell(*w, 0, "Dzień"), QStringLiteral("2026-03-02"));
        QCOMPARE(cell(*w, 0, "Przejazdy"), QStringLiteral("2"));
    }

    void theMileageLogsMonthIsKeptAtItsExportAndToldWhenItsPlacesChanged() {
        auto w = window();
        w->chooseVehicles({"WX1"});
        w->setKind(ReportKind::MileageLog);
        // The clock stands in April, so the previous month is March.
        QVERIFY(shown(*w, "btPoprzedniMiesiac"));
        QCOMPARE(months(*w),
                 QStringList{"WX1 marzec 2026: wpisów 2, 20,0 km, licznik 10000,0 – 10020,0 km (obliczony)"});
        QCOMPARE(cell(*w, 1, "Dokąd"), QStringLiteral("Baza"));

        // The purpose typed where it stands.
        const ReportTableModel& model = w->model();
        // The index comes from the view's model, the column number from the window's own; the cell
        // is then changed through the view's model, as an editor in the table would do it.
        const QModelIndex purpose = w->table()->model()->index(0, model.purposeColumn());
        QVERIFY(purpose.flags() & Qt::ItemIsEditable);
        QVERIFY(w->table()->model()->setData(purpose, QStringLiteral("Dostawa towaru")));
        // Read through another store before any export: the purpose is saved as soon as it is
        // typed.
        QCOMPARE(store()->catalog().tripPurposes("WX1", local(3, 1, 0), local(4, 1, 0)).at(0).purpose,
                 std::string("Dostawa towaru"));

        const QString pdf = m_dir.filePath("ewidencja.pdf");
        m_files = {pdf};
        m_asked.clear();
        click(w.get(), "btPdf");
        // Wait until the window is done with the export and the keeping of the month, which the
        // status and the list are then checked for.
        QVERIFY(QTest::qWaitFor([&] { return !w->busy(); }, 10000));
        QCOMPARE(m_asked.value(0), QStringLiteral("ewidencja_WX1_2026-03.pdf"));
        QVERIFY2(w->status().startsWith(
                     QStringLiteral("Zapisano %1. Zachowano w historii miesięcy ewidencji: 1.").arg(pdf)),
                 qPrintable(w->status()));
        QVERIFY2(months(*w).value(0).endsWith(QStringLiteral("; zachowana 2026-04-15 10:00")),
                 qPrintable(months(*w).value(0)));
        const std::string text = pdfText(pdf);
        for (const char* expected :
             {"Ewidencja przebiegu pojazdu", "Numer rejestracyjny pojazdu:", "WX1 – marzec 2026", "10000,0",
              "10020,0 (obliczony)", "Dostawa towaru", "Baza – Klient A", "Klient A – Baza", "Razem", "20,0",
              "Data i podpis podatnika", "Strona 1 z 1"})
            QVERIFY2(text.find(expected) != std::string::npos, (std::string(expected) + "\n" + text).c_str());

        // The customer renamed: the month stays as exported and says so; its purposes stay put.
        Place customer = store()->catalog().places()[1];
        // Only the name changes. The trips and their kilometres stay the same, so the places are
        // the one difference reported for the kept month.
        customer.name = "Klient A – Hurtownia";
        store()->catalog().savePlaces({customer});
        QVERIFY(shown(*w));
        QVERIFY2(
            months(*w).value(0).contains(QStringLiteral("od tego czasu zmieniły się: miejsca — przelicz")),
            qPrintable(months(*w).value(0)));
        QCOMPARE(w->findChild<QListWidget*>("lwMiesiace")->item(0)->foreground().color(), QColor(176, 0, 32));
        // The table still shows the name as it was exported, not the one now in the catalogue.
        QCOMPARE(cell(*w, 0, "Dokąd"), QStringLiteral("Klient A"));
        QVERIFY(!(w->table()->model()->index(0, model.purposeColumn()).flags() & Qt::ItemIsEditable));

        // The odometer corrected; the kept month then computed again, its purpose still there.
        m_texts = {QStringLiteral("10025,5")};
        click(w.get(), "btPoprawLicznik");
        QVERIFY(QTest::qWaitFor([&] { return !w->busy(); }, 10000));
        QVERIFY2(m_asked.last().endsWith("[10020,0]"), qPrintable(m_asked.last()));
        // The reasons add up: the renamed place is still listed beside the odometer.
        QVERIFY2(months(*w).value(0).contains(QStringLiteral("miejsca, stan licznika")),
                 qPrintable(months(*w).value(0)));
        // Answers the question asked before a kept month is computed again.
        m_yes = {true};
        click(w.get(), "btPrzelicz");
        QVERIFY(QTest::qWaitFor([&] { return !w->busy(); }, 10000));
        // The correction moves only the closing reading: the odometer now gains 25,5 km while the
        // trips still add up to 20,0. The comparison is of the whole line, so it also shows that
        // both the warning and the mark of a kept month are gone.
        QCOMPARE(
            months(*w),
            QStringList{"WX1 marzec 2026: wpisów 2, 20,0 km, licznik 10000,0 – 10025,5 km (poprawiony)"});
        QCOMPARE(cell(*w, 0, "Dokąd"), QStringLiteral("Klient A – Hurtownia"));
        QCOMPARE(cell(*w, 0, "Cel wyjazdu"), QStringLiteral("Dostawa towaru"));

        // A month that goes on is exported but not kept.
        QVERIFY(shown(*w, "btTenMiesiac"));
        // April opens with March's corrected 10025,5, not with the computed 10020,0.
        QVERIFY2(months(*w).value(0).startsWith(
                     QStringLiteral("WX1 kwiecień 2026: wpisów 0, 0,0 km, licznik 10025,5 – 10025,5")),
                 qPrintable(months(*w).value(0)));
        m_files = {m_dir.filePath("kwiecien.csv")};
        click(w.get(), "btCsv");
        // The whole status is compared, so a further sentence about months kept would fail here.
        QCOMPARE(w->status(), QStringLiteral("Zapisano %1.").arg(m_dir.filePath("kwiecien.csv")));
        QVERIFY(!months(*w).value(0).contains(QStringLiteral("zachowana")));
    }

    void aTripsRowOpensItsRouteAndTheServerOpensTheWindow() {
        auto w = window();
        QString vehicle;
        DateTime from, to;
        w->setOpenRoute([&](const QString& v, const DateTime& f, const DateTime& t) {
            vehicle = v;
            from = f;
            to = t;
        });
        w->chooseVehicles({"WX1"});
        // A single day: from midnight of 2 March to the next midnight.
        w->setRange(DateTime::fromParts(2026, 3, 2), DateTime::fromParts(2026, 3, 3));
        QVERIFY(shown(*w));
        QTableView* table = w->table();
        // As a hand does it: the first click presses on the row, the second is the double-click.
        const QPoint onRow = table->visualRect(table->model()->index(1, 0)).center();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, onRow);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, onRow);
        QCOMPARE(vehicle, QStringLiteral("WX1"));
        // Row 1 is the way back, which begins after 20 minutes at the depot, 10 of driving and 30
        // at the customer: 7:00 becomes 8:00.
        QCOMPARE(from, DateTime::fromParts(2026, 3, 2, 8, 0));
        // The 10 km at 60 km/h end at 8:10. The end handed over is a minute later, since a range's
        // end is not part of it.
        QCOMPARE(to, DateTime::fromParts(2026, 3, 2, 8, 11)); // the minute of its last report in

        ServerWindowFolder folder("reports_window_test");
        folder.writeSettings();
        FakeServerOperator op;
        auto server = folder.showWindow(m_clock, op);
        QAction* menu = nullptr;
        for (QAction* a : server->menuBar()->actions())
            if (a->text() == QStringLiteral("&Raporty")) menu = a;
        QVERIFY(menu);
        server->reportsMenu()->reportsAction()->trigger();
        QVERIFY(server->reportsMenu()->window()->isVisible());
        // Closed so that the check after the row menu proves that the menu opened the window
        // again.
        server->reportsMenu()->window()->close();

        // One row is enough to have something to open the row menu on; it is put straight into the
        // grid, without a device.
        auto rows = std::make_shared<std::vector<VehicleRow>>(1);
        rows->front().NAZWA = "CAR1";
        server->gridModel()->setSnapshot(rows);
        auto* grid = server->findChild<QTableView*>(QStringLiteral("DBGridEH1"));
        QMenu* rowMenu =
            server->rowMenu()->popUpAt(grid->visualRect(server->gridModel()->index(0, 0)).center());
        QVERIFY(rowMenu);
        QCOMPARE(rowMenu->actions().value(1)->text(), QStringLiteral("Raporty pojazdu…"));
        rowMenu->actions().value(1)->trigger();
        // Triggering an action from code does not close its menu, as a click would.
        rowMenu->close();
        QVERIFY(server->reportsMenu()->window()->isVisible());
        // Opened from a row, the window has just that row's vehicle chosen.
        QCOMPARE(server->reportsMenu()->window()->chosenVehicles(), QStringList{"CAR1"});
        server->close();
    }

    // Each range is written as its first day and the day after its last. This month therefore ends
    // on the day after today, not at the month's end: on 15 April it is "2026-04-01 2026-04-16".
    void quickRangesOfMonthsAreWorkedOutFromTheDay_data() {
        QTest::addColumn<QString>("today");
        QTest::addColumn<QString>("thisMonth");
        QTest::addColumn<QString>("lastMonth");
        QTest::newRow("mid-April") << "2026-04-15"
                                   << "2026-04-01 2026-04-16"
                                   << "2026-03-01 2026-04-01";
        // On the 1st, this month is a single day and the last one is February with its 28 days.
        QTest::newRow("the 1st") << "2026-03-01"
                                 << "2026-03-01 2026-03-02"
                                 << "2026-02-01 2026-03-01";
        // Both bounds cross a border here: the day after 31 January is in February, and the last
        // month lies in the year before.
        QTest::newRow("January") << "2026-01-31"
                                 << "2026-01-01 2026-02-01"
                                 << "2025-12-01 2026-01-01";
    }

    void quickRangesOfMonthsAreWorkedOutFromTheDay() {
        QFETCH(QString, today);
        QFETCH(QString, thisMonth);
        QFETCH(QString, lastMonth);
        // One in the afternoon, so that a range which carried the time of day along, or counted 24
        // hours back from now, could differ from whole days.
        const DateTime now = DateTime::parseDate(today.toStdString())->addSeconds(13 * 3600);
        const auto text = [&](RouteRange::Kind k) {
            const auto [from, to] = RangeAt({k, {}, {}}, now);
            return QString::fromStdString(from.isoDate() + " " + to.isoDate());
        };
        QCOMPARE(text(RouteRange::Kind::ThisMonth), thisMonth);
        QCOMPARE(text(RouteRange::Kind::LastMonth), lastMonth);
    }

    // Each kind of report prints its columns; a long table goes over pages with its header on each,
    // across the page when it is wide; a name longer than its column wraps and stays whole.
    void everyKindPrintsItsTableOnA4WithTheHeaderOnEveryPage() {
        auto s = store();
        const ReportContext context = ReportContext::From(s->catalog(), TripRules{});
        // For each kind, a heading and a value to be found in its printed table. The customer has
        // been renamed by now, so "Klient" and "Baza – Klient A" are matched as the beginnings of
        // longer texts.
        const struct {
            ReportKind kind;
            const char* column;
            const char* value;
        } kinds[] = {{ReportKind::Trips, "Vmax", "licznik"},
                     {ReportKind::Stops, "Miejsce", "Baza"},
                     {ReportKind::Visits, "Przyjazd", "Klient"},
                     {ReportKind::Days, "Dzień", "2026-03-02"},
                     {ReportKind::Drivers, "Pojazdy", "X1Z"},
                     {ReportKind::MileageLog, "Kierowca", "Baza – Klient A"}};
        for (const auto& k : kinds) {
            // The report is run without the window, over both vehicles and all of March, with the
            // current time given as 15 April, 10:00.
            const ReportResult r = RunReport(
                *s, context,
                {k.kind, {"WX1", "WX2"}, DateTime::fromParts(2026, 3, 1), DateTime::fromParts(2026, 4, 1)},
                local(4, 15, 10));
            const QString pdf = m_dir.filePath(QStringLiteral("rodzaj.pdf"));
            WriteExportFile(pdf.toStdString(), PrintPdf(PrintedReport(r.document())).toStdString());
            // A narrow column may break a heading or a value over lines, so both sides are
            // compared without blanks.
            const std::string text = withoutBlanks(pdfText(pdf));
            QVERIFY2(text.find(withoutBlanks(k.column)) != std::string::npos,
                     (std::string(k.column) + "\n" + text).c_str());
            QVERIFY2(text.find(withoutBlanks(k.value)) != std::string::npos, k.value);
        }

        ReportTable long_;
        long_.kind = ReportKind::Trips;
        const Instant at = local(3, 2, 7);
        // The long name in the last column, so that its lines stand one under another in the text.
        long_.columns = {{"Pojazd"},
                         {"Początek", ColumnType::Moment},
                         {"Km", ColumnType::Number, 1, Total::Sum},
                         {"Skąd"}};
        // The 120 letters in a row offer no blank or hyphen to break at, so the line must be
        // broken inside a word; "-koniec" at the end shows that nothing was cut off.
        const std::string name =
            "Magazyn-centralny-przy-ulicie-Marszałkowskiej-" + std::string(120, 'x') + "-koniec";
        // 150 rows a minute apart, from 7:00 to 9:29, all stay on 2 March. The long name stands in
        // row 77, with ordinary rows before and after it.
        for (int i = 0; i < 150; ++i)
            long_.rows.push_back({std::string("WX") + std::to_string(i), at + std::chrono::minutes(i), 1.5,
                                  i == 77 ? name : std::string("Baza")});
        const QString pdf = m_dir.filePath(QStringLiteral("dluga.pdf"));
        WriteExportFile(pdf.toStdString(), PrintPdf(PrintedReport(TableDocument(long_, {}))).toStdString());
        const std::string info = run("pdfinfo '" + pdf.toStdString() + "'");
        const auto pagesAt = info.find("Pages:");
        QVERIFY2(pagesAt != std::string::npos, info.c_str());
        // Skips the six characters of "Pages:"; std::stoi passes over the blanks that follow and
        // stops after the number.
        const int pages = std::stoi(info.substr(pagesAt + 6));
        QVERIFY2(pages >= 3, info.c_str());
        // A4 in points, rounded: 595 wide and 842 high.
        QVERIFY2(info.find("595 x 842 pts") != std::string::npos, info.c_str()) /* four columns: upright */;
        std::string all;
        // Each page is read alone, since in the text of the whole document the heading of one page
        // would hide its absence on another.
        for (int p = 1; p <= pages; ++p) {
            const std::string page = pdfText(pdf, p);
            QVERIFY2(page.find("Pojazd") != std::string::npos && page.find("Początek") != std::string::npos,
                     page.c_str());
            QVERIFY2(page.find("Strona " + std::to_string(p) + " z " + std::to_string(pages)) !=
                         std::string::npos,
                     page.c_str());
            all += page;
        }
        // Joins the pieces of the wrapped name again. The name has no blanks of its own, so it can
        // be searched for as it is.
        const std::string flat = withoutBlanks(all);
        QVERIFY2(flat.find(name) != std::string::npos, "the long name, whole");
        // The first and last rows and the two neighbours of the long one: a tall row must not push
        // out or cover those beside it. Without blanks the vehicle is followed directly by its
        // date, as in "WX762026-03-02".
        for (int i : {0, 76, 78, 149})
            QVERIFY(flat.find("WX" + std::to_string(i) + "2026-03-02") != std::string::npos);
        // 150 rows of 1,5 km make 225,0, so the total counts the rows of all pages.
        QVERIFY(flat.find("Razem") != std::string::npos && flat.find("225,0") != std::string::npos);

        // The trips' seventeen columns go across the page.
        const ReportResult trips = RunReport(
            *s, context,
            {ReportKind::Trips, {"WX1"}, DateTime::fromParts(2026, 3, 1), DateTime::fromParts(2026, 4, 1)},
            local(4, 15, 10));
        WriteExportFile(pdf.toStdString(), PrintPdf(PrintedReport(trips.document())).toStdString());
        // The same A4 sizes the other way round: the page lies on its side.
        QVERIFY(run("pdfinfo '" + pdf.toStdString() + "'").find("842 x 595 pts") != std::string::npos);
    }
};

KESTA_QTEST(ReportsWindowTest)
} // namespace reports_window_test
} // namespace
#include "reports_window_test.moc"
