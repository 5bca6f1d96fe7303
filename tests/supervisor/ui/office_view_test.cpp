/*
 * Drives the supervisor's main window and its read-history window through Qt Test, with a
 * temporary program folder, a settable clock and an operator whose answers are queued beforehand.
 * Each test first writes the ini, vehicle and history files, then opens the window, acts on it by
 * mouse, signal or combo box, and compares model texts, labels, painted pixels and exported CSV.
 * The clock stands still unless a test moves it, so day counts and periods come out as fixed
 * numbers. Files must be written before the window opens, and an answer must be queued before the
 * click that asks for it.
 */
#include "Cp1250.h"
#include "ReadHistory.h"
#include "supervisor_FakeOperator.h"
#include "supervisor_Fixture.h"
#include "ufrmHistoria.h"
#include "ufrmRingwarden.h"

#include <QComboBox>
#include <QDateEdit>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStringDecoder>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "QtTestRegistry.h"
#include <algorithm>
#include <filesystem>
#include <tuple>

namespace {
namespace office_view_test {

namespace fs = std::filesystem;

// The "today" that the expected day counts are worked out from: a read on 2024-05-13 is 7 days
// old, and "the last 30 days" begin at 2024-04-21. Moving this date means recalculating the dates
// and texts in the tests.
const DateTime Now = DateTime::fromParts(2024, 5, 20, 9, 30);

// Runs the event loop for 20 ms, so that shows, resizes and other posted events are handled before
// a test measures or clicks. Without it cell positions could be those of a window not yet laid
// out.
void idle() {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
}

// One attempt to be written to a history file. The source letter decides in vehicleWithHistory()
// which further fields the attempt gets; left out, it is 'M'.
struct Line {
    DateTime time;
    int code;
    char source = 'M';
};

// A vehicle folder with its config.ini and a read history of these lines.
void vehicleWithHistory(ProgramFolder& pf, const std::string& name, const std::string& config,
                        const std::vector<Line>& lines) {
    pf.vehicle(name, config);
    // The lines are appended in the order given, so the caller decides the order in the file; the
    // callers here pass them oldest first.
    for (const Line& l : lines) {
        ReadAttempt a;
        a.time = l.time;
        a.code = l.code;
        a.source = l.source;
        // Only an 'M' attempt gets a port, a run number and a duration. Any other source keeps the
        // defaults of ReadAttempt, which the window shows as "-" for the duration and the export
        // writes as empty cells.
        if (l.source == 'M') {
            a.port = "COM1";
            a.counter = 1;
            a.durationSeconds = 30;
        }
        // The path is built from the folder's data directory and the vehicle name, the same way as
        // in the tests that read or extend the file afterwards.
        AppendHistoryLine(HistoryFilePath(pf.data(), name), HistoryLineText(a));
    }
}

// The lines of one of our CSV files, each split at ';' (no field of these tests is quoted).
std::vector<QStringList> readCsv(const QString& path) {
    // A file that can't be opened, lacks the mark or holds invalid UTF-8 gives no rows, so the
    // callers compare the row count first and stop there before they index into the result.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    // UTF-8 behind its byte order mark, or nothing.
    if (!bytes.startsWith("\xEF\xBB\xBF")) return {};
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The conversion to QString is what runs the decoder, so hasError() can only be asked after
    // this line. The three bytes skipped are the byte order mark checked above.
    const QString text = utf8.decode(bytes.mid(3));
    if (utf8.hasError()) return {};
    std::vector<QStringList> rows;
    // Skipping empty parts drops the piece behind the last line end. The inner split keeps its
    // empty parts, which matters for a GPRS line: "time;;;1;..." must still give seven cells.
    for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        rows.push_back(line.split(QLatin1Char(';')));
    return rows;
}

// Qt Test calls init() before each test slot, so every test starts with a fresh folder, clock and
// operator. The windows are locals of the slots and are gone before the next init() replaces the
// objects they point to.
class OfficeViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ProgramFolder> pf;
    // Lent to the window as a plain pointer, as is the operator: both must outlive any window made
    // by open(). A test moves the time through this same object.
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<FakeOperator> op;

    // Builds the main window on the current state of the folder and lets it be shown and laid out
    // before returning it. The caller owns the window; a test may call this again to play a
    // restart, with the folder and the clock carried over.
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
    static QTableView* grid(QWidget* w) { return w->findChild<QTableView*>(QStringLiteral("grdDane")); }
    // The cell's rectangle in viewport coordinates, the ones that both the mouse helpers and the
    // grabbed viewport image use. The row is the one on display, so after a sort it may be another
    // vehicle.
    static QRect cell(QWidget* w, int row, int column) {
        return grid(w)->visualRect(grid(w)->model()->index(row, column));
    }
    // As a hand does it: the first click presses on the cell, the second is the double-click.
    static void doubleClick(QWidget* w, int row, int column) {
        const QPoint at = cell(w, row, column).center();
        QTest::mouseClick(grid(w)->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(grid(w)->viewport(), Qt::LeftButton, {}, at);
    }
    // Texts of one column from top to bottom as the grid has them now, so one comparison checks
    // the contents and the row order together.
    static QStringList column(QWidget* w, int c) {
        QStringList texts;
        for (int r = 0; r < grid(w)->model()->rowCount(); ++r)
            texts << grid(w)->model()->index(r, c).data().toString();
        return texts;
    }
    // The same for the history window: its model holds just the rows that pass the period and
    // outcome filters.
    static QStringList shown(TfrmHistoria* h, int c) {
        QStringList texts;
        for (int r = 0; r < h->model().rowCount(); ++r)
            texts << h->model().index(r, c).data().toString();
        return texts;
    }
    // Searches the whole tree below the widget by object name and type; the result is null when no
    // child matches both.
    template <class T> static T* child(QWidget* w, const char* name) {
        return w->findChild<T*>(QString::fromLatin1(name));
    }

  private slots:
    void init() {
        pf = std::make_unique<ProgramFolder>();
        clock = std::make_unique<FakeClock>(Now);
        op = std::make_unique<FakeOperator>();
    }

    void historyWindowOpensFromTheGridWithItsFiltersAndExport() {
        pf->writeIni("[database]\r\ninit=x\r\n");
        // Five good attempts: three succeeded (code 1) and two failed with different codes. The
        // first is 49 days old, so it is outside the default period but inside the whole history.
        vehicleWithHistory(*pf, "KR1", "[config]\r\nstarttime=08:00:00\r\n",
                           {{DateTime::fromParts(2024, 4, 1, 12, 0), 1},
                            {DateTime::fromParts(2024, 5, 10, 12, 0), -8},
                            {DateTime::fromParts(2024, 5, 15, 12, 0), -10},
                            {DateTime::fromParts(2024, 5, 19, 10, 0), 1},
                            {DateTime::fromParts(2024, 5, 20, 3, 0), 1, 'G'}});
        // The file is read back and rewritten with one unreadable line at its end, to show that
        // such a line is reported and doesn't hide the good ones before it.
        ProgramFolder::writeFile(HistoryFilePath(pf->data(), "KR1"),
                                 ReadWholeFile(HistoryFilePath(pf->data(), "KR1")) + "garbage\r\n");
        pf->vehicle("KR2", "[config]\r\nstarttime=09:00:00\r\n");
        auto w = open();
        doubleClick(w.get(), 0, DaneModel::ColTelefon);
        auto* h = w->findChild<TfrmHistoria*>();
        QVERIFY(h);
        QVERIFY(h->isVisible());
        QCOMPARE(h->windowTitle(), QStringLiteral("Historia odczytów - KR1"));
        // The last 30 days, newest first; the failures in colour.
        QCOMPARE(shown(h, HistoriaModel::ColCzas),
                 (QStringList{"2024-05-20 03:00:00", "2024-05-19 10:00:00", "2024-05-15 12:00:00",
                              "2024-05-10 12:00:00"}));
        QCOMPARE(shown(h, HistoriaModel::ColZrodlo), (QStringList{"G", "M", "M", "M"}));
        QCOMPARE(shown(h, HistoriaModel::ColZnaczenie),
                 (QStringList{"Odczyt udany", "Odczyt udany", "Pojazd nie odbiera", "Numer zajęty"}));
        // Row 3 is the failure with code -8. The successful row 1 must have no background at all,
        // not merely another colour.
        QCOMPARE(h->model().index(3, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 216, 216));
        QVERIFY(!h->model().index(1, 0).data(Qt::BackgroundRole).isValid());
        QCOMPARE(shown(h, HistoriaModel::ColCzasTrwania), (QStringList{"-", "30 s", "30 s", "30 s"}));
        auto* summary = child<QLabel>(h, "lblPodsumowanie");
        // "4 z 5" sets the rows shown against the good lines in the file; the unreadable line is
        // in neither number. The two successes are those of 19 and 20 May.
        QVERIFY2(
            summary->text().contains(QStringLiteral("Prób pokazanych: 4 z 5 (udanych: 2, nieudanych: 2)")),
            qPrintable(summary->text()));
        QVERIFY(summary->text().contains(QStringLiteral("Ostatni dobry odczyt: 2024-05-20 03:00:00 (GPRS)")));
        auto* damaged = child<QLabel>(h, "lblUszkodzone");
        QVERIFY(damaged->isVisible());
        // Five attempts precede the damaged line, yet it is number 7: the numbering takes in one
        // more line of the file than the attempts.
        QVERIFY2(damaged->text().contains(QStringLiteral("wiersz 7 nieczytelny")),
                 qPrintable(damaged->text()));

        auto* period = child<QComboBox>(h, "cbOkres");
        auto* outcome = child<QComboBox>(h, "cbWynik");
        // Sets both filters and returns the row count at once, as the model refilters while the
        // index changes. The period is passed as an index of its box, but the outcome by the data
        // of its item, which is a result code such as -8 or one of the window's own constants.
        const auto rowsWith = [&](int p, int o) {
            period->setCurrentIndex(p);
            outcome->setCurrentIndex(outcome->findData(o));
            return h->model().rowCount();
        };
        // Counts from the five lines: whole history 5, successes 3 (1 April, 19 and 20 May), code
        // -8 once. Seven days begin at 14 May, which leaves 15, 19 and 20 May.
        QCOMPARE(rowsWith(TfrmHistoria::WholeHistory, TfrmHistoria::AllOutcomes), 5);
        QCOMPARE(rowsWith(TfrmHistoria::WholeHistory, TfrmHistoria::Succeeded), 3);
        QCOMPARE(rowsWith(TfrmHistoria::WholeHistory, -8), 1);
        QCOMPARE(rowsWith(TfrmHistoria::Last7Days, TfrmHistoria::AllOutcomes), 3);
        QCOMPARE(outcome->findText(QStringLiteral("-10 Pojazd nie odbiera")), outcome->findData(-10));
        // The outcome box still stands at all outcomes from the last rowsWith() call, so only the
        // dates filter here. Of the five lines just 1 April lies in April.
        period->setCurrentIndex(TfrmHistoria::ChosenPeriod);
        child<QDateEdit>(h, "dtOd")->setDate(QDate(2024, 4, 1));
        child<QDateEdit>(h, "dtDo")->setDate(QDate(2024, 4, 30));
        QCOMPARE(h->model().rowCount(), 1);

        // The export writes what is shown.
        QCOMPARE(rowsWith(TfrmHistoria::WholeHistory, TfrmHistoria::Failed), 2);
        const QString csv = QString::fromStdString(pf->path("historia.csv"));
        // The file name the operator will "choose"; it has to be queued before the click, which
        // asks for it.
        op->saveFileAnswers.push_back(csv);
        QTest::mouseClick(child<QPushButton>(h, "btnEksport"), Qt::LeftButton);
        const std::vector<QStringList> rows = readCsv(csv);
        // A heading row and the two failures. They stand newest first as in the window, but the
        // duration is the bare number, 30 instead of "30 s", since the heading carries the unit.
        QCOMPARE(int(rows.size()), 3);
        QCOMPARE(rows[0], (QStringList{"Czas", "Port", "Nr uruchomienia", "Kod", "Znaczenie", "Źródło",
                                       "Czas trwania [s]"}));
        QCOMPARE(rows[1],
                 (QStringList{"2024-05-15 12:00:00", "COM1", "1", "-10", "Pojazd nie odbiera", "M", "30"}));
        QCOMPARE(rows[2][4], QStringLiteral("Numer zajęty"));
        QVERIFY(op->errors.isEmpty());
        // Through a link the export replaces the link, never the file it points to; a GPRS line's
        // port, number and duration are empty cells.
        const QString own = QString::fromStdString(pf->path("own.txt"));
        const QString link = QString::fromStdString(pf->path("link.csv"));
        // The file behind the link gets known contents, so that any write through the link would
        // show up in the comparison below.
        ProgramFolder::writeFile(own.toStdString(), "mine\n");
        fs::create_symlink(own.toStdString(), link.toStdString());
        QCOMPARE(rowsWith(TfrmHistoria::WholeHistory, TfrmHistoria::AllOutcomes), 5);
        op->saveFileAnswers.push_back(link);
        QTest::mouseClick(child<QPushButton>(h, "btnEksport"), Qt::LeftButton);
        QVERIFY(!fs::is_symlink(link.toStdString()));
        QCOMPARE(ReadWholeFile(own.toStdString()), std::string("mine\n"));
        const std::vector<QStringList> all = readCsv(link);
        // A heading row and five attempts; the unreadable line is not exported.
        QCOMPARE(int(all.size()), 6);
        QCOMPARE(all[1], (QStringList{"2024-05-20 03:00:00", "", "", "1", "Odczyt udany", "G", ""}));
        QVERIFY(op->errors.isEmpty());

        // A second double-click brings the same window back.
        doubleClick(w.get(), 0, DaneModel::ColAuto);
        QCOMPARE(w->findChildren<TfrmHistoria*>().size(), 1);
    }

    // "7 days" are today and the six before it, and so on: a line at the day before the first one
    // is left out.
    void thePeriodsCountTheirDaysFromToday() {
        pf->writeIni("[database]\r\ninit=x\r\n");
        std::vector<Line> lines;
        // The latest lines that must fall out: 23:00 on the day before each period begins. For 7
        // days that is 13 May 23:00, less than 7 x 24 hours before 20 May 09:30, so a period
        // counted back in hours would wrongly include it.
        for (int days : {90, 30, 7})
            lines.push_back({Now.date().addDays(-days).addSeconds(23 * 3600), -8});
        // The earliest lines that must stay in: midnight at the start of each period's first day,
        // for 7 days 14 May 00:00.
        for (int days : {89, 29, 6})
            lines.push_back({Now.date().addDays(-days), -8});
        // The two loops give the days out of order, while the history is to be written oldest
        // first.
        std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.time < b.time; });
        vehicleWithHistory(*pf, "KR1", "[config]\r\nstarttime=08:00:00\r\n", lines);
        auto w = open();
        doubleClick(w.get(), 0, DaneModel::ColTelefon);
        auto* h = w->findChild<TfrmHistoria*>();
        QVERIFY(h);
        auto* period = child<QComboBox>(h, "cbOkres");
        const std::pair<int, int> expected[] = {{TfrmHistoria::Last7Days, 1},
                                                {TfrmHistoria::Last30Days, 3},
                                                {TfrmHistoria::Last90Days, 5},
                                                {TfrmHistoria::WholeHistory, 6}};
        for (const auto& [p, rows] : expected) {
            period->setCurrentIndex(p);
            QCOMPARE(h->model().rowCount(), rows);
        }
    }

    // "Cała historia" is every good line, also one of a year no date box reaches (before 100), and a
    // result found at a later start says so for its duration.
    void theWholeHistoryHoldsEveryLine() {
        pf->writeIni("[database]\r\ninit=x\r\n");
        vehicleWithHistory(*pf, "KR1", "[config]\r\n",
                           {{DateTime::fromParts(1, 1, 1, 12, 0), 1},
                            {DateTime::fromParts(2024, 5, 19, 10, 0), -8},
                            {DateTime::fromParts(9999, 12, 31, 12, 0), 1}});
        // Filled in by hand because Line can't say that a result was found at start-up. It goes
        // into the file behind the line of the year 9999 but is expected below it in the window:
        // the rows are ordered by time, not by their place in the file.
        ReadAttempt found;
        found.time = DateTime::fromParts(2024, 5, 20, 7, 0);
        found.port = "COM2";
        found.counter = 3;
        found.code = 1;
        found.foundAtStartUp = true;
        AppendHistoryLine(HistoryFilePath(pf->data(), "KR1"), HistoryLineText(found));
        // The history window stands alone here, without the main window, and gets the clock and
        // the operator directly.
        TfrmHistoria h("KR1", HistoryFilePath(pf->data(), "KR1"), *clock, *op);
        h.show();
        child<QComboBox>(&h, "cbOkres")->setCurrentIndex(TfrmHistoria::WholeHistory);
        QCOMPARE(shown(&h, HistoriaModel::ColCzas),
                 (QStringList{"9999-12-31 12:00:00", "2024-05-20 07:00:00", "2024-05-19 10:00:00",
                              "0001-01-01 12:00:00"}));
        QCOMPARE(shown(&h, HistoriaModel::ColCzasTrwania)[1], QStringLiteral("przy starcie"));
        QVERIFY(h.model()
                    .index(1, HistoriaModel::ColCzasTrwania)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .startsWith(QStringLiteral("Wynik znaleziony przy starcie")));
        child<QComboBox>(&h, "cbOkres")->setCurrentIndex(TfrmHistoria::Last7Days);
        // The line of the year 9999 is among the three: the seven-day period has a first day but
        // doesn't cut off what lies after today.
        QCOMPARE(h.model().rowCount(), 3); // the line of the year 1 is older than a week
    }

    void contextMenuOpensTheHistoryOfTheRowUnderTheMouse() {
        pf->writeIni("[database]\r\ninit=x\r\n");
        pf->vehicle("KR1", "[config]\r\nstarttime=08:00:00\r\n");
        pf->vehicle("KR2", "[config]\r\nstarttime=09:00:00\r\n");
        auto w = open();
        auto* menu = child<QMenu>(w.get(), "pmHistoria");
        // The signal is emitted directly with a viewport position, in place of a right click. The
        // menu must open without blocking, or the emit would not return to the checks below.
        emit grid(w.get())->customContextMenuRequested(cell(w.get(), 0, DaneModel::ColAktualizowac).center());
        QVERIFY2(!menu->isVisible(), "the tick-box column keeps its own menu");
        QVERIFY(child<QMenu>(w.get(), "pmAkt")->isVisible());
        child<QMenu>(w.get(), "pmAkt")->close();
        // Row 1 is KR2 while no row was clicked before, so the menu has to take its vehicle from
        // the position and not from the current row.
        emit grid(w.get())->customContextMenuRequested(cell(w.get(), 1, DaneModel::ColPort).center());
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(menu->actions().front()->text(), QStringLiteral("Historia odczytów"));
        menu->actions().front()->trigger();
        // Triggering an action from code doesn't close the popup, so it is closed by hand.
        menu->close();
        auto* h = w->findChild<TfrmHistoria*>();
        QVERIFY(h);
        QCOMPARE(h->autoName(), std::string("KR2"));
        // No history was written for this vehicle: the window opens empty, with a summary that
        // says so and without the notice of damaged lines.
        QCOMPARE(h->model().rowCount(), 0);
        QCOMPARE(child<QLabel>(h, "lblPodsumowanie")->text(),
                 QStringLiteral("Historia jest pusta: nie zapisano jeszcze żadnej próby odczytu."));
        QVERIFY(!child<QLabel>(h, "lblUszkodzone")->isVisible());
    }

    // Sorted by its days, the column makes room for the mark beside its title: no word of it is cut,
    // also in a window too narrow to give the columns more than they need.
    void theSortMarkStandsBesideTheWholeTitle() {
        pf->writeIni("[database]\r\ninit=x\r\n");
        pf->vehicle("KR1", "[config]\r\ntelefon=1\r\nstarttime=08:00:00\r\n");
        auto w = open();
        // Narrow enough that the columns get no spare width; in a wide window the title would fit
        // even if no room were kept for the mark.
        w->resize(400, w->height());
        idle();
        QHeaderView* header = grid(w.get())->horizontalHeader();
        const int c = DaneModel::ColDniOdOdczytu;
        // The click lands 4 pixels inside the section's left edge. The position comes from the
        // viewport, so it holds also when the header is scrolled.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(c) + 4, 4));
        idle();
        QVERIFY(header->isSortIndicatorShown());
        QCOMPARE(header->sortIndicatorSection(), c);
        // The title's room as the header draws it: the section less its margins and the mark.
        QStyleOptionHeader option;
        // initFrom() takes over only what any widget has, such as its state, palette and font
        // metrics. What belongs to a header section (orientation, text, mark) must be set by hand,
        // or the style would compute the rectangles of a section without a mark.
        option.initFrom(header);
        option.state |= QStyle::State_Horizontal;
        option.orientation = Qt::Horizontal;
        option.rect = QRect(0, 0, header->sectionSize(c), header->height());
        option.section = c;
        option.text = grid(w.get())->model()->headerData(c, Qt::Horizontal).toString();
        option.textAlignment = header->defaultAlignment();
        option.sortIndicator = header->sortIndicatorOrder() == Qt::AscendingOrder
                                   ? QStyleOptionHeader::SortUp
                                   : QStyleOptionHeader::SortDown;
        const QRect label = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header);
        const QRect mark = header->style()->subElementRect(QStyle::SE_HeaderArrow, &option, header);
        QVERIFY(!label.intersects(mark));
        const QFontMetrics titles(header->font());
        // The title may break at its spaces, so each word has to fit the label's width by itself,
        // not the title as a whole.
        for (const QString& word : option.text.split(QLatin1Char(' ')))
            QVERIFY2(titles.horizontalAdvance(word) <= label.width(),
                     qPrintable(QStringLiteral("%1: %2 of %3")
                                    .arg(word)
                                    .arg(titles.horizontalAdvance(word))
                                    .arg(label.width())));
    }

    // A: a week since its read (the last day allowed), B: eight days, C: never read well, D: today.
    void overdueRowsTheirCountAndTheSortByDays() {
        // Listed in an order that is not the one by days, so that sorting and going back to the
        // usual order can be told apart. A was read at 23:00, less than 7 x 24 hours ago, yet
        // counts 7 days: calendar days are counted, not hours.
        const std::pair<const char*, const char*> vehicles[] = {{"D", "2024-05-20 06:00:00"},
                                                                {"A", "2024-05-13 23:00:00"},
                                                                {"B", "2024-05-12 06:00:00"},
                                                                {"C", ""}};
        // Overdue means more days than the threshold. With 7 these are B (8 days) and C (never
        // read); with 8 only C is left, as B's 8 days are just allowed.
        for (const auto& [threshold, count] : {std::pair{7, 2}, std::pair{8, 1}}) {
            pf->writeIni("[database]\r\ninit=x\r\n[historia]\r\ndni_bez_odczytu=" +
                         std::to_string(threshold) + "\r\n");
            // Gives the vehicles start times from 08:00 to 08:03 in the order of the list, the
            // order the grid is expected to show before any sort.
            int minute = 0;
            for (const auto& [name, ostakt] : vehicles)
                pf->vehicle(name, "[config]\r\ntelefon=1\r\nstarttime=08:0" + std::to_string(minute++) +
                                      ":00\r\n[status]\r\nostakt=" + ostakt + "\r\n");
            auto w = open();
            QCOMPARE(column(w.get(), DaneModel::ColAuto), (QStringList{"D", "A", "B", "C"}));
            QCOMPARE(column(w.get(), DaneModel::ColDniOdOdczytu), (QStringList{"0", "7", "8", "brak"}));
            QCOMPARE(child<QLabel>(w.get(), "lblZalegle")->text(),
                     QStringLiteral("Zaległe odczyty: %1 (ponad %2 dni bez dobrego odczytu)")
                         .arg(count)
                         .arg(threshold));
            // The colours, the sort and the next day are checked once, with the threshold of 7;
            // the second round is there for the label's count.
            if (threshold != 7) continue;

            // Overdue rows on pale red; row 0 is the current one and left out.
            const QImage image = grid(w.get())->viewport()->grab().toImage();
            // Takes the pixel near the cell's right edge at half height, clear of the short phone
            // number "1", so that it is background and not text.
            const auto background = [&](int row) {
                const QRect r = cell(w.get(), row, DaneModel::ColTelefon);
                return image.pixelColor(r.right() - 2, r.center().y());
            };
            QCOMPARE(background(2), QColor(255, 216, 216));
            QCOMPARE(background(3), QColor(255, 216, 216));
            // Row 1 is A at exactly 7 days, which must not be coloured yet.
            QVERIFY(background(1) != QColor(255, 216, 216));

            QHeaderView* header = grid(w.get())->horizontalHeader();
            // Computed once and used for both clicks.
            const QPoint title(header->sectionViewportPosition(DaneModel::ColDniOdOdczytu) + 4, 4);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
            // The first click puts the longest unread on top, with the never read C before any
            // number of days. The second click doesn't reverse this but restores the usual order
            // and takes the mark away.
            QCOMPARE(column(w.get(), DaneModel::ColAuto), (QStringList{"C", "B", "A", "D"}));
            QVERIFY(header->isSortIndicatorShown());
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
            QCOMPARE(column(w.get(), DaneModel::ColAuto), (QStringList{"D", "A", "B", "C"}));
            QVERIFY(!header->isSortIndicatorShown());

            // The next day, without a read: A is overdue too.
            clock->advance(86400);
            // Moving the clock alone changes nothing on display; this call makes the window count
            // its days anew. A goes from 7 to 8 and joins B and C, hence 3.
            w->core().refreshToday();
            QCOMPARE(column(w.get(), DaneModel::ColDniOdOdczytu), (QStringList{"1", "8", "9", "brak"}));
            QCOMPARE(child<QLabel>(w.get(), "lblZalegle")->text(),
                     QStringLiteral("Zaległe odczyty: 3 (ponad 7 dni bez dobrego odczytu)"));
            // The next round opens its window on the same clock and expects the day counts of 20
            // May again.
            clock->set(Now);
        }
    }

    // A vehicle just added has its days to be read before it counts as overdue, also over a restart;
    // one of an older register, never read well, is overdue as it always was.
    void aNewVehicleIsOverdueOnlyItsDaysAfterItWasAdded() {
        pf->writeIni("[historia]\r\ndni_bez_odczytu=7\r\n");
        pf->vehicle("OLD", "[config]\r\ntelefon=1\r\nstarttime=08:00:00\r\n");
        op->newPasswords.push_back(QStringLiteral("a"));
        auto w = open();
        QLabel* zalegle = child<QLabel>(w.get(), "lblZalegle");
        // OLD has neither a last read nor a day on which it was added, so it has no days to wait
        // for and counts at once.
        QCOMPARE(zalegle->text(), QStringLiteral("Zaległe odczyty: 1 (ponad 7 dni bez dobrego odczytu)"));
        // What the operator will enter for the new vehicle. Its start at 09:00 comes after OLD's
        // 08:00, and it is expected in row 1.
        VehicleEntry e;
        e.number = QStringLiteral("NEW");
        e.phone = QStringLiteral("600100200");
        e.startSeconds = 9 * 3600;
        op->vehicleAnswers.push_back(e);
        QTest::mouseClick(child<QPushButton>(w.get(), "btnDodaj"), Qt::LeftButton);
        idle();
        QCOMPARE(column(w.get(), DaneModel::ColAuto), (QStringList{"OLD", "NEW"}));
        // The day of adding goes into the vehicle's config.ini at once; the restart further down
        // depends on it.
        QCOMPARE(pf->config("NEW").readString("status", "dodano", ""), std::string("2024-05-20"));
        QCOMPARE(zalegle->text(), QStringLiteral("Zaległe odczyty: 1 (ponad 7 dni bez dobrego odczytu)"));
        // Both show "brak", though only OLD is overdue: the column can't tell them apart, but the
        // row colour and the tooltip do.
        QCOMPARE(column(w.get(), DaneModel::ColDniOdOdczytu), (QStringList{"brak", "brak"}));
        QCOMPARE(
            grid(w.get())->model()->headerData(DaneModel::ColDniOdOdczytu, Qt::Horizontal, Qt::ToolTipRole),
            QStringLiteral("Dni od ostatniego dobrego odczytu (modemem lub przez GPRS).\n"
                           "Auto jest zaległe po 7 dniach bez odczytu; nowe auto liczy je od dnia dodania.\n"
                           "Kliknij, aby ułożyć auta od najdawniej odczytanych."));
        // The last allowed day is the day of adding plus the threshold: 20 May + 7 = 27 May,
        // itself included.
        QCOMPARE(
            grid(w.get())->model()->index(1, DaneModel::ColDniOdOdczytu).data(Qt::ToolTipRole).toString(),
            QStringLiteral("Jeszcze bez dobrego odczytu. Auto dodane 2024-05-20; bez odczytu do 2024-05-27 "
                           "włącznie nie jest zaległe."));
        // Tells for rows 0 and 1 whether they are painted pale red, by one background pixel each.
        // Neither row may be selected when it is called.
        const auto overdueShown = [&] {
            const QImage image = grid(w.get())->viewport()->grab().toImage();
            QList<bool> paleRed;
            for (int row = 0; row < 2; ++row) {
                const QRect r = cell(w.get(), row, DaneModel::ColTelefon);
                paleRed << (image.pixelColor(r.right() - 2, r.center().y()) == QColor(255, 216, 216));
            }
            return paleRed;
        };
        grid(w.get())->clearSelection(); // the current row would hide its colour
        QCOMPARE(overdueShown(), (QList<bool>{true, false}));

        // A week on, the last day it is allowed; over a restart too, which reads the day from config.ini.
        clock->advance(7 * 86400);
        w->core().refreshToday();
        QCOMPARE(zalegle->text(), QStringLiteral("Zaległe odczyty: 1 (ponad 7 dni bez dobrego odczytu)"));
        // Closing asks the operator for consent, so the yes must be queued first.
        op->answers.push_back(true);
        QVERIFY(w->close());
        // The old window is destroyed before open() runs; in a plain assignment the new one would
        // be built while the old still existed on the same data folder.
        w.reset();
        w = open();
        // The label went with the old window, so the pointer must be fetched again.
        zalegle = child<QLabel>(w.get(), "lblZalegle");
        QCOMPARE(zalegle->text(), QStringLiteral("Zaległe odczyty: 1 (ponad 7 dni bez dobrego odczytu)"));
        QCOMPARE(w->core().fleetReport().overdueCount(), 1);

        // The eighth day without a read: overdue, in the window and in the report.
        clock->advance(86400);
        // Now 28 May, 8 days after the adding and more than the 7 allowed: NEW joins OLD in the
        // label, the colours and the fleet report.
        w->core().refreshToday();
        QCOMPARE(zalegle->text(), QStringLiteral("Zaległe odczyty: 2 (ponad 7 dni bez dobrego odczytu)"));
        grid(w.get())->clearSelection();
        QCOMPARE(overdueShown(), (QList<bool>{true, true}));
        QCOMPARE(w->core().fleetReport().overdueCount(), 2);
    }
};

KESTA_QTEST(OfficeViewTest)
} // namespace office_view_test
} // namespace
#include "office_view_test.moc"
