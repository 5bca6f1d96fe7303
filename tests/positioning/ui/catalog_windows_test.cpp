// The places, drivers and vehicles windows over a real SQLite history: a place added by a click on
// the map with its name and radius, changed, removed, read from and written to CSV; drivers named,
// vehicles given their tank; the server's menu that opens them.
#include "CatalogCsv.h"
#include "CatalogMenu.h"
#include "DriversWindow.h"
#include "FileIo.h"
#include "PlacesWindow.h"
#include "SqliteHistoryStore.h"
#include "VehiclesWindow.h"
#include "utestserver2.h"

#include "positioning_FakeOperator.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "QtTestRegistry.h"

#include <deque>
#include <fstream>

namespace {
namespace catalog_windows_test {

namespace fs = std::filesystem;

class CatalogWindowsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::deque<std::optional<Place>> m_places;
    std::deque<std::optional<DriverName>> m_drivers;
    std::deque<QString> m_files;
    std::deque<bool> m_yes;
    QStringList m_titles;

    fs::path file() const { return fs::path(m_dir.path().toStdString()) / "Historia.sqlite"; }
    std::unique_ptr<HistoryStore> store() const {
        return std::make_unique<SqliteHistoryStore>(file(), "test:1", StoreUse::Write);
    }

    // Answers from the queues, and the proposals kept to look at.
    CatalogAsk answers() {
        CatalogAsk a;
        a.place = [this](const Place& proposed, const QString& title) -> std::optional<Place> {
            m_titles << title;
            auto answer = m_places.front();
            m_places.pop_front();
            if (answer) {
                answer->id = proposed.id;
                if (answer->latitude == 0) answer->latitude = proposed.latitude;
                if (answer->longitude == 0) answer->longitude = proposed.longitude;
            }
            return answer;
        };
        a.driver = [this](const DriverName&, const QString& title) {
            m_titles << title;
            auto answer = m_drivers.front();
            m_drivers.pop_front();
            return answer;
        };
        a.csvFile = [this](const QString&, bool) {
            const QString f = m_files.front();
            m_files.pop_front();
            return f;
        };
        a.yes = [this](const QString& question) {
            m_titles << question;
            const bool y = m_yes.front();
            m_yes.pop_front();
            return y;
        };
        return a;
    }

    template <typename W> std::unique_ptr<W> open() {
        auto w = std::make_unique<W>([this] { return store(); });
        w->setAsk(answers());
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get())) qFatal("window not shown");
        return w;
    }

    static void click(QWidget* w, const char* button) {
        auto* b = w->findChild<QPushButton*>(QString::fromLatin1(button));
        if (!b) qFatal("no button %s", button);
        QTest::mouseClick(b, Qt::LeftButton);
    }

  private slots:
    void init() {
        fs::remove(file());
        m_titles.clear();
    }

    void aPlaceIsAddedByAClickOnTheMapChangedAndRemoved() {
        auto w = open<PlacesWindow>();
        w->map()->setView({52.2297, 21.0122}, 14);
        click(w.get(), "btDodaj");
        QVERIFY(w->adding());
        QCOMPARE(w->status(), QStringLiteral("Kliknij na mapie środek nowego miejsca."));
        const QPoint where(w->map()->width() / 2, w->map()->height() / 2);
        const mercator::LatLon centre = w->map()->centre();
        m_places.push_back(Place{0, "Klient A", 0, 0, 300});
        QTest::mouseClick(w->map(), Qt::LeftButton, {}, where);
        QCOMPARE(m_titles.value(0), QStringLiteral("Nowe miejsce"));
        QVERIFY(!w->adding());
        QCOMPARE(w->status(), QStringLiteral("Dodano miejsce „Klient A”."));
        auto kept = store()->catalog().places();
        QCOMPARE(kept.size(), std::size_t(1));
        QVERIFY(std::abs(kept[0].latitude - centre.lat) < 0.0005);
        QVERIFY(std::abs(kept[0].longitude - centre.lon) < 0.0005);
        auto* table = w->findChild<QTableView*>("tvMiejsca");
        QCOMPARE(table->model()->rowCount(), 1);
        QCOMPARE(table->model()->index(0, 0).data().toString(), QStringLiteral("Klient A"));
        QCOMPARE(table->model()->index(0, 3).data().toString(), QStringLiteral("300"));
        QCOMPARE(table->currentIndex().row(), 0); // the new place chosen
        // Drawn where it was clicked: the map's middle is tinted by the selected circle.
        QTest::qWait(20);
        const QColor middle = w->map()->grab().toImage().pixelColor(where + QPoint(0, 20));
        QVERIFY2(middle.green() > middle.red() + 20, qPrintable(middle.name()));
        QCOMPARE(w->map()->circles().size(), 1);
        QVERIFY(w->map()->circles()[0].selected);

        m_places.push_back(Place{0, "Klient A (rampa 2)", kept[0].latitude, kept[0].longitude, 450});
        click(w.get(), "btZmien");
        QCOMPARE(store()->catalog().places()[0].name, std::string("Klient A (rampa 2)"));
        QCOMPARE(store()->catalog().places()[0].radiusM, 450.0);
        QCOMPARE(store()->catalog().places()[0].id, kept[0].id);

        m_places.push_back(Place{0, "Za mały", 52, 21, 20});
        click(w.get(), "btZmien");
        QVERIFY2(w->status().contains(QStringLiteral("promień")), qPrintable(w->status()));
        QCOMPARE(store()->catalog().places()[0].radiusM, 450.0);

        m_yes = {false, true};
        click(w.get(), "btUsun");
        QCOMPARE(store()->catalog().places().size(), std::size_t(1));
        QCOMPARE(m_titles.last(), QStringLiteral("Usunąć miejsce „Klient A (rampa 2)”?"));
        click(w.get(), "btUsun");
        QVERIFY(store()->catalog().places().empty());
        QCOMPARE(table->model()->rowCount(), 0);
        QVERIFY(!w->findChild<QPushButton*>("btUsun")->isEnabled());
    }

    void placesAreReadFromAndWrittenToCsv() {
        const QString in = m_dir.filePath("wejscie.csv"), out = m_dir.filePath("miejsca.csv");
        std::ofstream(in.toStdString())
            << "Nazwa;Szerokość;Długość;Promień\nBaza;52,2;21,0;300\nZły;52;21;10\n"
               "Klient B;52.3349;21.2207;150\n";
        auto w = open<PlacesWindow>();
        m_files = {in, out};
        click(w.get(), "btWczytaj");
        QVERIFY2(w->status().contains(QStringLiteral("Wczytano miejsc: 2")), qPrintable(w->status()));
        QVERIFY2(w->status().contains(QStringLiteral("wiersz 3")), qPrintable(w->status()));
        QCOMPARE(w->findChild<QTableView*>("tvMiejsca")->model()->rowCount(), 2);
        click(w.get(), "btZapisz");
        QCOMPARE(ReadWholeFile(out.toStdString()), PlacesCsv(store()->catalog().places()));
        QVERIFY(ReadWholeFile(out.toStdString()).find("\r\nBaza;52,200000;21,000000;300\r\n") !=
                std::string::npos);
    }

    void driversAreAddedRenamedWhereTheyStandImportedAndRemoved() {
        auto w = open<DriversWindow>();
        m_drivers.push_back(DriverName{"ABC", "Jan Kowalski"});
        click(w.get(), "btDodaj");
        QCOMPARE(w->drivers().size(), std::size_t(1));
        auto* model = static_cast<QStandardItemModel*>(w->table()->model());
        QCOMPARE(model->item(0, 1)->text(), QStringLiteral("Jan Kowalski"));
        QVERIFY(!(model->item(0, 0)->flags() & Qt::ItemIsEditable));
        model->item(0, 1)->setText(QStringLiteral("Jan Kowalski-Nowak"));
        QCOMPARE(store()->catalog().drivers()[0].name, std::string("Jan Kowalski-Nowak"));

        const QString in = m_dir.filePath("kierowcy.csv");
        std::ofstream(in.toStdString())
            << "\xEF\xBB\xBFIdentyfikator;Kierowca\r\nX1Z;Anna Nowak\r\nABC;Jan K.\r\n";
        m_files = {in};
        click(w.get(), "btWczytaj");
        QCOMPARE(store()->catalog().drivers(),
                 (std::vector<DriverName>{{"ABC", "Jan K."}, {"X1Z", "Anna Nowak"}}));
        w->table()->selectRow(1);
        m_yes = {true};
        click(w.get(), "btUsun");
        QCOMPARE(store()->catalog().drivers(), (std::vector<DriverName>{{"ABC", "Jan K."}}));
    }

    void vehiclesOfTheHistoryGetTheirTanks() {
        HistoryRecord r;
        r.received = InstantNow();
        for (const char* v : {"WX2", "WX1"}) {
            r.vehicle = v;
            store()->append({r}, {1, 1});
        }
        auto w = open<VehiclesWindow>();
        QStandardItemModel* model = w->model();
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->item(0, 0)->text(), QStringLiteral("WX1"));
        model->item(0, 1)->setText(QStringLiteral("400,5"));
        QCOMPARE(store()->catalog().vehicleProfiles(), (std::vector<VehicleProfile>{{"WX1", 400.5}}));
        model->item(1, 1)->setText(QStringLiteral("dużo"));
        QVERIFY2(w->status().contains(QStringLiteral("nie jest liczbą")), qPrintable(w->status()));
        QCOMPARE(model->item(1, 1)->text(), QString());
        model->item(0, 1)->setText(QString());
        QVERIFY(store()->catalog().vehicleProfiles().empty());
    }

    // The log's first day and odometer are entered once: saved when both are there, refused when
    // one is no day or number, taken away when the cells are emptied.
    void aVehiclesMileageLogBeginsWhereItsDayAndOdometerAreEntered() {
        HistoryRecord r;
        r.received = InstantNow();
        r.vehicle = "WX1";
        store()->append({r}, {1, 1});
        auto w = open<VehiclesWindow>();
        QStandardItemModel* model = w->model();
        QCOMPARE(model->headerData(VehiclesWindow::LogOdometer, Qt::Horizontal).toString(),
                 QStringLiteral("Licznik na początku [km]"));
        model->item(0, VehiclesWindow::LogFirstDay)->setText(QStringLiteral("01.03.2026"));
        QVERIFY(store()->catalog().mileageStarts().empty());
        QVERIFY2(w->status().contains(QStringLiteral("wpisz dzień jej początku i stan licznika")),
                 qPrintable(w->status()));
        model->item(0, VehiclesWindow::LogOdometer)->setText(QStringLiteral("12345,6"));
        QCOMPARE(
            store()->catalog().mileageStarts(),
            (std::vector<MileageStart>{{"WX1", DateTime::fromParts(2026, 3, 1), 12345.6, std::nullopt}}));
        QCOMPARE(w->status(), QStringLiteral("Ewidencja przebiegu WX1 od 2026-03-01, licznik 12345,6 km."));
        QCOMPARE(model->item(0, VehiclesWindow::LogFirstDay)->text(), QStringLiteral("2026-03-01"));

        const struct {
            int column;
            const char* typed;
            const char* said;
        } refused[] = {{VehiclesWindow::LogFirstDay, "32.03.2026", "nie jest dniem"},
                       {VehiclesWindow::LogLastDay, "wczoraj", "nie jest dniem"},
                       {VehiclesWindow::LogOdometer, "dużo", "nie jest liczbą kilometrów"},
                       {VehiclesWindow::LogLastDay, "2026-02-01", "przed jej początkiem"},
                       {VehiclesWindow::LogOdometer, "-5", "od 0 do 100 mln"}};
        for (const auto& k : refused) {
            model->item(0, k.column)->setText(QString::fromUtf8(k.typed));
            QVERIFY2(w->status().contains(QString::fromUtf8(k.said)), qPrintable(w->status()));
            QCOMPARE(store()->catalog().mileageStarts().at(0).odometerKm, 12345.6);
            QCOMPARE(model->item(0, VehiclesWindow::LogOdometer)->text(), QStringLiteral("12345,6"));
        }
        model->item(0, VehiclesWindow::LogLastDay)->setText(QStringLiteral("2026-12-31"));
        QCOMPARE(store()->catalog().mileageStarts().at(0).lastDay, DateTime::fromParts(2026, 12, 31));
        for (int c : {int(VehiclesWindow::LogFirstDay), int(VehiclesWindow::LogOdometer),
                      int(VehiclesWindow::LogLastDay)})
            model->item(0, c)->setText(QString());
        QVERIFY(store()->catalog().mileageStarts().empty());
        QCOMPARE(w->status(), QStringLiteral("Ewidencja przebiegu WX1: bez początku."));
    }

    void theServersMenuOpensThemAndSaysWhenTheHistoryIsOff() {
        const fs::path folder = fs::path(m_dir.path().toStdString()) / "serwer";
        fs::create_directories(folder / "dane");
        const fs::path old = fs::current_path();
        fs::current_path(folder);
        std::ofstream(folder / "serwer.ini")
            << "[Ustawienia]\r\nKatalog=dane\r\n[Historia]\r\nWlaczona=0\r\n";
        FakeServerOperator op;
        ServerSetup setup;
        setup.programFolder = folder;
        setup.op = &op;
        {
            TfrmMain w(QStringList(), setup);
            CatalogMenu* menu = w.catalogMenu();
            QVERIFY(menu);
            QCOMPARE(w.menuBar()->actions().value(0)->text(), QStringLiteral("&Słowniki"));
            QCOMPARE(menu->placesAction()->text(), QStringLiteral("&Miejsca…"));
            menu->driversAction()->trigger();
            QVERIFY(menu->driversWindow()->isVisible());
            QVERIFY2(menu->driversWindow()->status().contains(QStringLiteral("Wlaczona=0")),
                     qPrintable(menu->driversWindow()->status()));
            menu->placesAction()->trigger();
            menu->vehiclesAction()->trigger();
            QVERIFY(menu->placesWindow()->isVisible());
            QVERIFY(menu->vehiclesWindow()->isVisible());
        }
        fs::current_path(old);
    }
};

} // namespace catalog_windows_test
} // namespace

using catalog_windows_test::CatalogWindowsTest;
KESTA_QTEST(CatalogWindowsTest)
#include "catalog_windows_test.moc"
