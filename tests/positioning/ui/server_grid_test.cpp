/*
 * Drives the real main window through its grid, its frozen name column, its empty-grid note and
 * its top strip, and checks what is then on the screen. Each test gets a fresh working folder with
 * its own serwer.ini, written before the window is made. Layout tests put ready-made rows straight
 * into the grid's model, while the tests of rebuilds, counters and the note start the server and
 * let a device simulator send frames to its port. The fake clock and fake operator are shared with
 * the window by pointer, so times are fixed and messages can be read back.
 */
#include "ColumnFitter.h"
#include "FleetView.h"
#include "MapView.h"
#include "utestserver2.h"

#include "GridMouse.h"
#include "positioning_FakeOperator.h"
#include "positioning_LoopbackProcess.h"
#include "positioning_devicesim.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <QToolTip>

#include "QtTestRegistry.h"
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {
namespace server_grid_test {

namespace fs = std::filesystem;

// Beaconhall's grid and top strip as a dispatcher reads them: columns that show their titles and
// values whole, the name in view when the grid scrolls sideways, an empty grid that says what it
// waits for, and counters that do not move the strip when they fill.
class ServerGridTest : public QObject {
    Q_OBJECT

    fs::path m_dir;
    // The working directory before the test; init() changes it for the whole process, so cleanup()
    // has to put it back.
    fs::path m_old;
    FakeServerOperator m_op;
    // A fixed time, so that the planned read shown in the top strip can be compared as exact text.
    FakeClock m_clock{DateTime::fromParts(2024, 5, 24, 10, 30, 0)};

    // Makes and shows the window with the fixture's folder, clock and operator. The window gets
    // plain pointers to members of this object; it is held in a local of the test, so it is gone
    // before cleanup() removes the folder and before those members end. Arguments go to the window
    // as from a command line: with "start" the tests expect it to listen by itself.
    std::unique_ptr<TfrmMain> makeWindow(const QStringList& args) {
        ServerSetup setup;
        setup.programFolder = m_dir;
        setup.clock = &m_clock;
        setup.op = &m_op;
        setup.timing.closingPause = std::chrono::milliseconds(100);
        auto w = std::make_unique<TfrmMain>(args, setup);
        w->show();
        // qFatal ends the whole run. QVERIFY cannot be used here, since it leaves the function
        // with a bare return and this one must return a window.
        if (!QTest::qWaitForWindowExposed(w.get())) qFatal("window not shown");
        QTest::qWait(20);
        return w;
    }

    // Finds a child by its object name and never returns null: a missing or differently typed
    // child ends the run with its name, so callers use the result unchecked.
    template <typename T> static T* child(QWidget* w, const char* name) {
        T* c = w->findChild<T*>(QString::fromLatin1(name));
        if (!c) qFatal("no child %s", name);
        return c;
    }

    // Rows whose values are the widest their columns meet.
    static VehicleSnapshot wideRows(int count) {
        auto rows = std::make_shared<std::vector<VehicleRow>>();
        for (int i = 0; i < count; ++i) {
            VehicleRow r;
            // Names rise with the row, WX10000, WX10001 and so on, all equally long; the sorting
            // test relies on that order.
            r.NAZWA = "WX" + std::to_string(10000 + i);
            r.OPIS = "2024.05.24-10:29";
            r.KIEROWCA = "1234567890";
            r.PREDKOSC = "106.09 Km/";
            r.GPS = "BRAK";
            r.SILNIK = "WY\xa3"; // WYŁ
            r.PUNKTY = "123456789 m";
            r.VGRANICZNA = "130 Km/h";
            r.LICENCJA = "0012A4FF00003B01";
            r.PALIWO = "Plywak-57 %";
            r.LICZNIK_ODCZYTOW = 12345;
            r.SZEROKOSC = "52.2297000N";
            r.DLUGOSC = "21.0122000E";
            r.ODCZYT = DateTime::fromParts(2024, 5, 24, 14, 3, 7);
            r.PROBA_ODCZYTU = r.ODCZYT;
            rows->push_back(r);
        }
        return rows;
    }

  private slots:
    void init() {
        m_old = fs::current_path();
        // The process id in the name keeps two runs at the same time out of each other's folder.
        // What an earlier run left under the same name is removed first.
        m_dir = fs::temp_directory_path() / ("server_grid_test_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        fs::current_path(m_dir);
        // A free port is picked for each test, so a port already in use does not stop the server.
        // The history is switched off, which the double-click test below depends on for its
        // message.
        std::ofstream(m_dir / "serwer.ini")
            << "[Ustawienia]\r\nPort=" << freePort() << "\r\n[Mapa]\r\nKafelki=\r\n[Historia]\r\nWlaczona=0\r\n";
        // Assigned in place, so messages from the previous test are dropped while the address
        // handed to the windows stays the same.
        m_op = FakeServerOperator();
    }

    void cleanup() {
        // The process leaves the folder before it is removed; otherwise its working directory
        // would be one that no longer exists.
        fs::current_path(m_old);
        fs::remove_all(m_dir);
    }

    void columnsShowTheirTitlesAndValuesWhole() {
        auto w = makeWindow({});
        auto* grid = child<QTableView>(w.get(), "DBGridEH1");
        VehicleGridModel* model = w->gridModel();
        // The rows go in without a server; the short wait lets the event loop run so that the
        // columns are fitted before they are measured.
        model->setSnapshot(wideRows(3));
        QTest::qWait(20);
        const QFontMetrics titles(grid->horizontalHeader()->font());
        const QFontMetrics values(grid->font());
        for (int c = 0; c < model->columnCount(); ++c) {
            const QString title = model->headerData(c, Qt::Horizontal).toString();
            // Columns past vehicleColumnCount have no given width, so for them only the title and
            // value checks below count.
            const int given = c < vehicleColumnCount ? VehicleGridModel::sectionWidth(c) : 0;
            QVERIFY2(grid->columnWidth(c) >= given, qPrintable(title));
            // Titles wrap at their spaces: every word whole ("Długość", "geograficzna", "Longitude").
            for (const QString& word : title.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                QVERIFY2(grid->columnWidth(c) >= titles.horizontalAdvance(word) + 4, qPrintable(word));
            // The first row is enough, as the rows differ only in the digits of the name.
            const QString value = model->index(0, c).data().toString();
            // The 6 pixels are room beyond the bare text. On failure the message gives the value,
            // the column's width, the text's width and the need the fitter worked out.
            QVERIFY2(grid->columnWidth(c) >= values.horizontalAdvance(value) + 6,
                     qPrintable(value + QString(" %1 %2 %3")
                                            .arg(grid->columnWidth(c))
                                            .arg(values.horizontalAdvance(value))
                                            .arg(w->columnFitter()->need(c))));
        }
        // Three lines of title fit the header.
        QVERIFY(grid->horizontalHeader()->height() >= 3 * titles.lineSpacing());
    }

    void spareRoomIsSharedAndTheOperatorsWidthIsKept() {
        auto w = makeWindow({});
        auto* grid = child<QTableView>(w.get(), "DBGridEH1");
        VehicleGridModel* model = w->gridModel();
        model->setSnapshot(wideRows(2));
        // A grid wider than its columns need: they fill it, none narrower than it needs.
        w->resize(2600, 700);
        // Widening the window alone could leave the new room to the map, so the splitter is told
        // to give the grid most of it.
        child<QSplitter>(w.get(), "splMapa")->setSizes({2300, 300});
        QTest::qWait(50);
        int total = 0;
        for (int c = 0; c < model->columnCount(); ++c) {
            QVERIFY(grid->columnWidth(c) >= w->columnFitter()->need(c));
            total += grid->columnWidth(c);
        }
        // The widths must add up to the viewport exactly: a smaller sum would leave an empty strip
        // at the right, a larger one would bring a sideways scroll.
        QCOMPARE(total, grid->viewport()->width());

        // Dragged wider by hand, the name's column keeps that width through rebuilds and new rows.
        const int before = grid->columnWidth(0);
        dragColumnEdge(grid, 0, 60);
        QVERIFY(w->columnFitter()->setByOperator(0));
        const int dragged = grid->columnWidth(0);
        // The drag is 60 pixels, but only more than 30 is asked for, so the exact pixel where the
        // edge is caught does not matter.
        QVERIFY(dragged > before + 30);
        model->setSnapshot(wideRows(5));
        QTest::qWait(20);
        QCOMPARE(grid->columnWidth(0), dragged);
        // Only the dragged column counts as set by hand; its neighbour stays with the fitter.
        QVERIFY(!w->columnFitter()->setByOperator(1));
    }

    void aCutValueShowsWholeInATooltip() {
        auto w = makeWindow({});
        auto* grid = child<QTableView>(w.get(), "DBGridEH1");
        w->gridModel()->setSnapshot(wideRows(1));
        QTest::qWait(20);
        const int licencja = 6;
        // Dragged 60 pixels narrower, the column no longer holds the 16 characters of the licence,
        // and the fitter keeps it so because the operator set it.
        dragColumnEdge(grid, licencja, -60);
        QVERIFY(w->columnFitter()->setByOperator(licencja));
        const QModelIndex cell = w->gridModel()->index(0, licencja);
        const QRect r = grid->visualRect(cell);
        // The tooltip event is sent straight to the viewport at the cell's centre, so the test
        // needs neither a resting mouse nor the tooltip delay.
        QHelpEvent help(QEvent::ToolTip, r.center(), grid->viewport()->mapToGlobal(r.center()));
        QApplication::sendEvent(grid->viewport(), &help);
        QCOMPARE(QToolTip::text(), QStringLiteral("0012A4FF00003B01"));
        QToolTip::hideText();
        // A value that fits shows no tooltip of its own.
        const QRect name = grid->visualRect(w->gridModel()->index(0, 0));
        QHelpEvent plain(QEvent::ToolTip, name.center(), grid->viewport()->mapToGlobal(name.center()));
        QApplication::sendEvent(grid->viewport(), &plain);
        // Another tooltip may be up; what must not appear is the name itself, which is already
        // readable in its cell.
        QVERIFY(!QToolTip::isVisible() || QToolTip::text() != QStringLiteral("WX10000"));
        QToolTip::hideText();
    }

    void theNameStaysInViewWhenTheGridScrollsSideways() {
        auto w = makeWindow({});
        auto* grid = child<QTableView>(w.get(), "DBGridEH1");
        VehicleGridModel* model = w->gridModel();
        model->setSnapshot(wideRows(4));
        QTest::qWait(20);
        auto* frozen = child<QTableView>(w.get(), "DBGridEH1Frozen");
        // Before any scrolling the grid shows its own name column, so the frozen copy stays
        // hidden.
        QVERIFY(!frozen->isVisible());
        grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
        QTest::qWait(20);
        // Proves that the columns really are wider than the view; with nothing to scroll, the
        // checks below would say nothing.
        QVERIFY(grid->horizontalScrollBar()->value() > 0);
        QVERIFY(frozen->isVisible());
        QVERIFY(child<QWidget>(w.get(), "DBGridEH1FrozenEdge")->isVisible());
        QVERIFY(!frozen->isColumnHidden(0));
        // The frozen view sits on the same model, so its other columns have to be hidden to leave
        // the name alone.
        for (int c = 1; c < model->columnCount(); ++c)
            QVERIFY(frozen->isColumnHidden(c));
        QCOMPARE(frozen->columnWidth(0), grid->columnWidth(0));
        // Same width and same row height position, so a name lines up with the rest of its row.
        QCOMPARE(frozen->visualRect(model->index(2, 0)).top(), grid->visualRect(model->index(2, 0)).top());

        // The name's cells act as the grid's: the row's menu, and its title sorts.
        const QPoint third = frozen->visualRect(model->index(2, 0)).center();
        // The history is off here: a double-click asks for the route and is told so.
        QTest::mouseClick(frozen->viewport(), Qt::LeftButton, {}, third); // as a hand presses first
        QTest::mouseDClick(frozen->viewport(), Qt::LeftButton, {}, third);
        QVERIFY(m_op.messages.contains(
            QStringLiteral("Historia pozycji jest wyłączona (serwer.ini: [Historia] Wlaczona=0).")));
        // The signal is emitted directly in place of a right click, with the position in the
        // frozen view's own coordinates.
        emit frozen->customContextMenuRequested(third);
        auto* menu = w->findChild<QMenu*>(QStringLiteral("mnuWiersz"));
        QVERIFY(menu);
        QVERIFY(menu->isVisible());
        menu->close();
        // The first click on the title sorts by name, the second turns the order round: of WX10000
        // to WX10003, the last one then stands first.
        QTest::mouseClick(frozen->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(frozen->columnWidth(0) / 2, frozen->horizontalHeader()->height() / 2));
        QCOMPARE(model->sortSection(), 0);
        QTest::mouseClick(frozen->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(frozen->columnWidth(0) / 2, frozen->horizontalHeader()->height() / 2));
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("WX10003"));
        QVERIFY(frozen->horizontalHeader()->isSortIndicatorShown());
        QCOMPARE(frozen->horizontalHeader()->sortIndicatorSection(), 0);
        // Both headers must show the same direction, though the clicks went only to the frozen
        // one.
        QCOMPARE(frozen->horizontalHeader()->sortIndicatorOrder(),
                 grid->horizontalHeader()->sortIndicatorOrder());
    }

    // Coming to the window gives the grid a cursor on its first row, not a chosen vehicle: a
    // rebuild must not turn that cursor into a selection (the map would mark that vehicle).
    void aRebuildSelectsNoVehicleTheDispatcherDidNotChoose() {
        auto w = makeWindow({"start"});
        QTRY_VERIFY(w->listening());
        // The count says the simulator's three frames went through; the rows reach the grid later,
        // so they are waited for separately.
        QCOMPARE(runDevicesim(w->listeningPort(), "--fleet 3 --prefix CAR").summary["frames"],
                 std::string("3"));
        QTRY_COMPARE(w->gridModel()->rowCount(), 3);
        auto* grid = child<QTableView>(w.get(), "DBGridEH1");
        // The grid has the keyboard from the start; coming back to the window gives it again.
        grid->clearFocus();
        grid->setFocus(Qt::ActiveWindowFocusReason);
        QTRY_VERIFY(grid->currentIndex().isValid());
        QVERIFY(grid->selectionModel()->selectedRows().isEmpty());
        MapView* map = w->fleetView()->map();
        QVERIFY(map->selected().isEmpty());
        // A second run of the same fleet leaves three rows as before, so the row count cannot tell
        // that a rebuild came. The snapshot's pointer can, and it is only compared, never
        // followed.
        const void* before = w->gridModel()->snapshot().get();
        QCOMPARE(runDevicesim(w->listeningPort(), "--fleet 3 --prefix CAR").summary["frames"],
                 std::string("3"));
        QTRY_VERIFY(w->gridModel()->snapshot().get() != before);
        // Leaves time for a selection made late, after the new snapshot is already in, to show
        // itself.
        QTest::qWait(150);
        QCOMPARE(grid->currentIndex().row(), 0);
        QVERIFY(grid->selectionModel()->selectedRows().isEmpty());
        QVERIFY(map->selected().isEmpty());
        // A vehicle the dispatcher picked stays picked through the rebuilds.
        grid->selectRow(1);
        const void* picked = w->gridModel()->snapshot().get();
        QCOMPARE(runDevicesim(w->listeningPort(), "--fleet 3 --prefix CAR").summary["frames"],
                 std::string("3"));
        QTRY_VERIFY(w->gridModel()->snapshot().get() != picked);
        QTest::qWait(150);
        QCOMPARE(grid->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(grid->selectionModel()->selectedRows().first().row(), 1);
        // The second row is CAR1, and the map has to follow the row picked in the grid.
        QCOMPARE(map->selected(), QStringLiteral("CAR1"));
    }

    void theWindowCanBeEnlargedAndTheGridGrowsWithIt() {
        auto w = makeWindow({});
        auto* grid = child<QTableView>(w.get(), "DBGridEH1");
        // Taken before the resize; the growth asked for, 100 pixels across and 50 down, leaves
        // room for the other parts of the window to take their share.
        const QSize small = grid->size();
        w->resize(1366, 768);
        QTest::qWait(50);
        QCOMPARE(w->size(), QSize(1366, 768));
        QVERIFY(grid->width() > small.width() + 100);
        QVERIFY(grid->height() > small.height() + 50);
        QVERIFY(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    }

    void theEmptyGridSaysWhatItWaitsFor() {
        auto w = makeWindow({});
        auto* note = child<QLabel>(w.get(), "DBGridEH1Pusta");
        QVERIFY(note->isVisible());
        QVERIFY(note->text().startsWith(QStringLiteral("Brak pojazdów w tabeli.")));
        QVERIFY(note->text().contains(QStringLiteral("naciśnij Start")));
        // The note has to change with the server's state, from telling to press Start to naming
        // the port it now listens on.
        w->StartServer();
        QVERIFY(w->listening());
        QVERIFY(note->text().contains(QStringLiteral("na porcie %1").arg(w->listeningPort())));
        QCOMPARE(runDevicesim(w->listeningPort(), "--fleet 1 --prefix CAR").summary["frames"],
                 std::string("1"));
        QTRY_COMPARE(w->gridModel()->rowCount(), 1);
        QVERIFY(!note->isVisible());
        // Only the silent ones asked for, and none is: the note says so, not that there are no vehicles.
        child<QCheckBox>(w.get(), "chkTylkoBezRaportu")->setChecked(true);
        // The one vehicle has just reported, so the filter leaves no rows although the fleet is
        // not empty.
        QCOMPARE(w->gridModel()->rowCount(), 0);
        QVERIFY(note->isVisible());
        QVERIFY(note->text().contains(QStringLiteral("żaden nie milczy")));
        child<QCheckBox>(w.get(), "chkTylkoBezRaportu")->setChecked(false);
        QVERIFY(!note->isVisible());
        w->StopServer();
    }

    // Nothing in the top strip moves when the first connection fills its labels, and the clock
    // stands apart from the planned read, so it is not read as the planned time.
    void theTopStripStaysStillAndTheClockApart() {
        auto w = makeWindow({"start"});
        QTRY_VERIFY(w->listening());
        const char* const names[] = {"lbIlosc",         "lbWontki", "lbPlanOdczytu", "rgGodzina",
                                     "btOdczytajTeraz", "cbKasuj",  "RxClock1",      "Label4"};
        // Places are taken in the window's coordinates and with sizes, so a label that grows or a
        // parent that shifts also counts as a move.
        auto places = [&] {
            QList<QRect> r;
            for (const char* n : names)
                r << QRect(child<QWidget>(w.get(), n)->mapTo(w.get(), QPoint(0, 0)),
                           child<QWidget>(w.get(), n)->size());
            return r;
        };
        const QList<QRect> before = places();
        QVERIFY(child<QLabel>(w.get(), "lbPlanOdczytu")->text().isEmpty());
        QCOMPARE(runDevicesim(w->listeningPort(), "--fleet 2 --prefix CAR").summary["frames"],
                 std::string("2"));
        // The fake clock stands at 10:30 on 24 May, so the planned read falls on 01:00 the next
        // day. This text also marks the moment the strip has been filled.
        QTRY_COMPARE(child<QLabel>(w.get(), "lbPlanOdczytu")->text(), QStringLiteral("25-05-2024 01:00:00"));
        QTest::qWait(150);
        // The places were first taken while the plan label was still empty, so this compares an
        // empty strip with a filled one.
        QCOMPARE(places(), before);

        auto* plan = child<QLabel>(w.get(), "lbPlanOdczytu");
        auto* clock = child<QLabel>(w.get(), "RxClock1");
        auto* line = child<QWidget>(w.get(), "lnZegar");
        const int planRight = plan->mapTo(w.get(), QPoint(plan->width(), 0)).x();
        const int lineX = line->mapTo(w.get(), QPoint(0, 0)).x();
        // From left to right: the end of the plan label, the dividing line, then the clock. All
        // three are mapped to the window, since they may have different parents.
        QVERIFY(lineX >= planRight);
        QVERIFY(clock->mapTo(w.get(), QPoint(0, 0)).x() > lineX);
        QCOMPARE(child<QLabel>(w.get(), "lbZegarOpis")->text(), QStringLiteral("Czas bieżący"));
        // A full date and time must fit the label's fixed place, or it would be cut once filled.
        QVERIFY(plan->fontMetrics().horizontalAdvance(QStringLiteral("24-05-2024 14:03:07")) <=
                plan->width());
    }
};

KESTA_QTEST(ServerGridTest)
} // namespace server_grid_test
} // namespace
#include "server_grid_test.moc"
