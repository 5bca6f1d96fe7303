// The route window over a real SQLite history: a day of one vehicle listed in order with its stop,
// summed, saved as GPX and CSV; a history that cannot be read is said in the window.
#include "FileIo.h"
#include "RouteWindow.h"
#include "SqliteHistoryStore.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>

#include "QtTestRegistry.h"

namespace {
namespace route_window_test {

namespace fs = std::filesystem;

// Takes local wall-clock time in March 2026, so at(1, 8, 0) reads as "2026-03-01 08:00:00" in the
// list whatever zone the machine runs in.
Instant at(int day, int hour, int minute) { return InstantFromLocal(DateTime::fromParts(2026, 3, day, hour, minute, 0)); }

HistoryRecord point(const char* vehicle, Instant received, double lat, double lon, double speed,
                    std::optional<int> limit = std::nullopt) {
    HistoryRecord r;
    r.speedLimitKmh = limit;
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
    FakeClock m_clock{DateTime::fromParts(2026, 3, 2, 8, 30, 10)};
    fs::path file() const { return fs::path(m_dir.path().toStdString()) / "Historia.sqlite"; }

    std::unique_ptr<RouteWindow> window(bool storeAway = false, bool oneDay = true) {
        auto w = std::make_unique<RouteWindow>(
            [this, storeAway]() -> std::unique_ptr<HistoryStore> {
                if (storeAway) throw HistoryError("baza nie odpowiada");
                return std::make_unique<SqliteHistoryStore>(file(), "test:1", StoreUse::Read);
            },
            m_clock);
        if (oneDay) w->setRange(DateTime::fromParts(2026, 3, 1), DateTime::fromParts(2026, 3, 2));
        return w;
    }

    // The range in the window's boxes, as the dispatcher reads them.
    static QString shownRange(RouteWindow& w) {
        return w.findChild<QDateEdit*>("dtOd")->date().toString(Qt::ISODate) + " " +
               w.findChild<QLineEdit*>("edOdGodzina")->text() + " - " +
               w.findChild<QDateEdit*>("dtDo")->date().toString(Qt::ISODate) + " " +
               w.findChild<QLineEdit*>("edDoGodzina")->text();
    }

    void click(RouteWindow& w, const char* button) {
        auto* b = w.findChild<QPushButton*>(button);
        // A failed QVERIFY leaves just this helper: the failure is recorded, but the calling test
        // goes on.
        QVERIFY(b);
        // A disabled button would swallow the click, and the test would then fail somewhere less
        // telling.
        QVERIFY(b->isEnabled());
        QTest::mouseClick(b, Qt::LeftButton);
    }

    QString summary(RouteWindow& w) { return w.findChild<QLabel*>("lbPodsumowanie")->text(); }

    static const MapMarker* marker(const MapView& map, const char* id) {
        for (const MapMarker& m : map.markers())
            if (m.id == QString::fromLatin1(id)) return &m;
        return nullptr;
    }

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
        // WX3 keeps to its limit of 50 but once, at 10:05; at 10:10 it has no limit.
        batch.push_back(point("WX3", at(1, 10, 0), 51.0, 20.0, 50, 50));
        batch.push_back(point("WX3", at(1, 10, 5), 51.0, 20.01, 64, 50));
        batch.push_back(point("WX3", at(1, 10, 10), 51.0, 20.02, 120, 0));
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
        const MapMarker* played = marker(*map, "odtwarzanie");
        QVERIFY(played);
        QCOMPARE(played->position.lon, 21.2);
        QCOMPARE(played->label, QString("08:22:00 · 0 km/h · Nowak"));
        QCOMPARE(map->selected(), QString("odtwarzanie"));
    }

    // The slider's time shows the point received then (or the last before it), with its time, speed
    // and driver; playing moves it at the tempo chosen and stops at the end.
    void thePlaybacksMarkerAtAChosenTimeIsThePointReceivedThen() {
        auto w = window();
        w->selectVehicle("WX1");
        w->show();
        click(*w, "btPokaz");
        RoutePlayback* playback = w->playback();
        auto* slider = w->findChild<QSlider*>("slCzas");
        QCOMPARE(slider->maximum(), 42 * 60);
        const struct {
            int second; // of the route, as the slider is dragged
            double lon;
            const char* text;
        } moments[] = {{12 * 60, 21.12, "08:12:00 · 60 km/h · Nowak"},
                       {13 * 60 + 30, 21.12, "08:12:00 · 60 km/h · Nowak"},
                       {14 * 60, 21.14, "08:14:00 · 60 km/h · Nowak"},
                       {30 * 60, 21.2, "08:30:00 · 0 km/h · Nowak"},
                       {42 * 60, 21.22, "08:42:00 · 50 km/h · Nowak"}};
        for (const auto& m : moments) {
            slider->setValue(m.second);
            const MapMarker* played = marker(*w->map(), "odtwarzanie");
            QVERIFY(played);
            QCOMPARE(played->position.lon, m.lon);
            QCOMPARE(played->label, QString::fromUtf8(m.text));
            QCOMPARE(w->findChild<QLabel*>("lbOdtwarzanie")->text(), QString::fromUtf8(m.text));
            QCOMPARE(w->model().points()[std::size_t(playback->shownPoint())].received,
                     at(1, 8, 0) + std::chrono::seconds(m.second / 120 * 120));
            QCOMPARE(w->findChild<QTableView*>("tvPunkty")->currentIndex().row(), playback->shownPoint());
        }
        slider->setValue(10 * 60);
        playback->setTempo(60);
        click(*w, "btOdtworz");
        QVERIFY(playback->playing());
        QCOMPARE(w->findChild<QPushButton*>("btOdtworz")->text(), QString("❚❚ Pauza"));
        playback->advance(2000); // two seconds of the clock: two minutes of the route
        QCOMPARE(playback->time(), at(1, 8, 12));
        QCOMPARE(marker(*w->map(), "odtwarzanie")->position.lon, 21.12);
        playback->setTempo(10);
        playback->advance(6000);
        QCOMPARE(playback->time(), at(1, 8, 13));
        playback->advance(60 * 60 * 1000);
        QVERIFY(!playback->playing()) /* at the end */;
        QCOMPARE(playback->time(), at(1, 8, 42));
        click(*w, "btOdtworz");
        QCOMPARE(playback->time(), at(1, 8, 0)) /* played again from the start */;
        click(*w, "btOdtworz");
        QVERIFY(!playback->playing());
    }

    // Beside the route its trips and stops; the stops on the map numbered with their durations; a
    // click on one plays from its start.
    void theRangesTripsAndStopsAreListedAndTheStopsNumberedOnTheMap() {
        auto w = window();
        w->selectVehicle("WX1");
        w->show();
        click(*w, "btPokaz");
        auto* legs = w->findChild<QListWidget*>("lwPrzejazdyPostoje");
        QCOMPARE(legs->count(), int(w->legs().size()));
        QStringList texts;
        for (int i = 0; i < legs->count(); ++i)
            texts << legs->item(i)->text();
        QVERIFY2(texts.value(0).startsWith(
                     "jazda 08:00–08:22, 13,7 km · 52,00000 N 21,00000 E → 52,00000 N 21,20000 E"),
                 qPrintable(texts.join('\n')));
        QVERIFY2(texts.value(1).startsWith("1. postój 08:22–08:42, 20 min · 52,00000 N 21,20000 E"),
                 qPrintable(texts.join('\n')));
        const MapMarker* stop = marker(*w->map(), "postoj1");
        QVERIFY(stop);
        QCOMPARE(stop->label, QString("1 · 20 min"));
        QCOMPARE(stop->position.lon, 21.2);
        legs->setCurrentRow(1);
        QCOMPARE(w->playback()->time(), at(1, 8, 22));
        QVERIFY(!marker(*w->map(), "teraz")) /* yesterday's range does not reach now */;

        // A range that reaches now shows where the vehicle is: its newest point.
        m_clock.set(DateTime::fromParts(2026, 3, 2, 8, 30, 10));
        w->setQuickRange(RouteRange::Kind::Last24Hours);
        click(*w, "btPokaz");
        const MapMarker* now = marker(*w->map(), "teraz");
        QVERIFY(now);
        QCOMPARE(now->position.lon, 21.3);
        QCOMPARE(now->label, QString("teraz · 08:00"));
    }

    void theShownRouteIsSavedAsGpxAndCsv() {
        auto w = window();
        w->selectVehicle("WX1");
        w->show();
        click(*w, "btPokaz");
        const QString gpx = m_dir.filePath("trasa.gpx"), csv = m_dir.filePath("trasa.csv");
        QString proposed;
        // Takes the place of the file dialog: the filter tells which of the two files is asked
        // for, and the proposed name is kept for the check.
        w->setAskFile([&](const QString& p, const QString& filter) {
            proposed = p;
            return filter.contains("gpx") ? gpx : csv;
        });
        click(*w, "btGpx");
        // Checked before the CSV click, which overwrites the proposed name.
        QCOMPARE(proposed, QString("WX1_2026-03-01.gpx"));
        click(*w, "btCsv");
        const std::string gpxText = ReadWholeFile(gpx.toStdString());
        std::size_t points = 0;
        // The step past the last hit keeps find from returning the same tag again.
        for (std::size_t at = 0; (at = gpxText.find("<trkpt ", at)) != std::string::npos; ++at)
            ++points;
        QCOMPARE(points, std::size_t(22));
        const std::string csvText = ReadWholeFile(csv.toStdString());
        // One header line and 22 points, with a line end after the last one too.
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
        // The text after the colon is what the factory's HistoryError carries.
        QCOMPARE(summary(*away), QString("Historia pozycji niedostępna: baza nie odpowiada"));
        QCOMPARE(away->model().rowCount(), 0);
    }

    void aTimeIsTypedWhole_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("minutes"); // -1: refused
        const std::pair<const char*, int> cases[] = {
            {"1605", 16 * 60 + 5}, {"16:05", 16 * 60 + 5}, {"16.05", 16 * 60 + 5}, {"905", 9 * 60 + 5},
            {"9:05", 9 * 60 + 5},  {"0000", 0},           {" 7 ", 7 * 60},        {"23:59", 23 * 60 + 59},
            {"2400", -1},          {"1660", -1},          {"16:5", -1},           {"", -1},
            {"ab", -1},            {"16:05:30", -1},
        };
        for (const auto& [typed, minutes] : cases)
            QTest::newRow(typed) << QString::fromLatin1(typed) << minutes;
    }

    // "1605" or "16:05" typed into a time box sets the time; a time that is none is said.
    void aTimeIsTypedWhole() {
        QFETCH(QString, typed);
        QFETCH(int, minutes);
        QCOMPARE(MinutesOfTimeText(typed).value_or(-1), minutes);
        auto w = window();
        w->selectVehicle("WX1");
        w->show();
        auto* from = w->findChild<QLineEdit*>("edOdGodzina");
        from->setFocus();
        from->selectAll();
        QTest::keyClick(from, Qt::Key_Backspace);
        QTest::keyClicks(from, typed);
        QTest::keyClick(from, Qt::Key_Return); // the window's default button: Pokaż
        if (minutes < 0) {
            QCOMPARE(summary(*w), QString("Godzina „%1” jest nieprawidłowa: wpisz np. 1605 albo 16:05.").arg(from->text()));
            return;
        }
        QCOMPARE(from->text(), QString::asprintf("%02d:%02d", minutes / 60, minutes % 60));
        QCOMPARE(w->range(), (RouteRange{RouteRange::Kind::Fixed, DateTime::fromParts(2026, 3, 1, minutes / 60, minutes % 60),
                                         DateTime::fromParts(2026, 3, 2)}));
    }

    // Opened for a vehicle: its last 24 hours, unless a range was chosen for it in this run; quick
    // ranges are worked out from the clock when used, so "wczoraj" a day later is a day later.
    void aVehicleOpensOnItsLast24HoursOrItsChosenRange() {
        m_clock.set(DateTime::fromParts(2026, 3, 2, 8, 30, 10));
        auto w = window(false, false);
        w->openFor("WX1");
        w->show();
        QCOMPARE(shownRange(*w), QString("2026-03-01 08:31 - 2026-03-02 08:31"));
        w->showRoute();
        QCOMPARE(w->model().rowCount(), 7); // 08:32 to 08:42 of the 1st, 08:00 of the 2nd
        click(*w, "btWczoraj");
        QCOMPARE(shownRange(*w), QString("2026-03-01 00:00 - 2026-03-02 00:00"));
        QCOMPARE(w->model().rowCount(), 22);
        w->openFor("WX2");
        QCOMPARE(shownRange(*w), QString("2026-03-01 08:31 - 2026-03-02 08:31"));
        w->openFor("WX1");
        QCOMPARE(shownRange(*w), QString("2026-03-01 00:00 - 2026-03-02 00:00"));
        m_clock.advance(86400);
        w->openFor("WX1");
        QCOMPARE(shownRange(*w), QString("2026-03-02 00:00 - 2026-03-03 00:00"));
        w->showRoute();
        QCOMPARE(w->model().rowCount(), 1);

        // "dziś" chosen before midnight and shown after it is the new day.
        m_clock.set(DateTime::fromParts(2026, 3, 1, 23, 59, 0));
        click(*w, "btDzis");
        QCOMPARE(shownRange(*w), QString("2026-03-01 00:00 - 2026-03-02 00:00"));
        m_clock.advance(120);
        click(*w, "btPokaz");
        QCOMPARE(shownRange(*w), QString("2026-03-02 00:00 - 2026-03-03 00:00"));
        const struct {
            const char* button;
            const char* range;
        } quick[] = {{"btOstatniaGodzina", "2026-03-02 00:01 - 2026-03-02 01:01"},
                     {"bt7Dni", "2026-02-24 00:00 - 2026-03-03 00:00"}};
        m_clock.set(DateTime::fromParts(2026, 3, 2, 1, 0, 0));
        for (const auto& q : quick) {
            click(*w, q.button);
            QCOMPARE(shownRange(*w), QString(q.range));
        }
        // Times typed are kept as typed for the vehicle.
        w->setRange(DateTime::fromParts(2026, 3, 1, 8, 20), DateTime::fromParts(2026, 3, 1, 8, 30));
        w->showRoute();
        w->openFor("WX2");
        w->openFor("WX1");
        QCOMPARE(shownRange(*w), QString("2026-03-01 08:20 - 2026-03-01 08:30"));
    }

    // Vmax beside the speed; a point faster than its limit is marked in the list, counted and drawn
    // red on the route.
    void pointsOverTheirLimitAreMarked() {
        auto w = window();
        w->selectVehicle("WX3");
        w->show();
        click(*w, "btPokaz");
        const RouteModel& m = w->model();
        QCOMPARE(m.rowCount(), 3);
        QCOMPARE(m.headerData(RouteModel::Limit, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Vmax [km/h]"));
        const QColor over(255, 210, 210);
        const struct {
            int row;
            const char* limit;
            bool marked;
        } rows[] = {{0, "50", false}, {1, "50", true}, {2, "", false}};
        for (const auto& r : rows) {
            QCOMPARE(m.index(r.row, RouteModel::Limit).data().toString(), QString(r.limit));
            for (int c : {int(RouteModel::Speed), int(RouteModel::Limit)})
                QCOMPARE(m.index(r.row, c).data(Qt::BackgroundRole).value<QBrush>().color() == over, r.marked);
        }
        QVERIFY2(summary(*w).endsWith(" · ponad Vmax: 1"), qPrintable(summary(*w)));
        QCOMPARE(w->map()->trackWarnings().size(), 1);
        QCOMPARE(w->map()->trackWarnings().front().lon, 20.01);
        // The route's colour against the limit: within it, over it by 14 km/h, no limit.
        QCOMPARE(w->map()->trackColours(),
                 (QVector<QColor>{SpeedColour(SpeedBand::Within), SpeedColour(SpeedBand::FarOver),
                                  SpeedColour(SpeedBand::NoLimit)}));
        QCOMPARE(w->map()->legend().size(), 5);
        const struct {
            double speed;
            int limit;
            SpeedBand band;
        } bands[] = {{50, 50, SpeedBand::Within},
                     {60, 50, SpeedBand::LittleOver},
                     {60.5, 50, SpeedBand::FarOver},
                     {120, 0, SpeedBand::NoLimit}};
        for (const auto& b : bands)
            QCOMPARE(SpeedBandOf(HistoryPoint{point("X", at(1, 0, 0), 50, 20, b.speed, b.limit), ""}),
                     b.band);
        // Drawn in those colours: the stretch over the limit is red on the map (the playback's marker and
        // its label at the route's end, away from it).
        w->playback()->setTime(at(1, 10, 10));
        const QImage image = w->map()->grab().toImage();
        const QPointF a = w->map()->screenPoint({51.0, 20.0}), b = w->map()->screenPoint({51.0, 20.01});
        const QPoint middle = ((a + b) / 2).toPoint();
        QCOMPARE(image.pixelColor(middle), SpeedColour(SpeedBand::FarOver));
    }
};

KESTA_QTEST(RouteWindowTest)
} // namespace route_window_test
} // namespace
#include "route_window_test.moc"
