#include "ChosenVehicle.h"
#include "FleetView.h"
#include "MapView.h"
#include "RouteWindow.h"
#include "VehicleRowMenu.h"
#include "utestserver2.h"

#include "positioning_FakeOperator.h"
#include "positioning_ServerWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTableView>
#include <QTest>

#include "QtTestRegistry.h"
#include <optional>
#include <set>

namespace {
namespace chosen_vehicle_test {

const DateTime now = DateTime::fromParts(2024, 5, 24, 10, 30, 0);
constexpr int speedSection = 8; // PREDKOSC

// The vehicle the dispatcher chose stays chosen while a busy fleet rebuilds, sorts and filters the
// grid under it; the map marks it and its route is the one that opens.
class ChosenVehicleTest : public QObject {
    Q_OBJECT

    std::optional<ServerWindowFolder> m_folder;
    FakeServerOperator m_op;
    FakeClock m_clock{now};

    std::unique_ptr<TfrmMain> makeWindow() { return m_folder->showWindow(m_clock, m_op); }

    template <typename T> static T* child(QWidget* w, const char* name) {
        T* c = w->findChild<T*>(QString::fromLatin1(name));
        if (!c) qFatal("no child %s", name);
        return c;
    }

    // Vehicles by name and speed (km/h), each somewhere in Warsaw.
    static VehicleSnapshot fleet(const std::vector<std::pair<const char*, int>>& speeds) {
        auto rows = std::make_shared<std::vector<VehicleRow>>();
        int i = 0;
        for (const auto& [name, speed] : speeds) {
            VehicleRow r;
            r.NAZWA = name;
            r.PREDKOSC = std::to_string(speed) + ".00 Km/h";
            r.VGRANICZNA = "90 Km/h";
            r.OPIS = "2024.05.24-10:30";
            r.SZEROKOSC = "52.2" + std::to_string(100 + 7 * i++) + "000N";
            r.DLUGOSC = "21.0122000E";
            r.received = now;
            rows->push_back(r);
        }
        std::sort(rows->begin(), rows->end(),
                  [](const VehicleRow& a, const VehicleRow& b) { return a.NAZWA < b.NAZWA; });
        return rows;
    }

    static QString selectedName(QTableView* grid) {
        const QModelIndexList rows = grid->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.first().data().toString() : QStringLiteral("<%1 rows>").arg(rows.size());
    }

    static void clickRowOf(TfrmMain& w, const char* name) {
        auto* grid = child<QTableView>(&w, "DBGridEH1");
        const QRect r = grid->visualRect(w.gridModel()->index(w.gridModel()->rowOf(name), 1));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
    }

    RouteWindow* routeShown(TfrmMain& w) {
        auto* route = w.findChild<RouteWindow*>();
        return route && route->isVisible() ? route : nullptr;
    }

    static QString routeVehicle(RouteWindow* route) { return child<QComboBox>(route, "cbPojazd")->currentText(); }

  private slots:
    void init() {
        m_folder.emplace("chosen_vehicle_test");
        m_folder->writeSettings();
        m_op = FakeServerOperator();
    }

    void cleanup() { m_folder.reset(); }

    // Sorted by speed, the chosen vehicle's row moves with every rebuild, past the row the cursor
    // was on; selection, cursor and the map's mark stay with it.
    void aSortedGridKeepsTheChosenVehicleThroughRebuilds() {
        auto w = makeWindow();
        auto* grid = child<QTableView>(w.get(), "DBGridEH1");
        MapView* map = w->fleetView()->map();
        VehicleGridModel* model = w->gridModel();
        model->setSnapshot(fleet({{"CAR1", 10}, {"CAR2", 20}, {"CAR3", 30}, {"CAR4", 40}, {"CAR5", 50}}));
        emit grid->horizontalHeader()->sectionClicked(speedSection);
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("CAR1"));
        clickRowOf(*w, "CAR2");
        QCOMPARE(selectedName(grid), QStringLiteral("CAR2"));
        QCOMPARE(map->selected(), QStringLiteral("CAR2"));
        std::set<int> rowsSeen;
        for (int speed : {60, 15, 45, 1, 35}) { // sorted as texts: rows 4, 1, 3, 0, 2
            model->setSnapshot(
                fleet({{"CAR1", 10}, {"CAR2", speed}, {"CAR3", 30}, {"CAR4", 40}, {"CAR5", 50}}));
            QCOMPARE(selectedName(grid), QStringLiteral("CAR2"));
            QCOMPARE(grid->currentIndex().siblingAtColumn(0).data().toString(), QStringLiteral("CAR2"));
            QCOMPARE(map->selected(), QStringLiteral("CAR2"));
            QCOMPARE(w->fleetView()->chosen()->name(), std::string("CAR2"));
            rowsSeen.insert(grid->currentIndex().row());
        }
        QCOMPARE(rowsSeen, (std::set<int>{0, 1, 2, 3, 4}));
        // The map marks it once it draws the new markers.
        QTRY_VERIFY(!map->markers().isEmpty());
        QCOMPARE(map->selected(), QStringLiteral("CAR2"));
        // Another sort keeps it too.
        emit grid->horizontalHeader()->sectionClicked(0);
        emit grid->horizontalHeader()->sectionClicked(0);
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("CAR5"));
        QCOMPARE(selectedName(grid), QStringLiteral("CAR2"));
        QCOMPARE(grid->currentIndex().row(), 3);
    }

    // Filtered out or removed, the vehicle is no longer chosen, nor marked; nothing else is chosen
    // in its place.
    void aVehicleThatLeavesTheGridIsNoLongerChosen() {
        auto w = makeWindow();
        auto* grid = child<QTableView>(w.get(), "DBGridEH1");
        MapView* map = w->fleetView()->map();
        auto rows = std::make_shared<std::vector<VehicleRow>>(*fleet({{"CAR1", 10}, {"CAR2", 20}, {"CAR3", 30}}));
        (*rows)[0].received = now.addSeconds(-2 * 3600); // CAR1 silent
        w->gridModel()->setSnapshot(rows);
        clickRowOf(*w, "CAR2");
        QCOMPARE(map->selected(), QStringLiteral("CAR2"));
        auto* onlySilent = child<QCheckBox>(w.get(), "chkTylkoBezRaportu");
        onlySilent->setChecked(true);
        QCOMPARE(w->gridModel()->rowCount(), 1);
        QVERIFY(grid->selectionModel()->selectedRows().isEmpty());
        QCOMPARE(map->selected(), QString());
        QCOMPARE(w->fleetView()->chosen()->name(), std::string());
        onlySilent->setChecked(false);
        QVERIFY(grid->selectionModel()->selectedRows().isEmpty());
        QCOMPARE(map->selected(), QString());

        clickRowOf(*w, "CAR3");
        QCOMPARE(map->selected(), QStringLiteral("CAR3"));
        w->gridModel()->setSnapshot(fleet({{"CAR1", 10}, {"CAR2", 20}}));
        QVERIFY(grid->selectionModel()->selectedRows().isEmpty());
        QCOMPARE(map->selected(), QString());
    }

    // "Szukaj" chooses the first vehicle by name whose name begins with the text, however the grid
    // is sorted; letters typed into the grid go there.
    void theSearchChoosesTheFirstNameThatBeginsWithTheText() {
        auto w = makeWindow();
        auto* grid = child<QTableView>(w.get(), "DBGridEH1");
        w->gridModel()->setSnapshot(
            fleet({{"WX100", 50}, {"SIM1", 10}, {"SIM11", 30}, {"SIM2", 20}, {"KR7", 40}}));
        emit grid->horizontalHeader()->sectionClicked(speedSection);
        emit grid->horizontalHeader()->sectionClicked(speedSection); // fastest first: SIM1 last
        auto* search = child<QLineEdit>(w.get(), "edSzukaj");
        const struct {
            const char* typed;
            const char* chosen;
        } cases[] = {{"s", "SIM1"}, {"sim2", "SIM2"}, {"SIM11", "SIM11"}, {"k", "KR7"}, {"WX1", "WX100"}};
        for (const auto& c : cases) {
            search->clear();
            QTest::keyClicks(search, c.typed);
            QCOMPARE(selectedName(grid), QString::fromLatin1(c.chosen));
            QCOMPARE(w->fleetView()->map()->selected(), QString::fromLatin1(c.chosen));
            QVERIFY(search->toolTip().isEmpty());
        }
        search->clear();
        QTest::keyClicks(search, "XYZ");
        QCOMPARE(search->toolTip(), QStringLiteral("Żaden pojazd w tabeli nie ma takiej nazwy."));
        QCOMPARE(selectedName(grid), QStringLiteral("WX100")); // the last choice stays

        // Typed into the grid, a name goes to the search; Enter hands the keyboard back to the grid.
        grid->setFocus();
        QTest::keyClick(grid, 'K');
        QCOMPARE(w->focusWidget(), static_cast<QWidget*>(search));
        QTest::keyClick(search, 'R');
        QCOMPARE(search->text(), QStringLiteral("KR"));
        QCOMPARE(selectedName(grid), QStringLiteral("KR7"));
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(w->focusWidget(), static_cast<QWidget*>(grid));
    }

    // The route opens for the chosen vehicle: from "Pokaż trasę", first in the row's menu (also
    // opened by the menu key, on the current row), on Enter, and on a double-click even when a
    // rebuild moved the rows between its two clicks.
    void theRouteOpensForTheChosenVehicle() {
        auto w = makeWindow();
        auto* grid = child<QTableView>(w.get(), "DBGridEH1");
        VehicleGridModel* model = w->gridModel();
        model->setSnapshot(fleet({{"CAR1", 10}, {"CAR2", 20}, {"CAR3", 30}}));
        emit grid->horizontalHeader()->sectionClicked(speedSection);

        QMenu* menu = w->rowMenu()->popUpAt(grid->visualRect(model->index(model->rowOf("CAR2"), 0)).center());
        QVERIFY(menu);
        const QList<QAction*> actions = menu->actions();
        QCOMPARE(actions.first()->text(), QStringLiteral("Pokaż trasę\tEnter"));
        QCOMPARE(menu->defaultAction(), actions.first());
        QCOMPARE(actions.last()->text(), QStringLiteral("Usuń pojazd z tabeli"));
        // CAR2 becomes the fastest before the dispatcher picks the item: its route still opens.
        model->setSnapshot(fleet({{"CAR1", 10}, {"CAR2", 90}, {"CAR3", 30}}));
        actions.first()->trigger();
        menu->close();
        QTRY_VERIFY(routeShown(*w));
        QCOMPARE(routeVehicle(routeShown(*w)), QStringLiteral("CAR2"));
        routeShown(*w)->close();

        clickRowOf(*w, "CAR3");
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Return);
        QTRY_VERIFY(routeShown(*w));
        QCOMPARE(routeVehicle(routeShown(*w)), QStringLiteral("CAR3"));
        routeShown(*w)->close();

        // The menu key: the menu of the current row, wherever the mouse is.
        QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(1, 1), grid->mapToGlobal(QPoint(1, 1)));
        QApplication::sendEvent(grid, &key);
        QMenu* keyMenu = nullptr;
        for (QMenu* m : w->findChildren<QMenu*>(QStringLiteral("mnuWiersz")))
            if (m->isVisible()) keyMenu = m;
        QVERIFY(keyMenu);
        const QRect current = grid->visualRect(grid->currentIndex());
        QVERIFY(keyMenu->geometry().contains(grid->viewport()->mapToGlobal(current.center()) + QPoint(1, 1)));
        keyMenu->close();

        // Pressed on CAR1's row; before the second click CAR1 has moved and CAR3 stands there.
        const QPoint onCar1 = grid->visualRect(model->index(model->rowOf("CAR1"), 1)).center();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, onCar1);
        model->setSnapshot(fleet({{"CAR1", 95}, {"CAR2", 90}, {"CAR3", 5}}));
        QCOMPARE(model->index(grid->rowAt(onCar1.y()), 0).data().toString(), QStringLiteral("CAR3"));
        // The second press of a double-click comes as the double-click itself.
        QMouseEvent second(QEvent::MouseButtonDblClick, onCar1, grid->viewport()->mapToGlobal(onCar1), Qt::LeftButton,
                           Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid->viewport(), &second);
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, onCar1);
        QTRY_VERIFY(routeShown(*w));
        QCOMPARE(routeVehicle(routeShown(*w)), QStringLiteral("CAR1"));
        routeShown(*w)->close();
        w->close();
    }
};

KESTA_QTEST(ChosenVehicleTest)
} // namespace chosen_vehicle_test
} // namespace
#include "chosen_vehicle_test.moc"
