// The route window over a real SQLite history: a day of one vehicle listed in order with its stop,
// summed, saved as GPX and CSV; a history that cannot be read is said in the window.
#include "FileIo.h"
#include "RouteWindow.h"
#include "SqliteHistoryStore.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>

#include "QtTestRegistry.h"

namespace {
namespace route_window_test {

namespace fs = std::filesystem;

Instant at(int day, int hour, int minute) { return InstantFromLocal(DateTime::fromParts(2026, 3, day, hour, minute, 0)); }

HistoryRecord point(const char* vehicle, Instant received, double lat, double lon, double speed) {
    HistoryRecord r;
    r.vehicle = vehicle;
    r.received = received;
    r.latitude = lat;
    r.longitude = lon;
    r.speedKmh = speed;
    r.gpsFix = true;
    r.driver = "Nowak";
    return r;
}

class RouteWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    fs::path file() const { return fs::path(m_dir.path().toStdString()) / "Historia.sqlite"; }

    std::unique_ptr<RouteWindow> window(bool storeAway = false) {
        auto w = std::make_unique<RouteWindow>([this, storeAway]() -> std::unique_ptr<HistoryStore> {
            if (storeAway) throw HistoryError("baza nie odpowiada");
            return std::make_unique<SqliteHistoryStore>(file(), "test:1", StoreUse::Read);
        });
        w->setRange(DateTime::fromParts(2026, 3, 1), DateTime::fromParts(2026, 3, 2));
        return w;
    }

    void click(RouteWindow& w, const char* button) {
        auto* b = w.findChild<QPushButton*>(button);
        QVERIFY(b);
        QVERIFY(b->isEnabled());
        QTest::mouseClick(b, Qt::LeftButton);
    }

    QString summary(RouteWindow& w) { return w.findChild<QLabel*>("lbPodsumowanie")->text(); }

  private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        SqliteHistoryStore store(file(), "test:1", StoreUse::Write);
        // WX1 drives east for 20 minutes, stands 20 minutes, drives on; WX2 and the next day stay out.
        std::vector<HistoryRecord> batch;
        for (int m = 0; m <= 20; m += 2)
            batch.push_back(point("WX1", at(1, 8, m), 52.0, 21.0 + 0.01 * m, 60));
        for (int m = 22; m <= 40; m += 2)
            batch.push_back(point("WX1", at(1, 8, m), 52.0, 21.2, 0));
        batch.push_back(point("WX1", at(1, 8, 42), 52.0, 21.22, 50));
        batch.push_back(point("WX2", at(1, 9, 0), 50.0, 19.0, 40));
        batch.push_back(point("WX1", at(2, 8, 0), 52.0, 21.3, 40));
        store.append(batch, {1, 1});
    }

    void aDayIsListedInOrderWithItsStopAndSums() {
        auto w = window();
        w->selectVehicle("WX1");
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        auto* vehicles = w->findChild<QComboBox*>("cbPojazd");
        QCOMPARE(vehicles->findText("WX2") >= 0, true);
        QCOMPARE(vehicles->currentText(), QString("WX1"));
        click(*w, "btPokaz");

        const RouteModel& m = w->model();
        QCOMPARE(m.rowCount(), 22);
        QCOMPARE(m.index(0, RouteModel::Received).data().toString(), QString("2026-03-01 08:00:00"));
        QCOMPARE(m.index(21, RouteModel::Received).data().toString(), QString("2026-03-01 08:42:00"));
        // The stop starts with the first report standing (08:22) and ends with the next one moving.
        QCOMPARE(m.index(11, RouteModel::Stop).data().toString(), QString("postój 20 min"));
        QCOMPARE(m.index(10, RouteModel::Stop).data().toString(), QString());
        QCOMPARE(m.index(0, RouteModel::Latitude).data().toString(), QString("52,00000"));
        const QString text = summary(*w);
        QVERIFY2(text.startsWith("Punktów: 22 · dystans: 15,1 km"), qPrintable(text));
        QVERIFY2(text.endsWith("postojów ponad 5 min: 1"), qPrintable(text));

        // The route on the map, all of it in view; a point picked in the list stands on it.
        MapView* map = w->map();
        QCOMPARE(map->track().size(), 22);
        QCOMPARE(map->track().front().lon, 21.0);
        QCOMPARE(map->track().back().lon, 21.22);
        for (const auto& p : map->track())
            QVERIFY(QRectF(map->rect()).contains(map->screenPoint(p)));
        auto* list = w->findChild<QTableView*>("tvPunkty");
        list->setCurrentIndex(m.index(11, 0));
        QCOMPARE(map->markers().size(), 1);
        QCOMPARE(map->markers().front().position.lon, 21.2);
        QCOMPARE(map->markers().front().label, QString("08:22"));
    }

    void theShownRouteIsSavedAsGpxAndCsv() {
        auto w = window();
        w->selectVehicle("WX1");
        w->show();
        click(*w, "btPokaz");
        const QString gpx = m_dir.filePath("trasa.gpx"), csv = m_dir.filePath("trasa.csv");
        QString proposed;
        w->setAskFile([&](const QString& p, const QString& filter) {
            proposed = p;
            return filter.contains("gpx") ? gpx : csv;
        });
        click(*w, "btGpx");
        QCOMPARE(proposed, QString("WX1_2026-03-01.gpx"));
        click(*w, "btCsv");
        const std::string gpxText = ReadWholeFile(gpx.toStdString());
        std::size_t points = 0;
        for (std::size_t at = 0; (at = gpxText.find("<trkpt ", at)) != std::string::npos; ++at)
            ++points;
        QCOMPARE(points, std::size_t(22));
        const std::string csvText = ReadWholeFile(csv.toStdString());
        QCOMPARE(std::count(csvText.begin(), csvText.end(), '\n'), 1 + 22);
        QVERIFY2(summary(*w).endsWith("zapisano " + csv), qPrintable(summary(*w)));
    }

    // What a customer gets: no server column unless asked for; a link at the name chosen is
    // replaced, never followed; a folder there is refused in the window.
    void savingGoesUnderTheNameChosen() {
        auto w = window();
        w->selectVehicle("WX1");
        w->show();
        click(*w, "btPokaz");
        const QString own = m_dir.filePath("own.txt"), link = m_dir.filePath("link.csv"),
                      folder = m_dir.filePath("folder.gpx");
        std::ofstream(own.toStdString()) << "mine\n";
        fs::create_symlink(own.toStdString(), link.toStdString());
        fs::create_directory(folder.toStdString());
        w->setAskFile(
            [&](const QString&, const QString& filter) { return filter.contains("gpx") ? folder : link; });
        click(*w, "btCsv");
        QVERIFY(!fs::is_symlink(link.toStdString()));
        QCOMPARE(ReadWholeFile(own.toStdString()), std::string("mine\n"));
        const std::string customer = ReadWholeFile(link.toStdString());
        QVERIFY2(customer.starts_with("\xEF\xBB\xBFPojazd;"), customer.c_str());
        QVERIFY2(customer.find("test:1") == std::string::npos && customer.find("Serwer") == std::string::npos,
                 customer.c_str());
        w->setExportOptions({.server = true});
        click(*w, "btCsv");
        QVERIFY(ReadWholeFile(link.toStdString()).find(";Serwer\r\nWX1;") != std::string::npos);
        QVERIFY(ReadWholeFile(link.toStdString()).find(";test:1\r\n") != std::string::npos);

        click(*w, "btGpx");
        QCOMPARE(summary(*w), "Nie zapisano trasy: " + folder + ": pod tą nazwą jest katalog, a nie plik");
        QVERIFY(fs::is_directory(folder.toStdString()));
    }

    void nothingToShowOrNoHistoryIsSaidInTheWindow() {
        auto w = window();
        w->selectVehicle("NIEMA");
        w->show();
        click(*w, "btPokaz");
        QCOMPARE(summary(*w), QString("Brak pozycji NIEMA w tym czasie."));
        QVERIFY(!w->findChild<QPushButton*>("btGpx")->isEnabled());

        w->setRange(DateTime::fromParts(2026, 3, 2), DateTime::fromParts(2026, 3, 1));
        w->selectVehicle("WX1");
        click(*w, "btPokaz");
        QCOMPARE(summary(*w), QString("Koniec zakresu musi być po jego początku."));

        auto away = window(true);
        away->selectVehicle("WX1");
        away->show();
        click(*away, "btPokaz");
        QCOMPARE(summary(*away), QString("Historia pozycji niedostępna: baza nie odpowiada"));
        QCOMPARE(away->model().rowCount(), 0);
    }
};

KESTA_QTEST(RouteWindowTest)
} // namespace route_window_test
} // namespace
#include "route_window_test.moc"
