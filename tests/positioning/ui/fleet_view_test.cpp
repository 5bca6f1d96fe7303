#include "FleetMarkers.h"
#include "FleetView.h"
#include "MapView.h"
#include "VehicleGridModel.h"
#include "utestserver2.h"

#include "map_TileServer.h"
#include "positioning_FakeOperator.h"
#include "positioning_LoopbackProcess.h"
#include "positioning_QuickTiming.h"
#include "positioning_devicesim.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QTableView>
#include <QTest>

#include "QtTestRegistry.h"
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {
namespace fleet_view_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const DateTime now = DateTime::fromParts(2024, 5, 24, 10, 30, 0);

VehicleRow vehicle(const char* name, const char* speed, const char* limit, std::optional<DateTime> received,
                   const char* lat = "52.2297000N", const char* lon = "21.0122000E") {
    VehicleRow r;
    r.NAZWA = name;
    r.PREDKOSC = speed;
    r.VGRANICZNA = limit;
    r.received = received;
    r.OPIS = "2024.05.24-10:30";
    r.SZEROKOSC = lat;
    r.DLUGOSC = lon;
    r.KIEROWCA = "Brak ID";
    r.PALIWO = "Plywak-57 %";
    return r;
}

class FleetViewTest : public QObject {
    Q_OBJECT

    fs::path m_dir;
    fs::path m_old;
    FakeServerOperator m_op;
    FakeClock m_clock{now};

    std::unique_ptr<TfrmMain> makeWindow(const QStringList& args) {
        ServerSetup setup;
        setup.programFolder = m_dir;
        setup.clock = &m_clock;
        setup.op = &m_op;
        ShortenSessionTiming(setup.timing);
        return std::make_unique<TfrmMain>(args, setup);
    }

    // A port nobody listens on: 0 is no port for the server.
    static std::string anyPort() { return "Port=" + std::to_string(freePort()) + "\r\n"; }

    void writeIni(const std::string& text) {
        std::ofstream(m_dir / "serwer.ini") << "[Ustawienia]\r\n" << text;
    }

    template <typename T> static T* child(QWidget* w, const char* name) {
        T* c = w->findChild<T*>(QString::fromLatin1(name));
        if (!c) qFatal("no child %s", name);
        return c;
    }

    static void showAndSettle(TfrmMain& w) {
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::qWait(20);
    }

    static const MapMarker* markerOf(MapView* map, const QString& id) {
        for (const MapMarker& m : map->markers())
            if (m.id == id) return &m;
        return nullptr;
    }

    static int section(int column) {
        for (int s = 0; s < vehicleColumnCount; ++s)
            if (VehicleGridModel::tableColumn(s) == column) return s;
        return -1;
    }

    static QString cell(TfrmMain& w, const char* nazwa, int sectionIndex) {
        const int row = w.gridModel()->rowOf(nazwa);
        return row < 0 ? QStringLiteral("<no row>")
                       : w.gridModel()->index(row, sectionIndex).data().toString();
    }

  private slots:
    void init() {
        m_old = fs::current_path();
        m_dir = fs::temp_directory_path() / ("fleet_view_test_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        fs::current_path(m_dir);
        m_op = FakeServerOperator();
        m_clock.set(now);
    }

    void cleanup() {
        fs::current_path(m_old);
        fs::remove_all(m_dir);
    }

    // Moving, stopped, silent and too fast at their boundaries, on the map and in the grid, with the
    // window's counts; the grid shows silent vehicles alone on request, and silence grows with the clock.
    void statesShowOnTheMapAndInTheGrid() {
        writeIni(anyPort());
        auto w = makeWindow({});
        showAndSettle(*w);
        auto rows = std::make_shared<std::vector<VehicleRow>>();
        rows->push_back(vehicle("EXACT", "90.00 Km/h", "90 Km/h", now, "52.2000000N"));
        rows->push_back(vehicle("FAST", "90.01 Km/h", "90 Km/h", now, "52.2100000N"));
        rows->push_back(vehicle("LIMIT0", "150.00 Km/h", "0 Km/h", now, "52.2200000N"));
        VehicleRow loaded = vehicle("LOADED", "0.00 Km/h", "50 Km/h", std::nullopt, "52.2300000N");
        loaded.OPIS = "2024.05.24-09:31"; // 59 minutes before the clock
        rows->push_back(loaded);
        rows->push_back(vehicle("MOVING", "50.00 Km/h", "90 Km/h", now, "52.2400000N"));
        rows->push_back(vehicle("NOPOS", "50.00 Km/h", "90 Km/h", now, "0", "0"));
        rows->push_back(vehicle("SILENT", "50.00 Km/h", "90 Km/h", now.addSeconds(-3601), "52.2500000N"));
        rows->push_back(vehicle("STOPPED", "0.50 Km/h", "90 Km/h", now.addSeconds(-3600), "52.2600000N"));
        w->gridModel()->setSnapshot(rows);

        auto* map = child<MapView>(w.get(), "mapa");
        QTRY_COMPARE(map->markers().size(), 7);
        const QColor moving = StateColour(VehicleState::Moving), stopped = StateColour(VehicleState::Stopped),
                     silent = StateColour(VehicleState::Silent);
        const std::tuple<const char*, QColor, bool> expected[] = {
            {"EXACT", moving, false},    {"FAST", moving, true},    {"LIMIT0", moving, false},
            {"LOADED", stopped, false},  {"MOVING", moving, false}, {"SILENT", silent, false},
            {"STOPPED", stopped, false},
        };
        for (const auto& [id, colour, ring] : expected) {
            const MapMarker* m = markerOf(map, QString::fromLatin1(id));
            QVERIFY2(m, id);
            QCOMPARE(m->colour, colour);
            QCOMPARE(m->ring, ring);
            QCOMPARE(m->label, QString::fromLatin1(id));
        }
        QVERIFY(!markerOf(map, QStringLiteral("NOPOS")));
        const QString tip = map->tooltipOf(QStringLiteral("FAST"));
        for (const char* part :
             {"FAST – Jazda", "Czas: 2024.05.24-10:30", "Prędkość: 90.01 Km/h (limit 90 Km/h) – ZA SZYBKO",
              "Kierowca: Brak ID", "Paliwo: Plywak-57 %"})
            QVERIFY2(tip.contains(QString::fromUtf8(part)), qPrintable(tip));
        QVERIFY(map->tooltipOf(QStringLiteral("SILENT")).contains(QStringLiteral("Bez raportu od 1 godz. 0 min")));
        QVERIFY(map->tooltipOf(QStringLiteral("SILENT")).startsWith(QStringLiteral("SILENT – bez raportu\n")));
        QCOMPARE(child<QLabel>(w.get(), "lbPojazdy")->text(), QStringLiteral("Pojazdy: 8 (na mapie 7)"));
        QCOMPARE(child<QLabel>(w.get(), "lbBezRaportu")->text(), QStringLiteral("Bez raportu > 60 min: 1"));
        QCOMPARE(child<QLabel>(w.get(), "lbZaSzybko")->text(), QStringLiteral("Za szybko: 1"));

        VehicleGridModel* model = w->gridModel();
        auto foreground = [&](const char* nazwa, int s) {
            return model->index(model->rowOf(nazwa), s).data(Qt::ForegroundRole);
        };
        const int speed = section(colPREDKOSC);
        QCOMPARE(foreground("SILENT", 0).value<QColor>(), QColor(70, 70, 70));
        QVERIFY(!foreground("MOVING", 0).isValid());
        QVERIFY(!foreground("STOPPED", 0).isValid());
        QCOMPARE(model->index(model->rowOf("FAST"), speed).data(Qt::BackgroundRole).value<QColor>(),
                 QColor(255, 210, 210));
        QVERIFY(!model->index(model->rowOf("EXACT"), speed).data(Qt::BackgroundRole).isValid());
        QVERIFY(!model->index(model->rowOf("LIMIT0"), speed).data(Qt::BackgroundRole).isValid());

        // Our own columns name the state and tell how long since the last report.
        const struct {
            const char* nazwa;
            const char* state;
            const char* since;
        } own[] = {{"SILENT", "bez raportu", "1 godz. 0 min"}, {"STOPPED", "postój", "1 godz. 0 min"},
                   {"MOVING", "jazda", "< 1 min"},           {"LOADED", "postój", "59 min"}};
        for (const auto& o : own) {
            QCOMPARE(cell(*w, o.nazwa, VehicleGridModel::StateSection), QString::fromUtf8(o.state));
            QCOMPARE(cell(*w, o.nazwa, VehicleGridModel::SilenceSection), QString::fromUtf8(o.since));
        }
        QCOMPARE(model->headerData(VehicleGridModel::StateSection, Qt::Horizontal).toString(), QStringLiteral("Stan"));
        QCOMPARE(model->headerData(VehicleGridModel::SilenceSection, Qt::Horizontal).toString(),
                 QStringLiteral("Bez raportu od"));
        // The table's own column keeps its rule.
        QCOMPARE(cell(*w, "SILENT", section(colGRUPA)), QStringLiteral("Jazda"));

        QTest::mouseClick(child<QCheckBox>(w.get(), "chkTylkoBezRaportu"), Qt::LeftButton);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("SILENT"));
        // Two minutes on: the row loaded at start, still without a report, is silent too.
        m_clock.advance(120);
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 3, 7000);
        QStringList shown;
        for (int r = 0; r < model->rowCount(); ++r)
            shown << model->index(r, 0).data().toString();
        QCOMPARE(shown, (QStringList{"LOADED", "SILENT", "STOPPED"}));
        QTRY_COMPARE(child<QLabel>(w.get(), "lbBezRaportu")->text(),
                     QStringLiteral("Bez raportu > 60 min: 3"));
        QTRY_COMPARE(markerOf(map, QStringLiteral("LOADED"))->colour, silent);
        // A marker clicked while its row is filtered out brings every row back.
        emit map->markerClicked(QStringLiteral("MOVING"));
        QVERIFY(!child<QCheckBox>(w.get(), "chkTylkoBezRaportu")->isChecked());
        QCOMPARE(model->rowCount(), 8);
        QCOMPARE(child<QTableView>(w.get(), "DBGridEH1")->currentIndex().data().toString(),
                 QStringLiteral("MOVING"));
        w->close();
    }

    void silenceLimitAndTilesComeFromTheSettings() {
        TileServer tiles;
        writeIni(anyPort() + "[Mapa]\r\nKafelki=" + tiles.urlTemplate().toStdString() +
                 "\r\nAtrybucja=Mapa testowa\r\nBezRaportuMinut=30\r\n");
        auto w = makeWindow({});
        showAndSettle(*w);
        auto* map = child<MapView>(w.get(), "mapa");
        QCOMPARE(child<QLabel>(w.get(), "lbBezRaportu")->text(), QStringLiteral("Bez raportu > 30 min: 0"));
        QCOMPARE(map->attribution(), QStringLiteral("Mapa testowa"));
        QStringList legend;
        for (const MapLegendItem& item : map->legend())
            legend << item.text;
        QCOMPARE(legend, (QStringList{"jazda", "postój", "bez raportu > 30 min", "za szybko", "kilka razem",
                                      "kilka, różne stany"}));
        QCOMPARE(map->legend()[2].colour, StateColour(VehicleState::Silent));
        QVERIFY(map->legend()[3].ring);
        QTRY_VERIFY(map->tiles()->networkReplies() > 0);
        QVERIFY(tiles.userAgents().front().startsWith(QStringLiteral("Beaconhall/")));
        QVERIFY(fs::is_directory(m_dir / "kafelki"));
        auto rows = std::make_shared<std::vector<VehicleRow>>();
        rows->push_back(vehicle("WX1", "5.00 Km/h", "90 Km/h", now.addSeconds(-31 * 60)));
        w->gridModel()->setSnapshot(rows);
        QTRY_COMPARE(child<QLabel>(w.get(), "lbBezRaportu")->text(),
                     QStringLiteral("Bez raportu > 30 min: 1"));
        w->close();
        QVERIFY(m_op.messages.isEmpty());
        QVERIFY(m_op.errors.isEmpty());
    }

    // Without a tile address the map shows its graticule and asks no one; an unreachable server
    // brings no box either.
    void noTileServerMeansTheGraticuleAndNoBox() {
        writeIni(anyPort());
        {
            auto w = makeWindow({});
            showAndSettle(*w);
            auto* map = child<MapView>(w.get(), "mapa");
            QVERIFY(map->attribution().isEmpty());
            map->repaint();
            QCOMPARE(map->tiles()->inFlight() + map->tiles()->failures() + map->tiles()->networkReplies(), 0);
            w->close();
        }
        quint16 closed = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closed = probe.serverPort();
        }
        writeIni(anyPort() + "[Mapa]\r\nKafelki=http://127.0.0.1:" + std::to_string(closed) +
                 "/{z}/{x}/{y}.png\r\n");
        auto w = makeWindow({});
        showAndSettle(*w);
        auto* map = child<MapView>(w.get(), "mapa");
        QTRY_VERIFY(map->tileNoteShown());
        QCOMPARE(map->attribution(), QStringLiteral("© OpenStreetMap contributors"));
        QVERIFY(m_op.messages.isEmpty());
        QVERIFY(m_op.errors.isEmpty());
        w->close();
    }

    // A row chosen in the grid centres the map on its vehicle and marks it; a marker clicked on the
    // map chooses its row and leaves the map where it is. A rebuild that moves the chosen vehicle's
    // row keeps it chosen and marked, without moving the map.
    void selectionGoesBothWays() {
        writeIni(anyPort());
        auto w = makeWindow({"start"});
        showAndSettle(*w);
        QTRY_VERIFY(w->listening());
        const SimRun run = runDevicesim(w->listeningPort(),
                                        "--fleet 3 --prefix CAR --centre 52.2297,21.0122 --area 4 --every 300 --quiet");
        QCOMPARE(run.summary["frames"], std::string("3"));
        auto* map = child<MapView>(w.get(), "mapa");
        QTRY_COMPARE(map->markers().size(), 3);
        auto* grid = child<QTableView>(w.get(), "DBGridEH1");
        VehicleGridModel* model = w->gridModel();
        const QPointF middle(map->width() / 2.0, map->height() / 2.0);
        auto placeOf = [&](const char* id) { return markerOf(map, QString::fromLatin1(id))->position; };
        auto distance = [](QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); };

        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(model->index(1, 0)).center());
        QCOMPARE(grid->currentIndex().data().toString(), QStringLiteral("CAR1"));
        QCOMPARE(map->selected(), QStringLiteral("CAR1"));
        // Within the pixel the view's corner is rounded to.
        QVERIFY2(distance(map->screenPoint(placeOf("CAR1")), middle) <= 1.5,
                 qPrintable(QStringLiteral("%1").arg(distance(map->screenPoint(placeOf("CAR1")), middle))));

        map->setView(placeOf("CAR2"), 15);
        const auto centre = map->centre();
        QTest::mouseClick(map, Qt::LeftButton, {}, map->screenPoint(placeOf("CAR2")).toPoint());
        QCOMPARE(grid->currentIndex().row(), model->rowOf("CAR2"));
        QCOMPARE(grid->currentIndex().data().toString(), QStringLiteral("CAR2"));
        QCOMPARE(map->selected(), QStringLiteral("CAR2"));
        QCOMPARE(map->centre().lat, centre.lat);
        QCOMPARE(map->centre().lon, centre.lon);

        // A vehicle sorting first moves every row down one; the choice stays with CAR2, on the map too.
        QCOMPARE(runDevicesim(w->listeningPort(), "--registration BAA --quiet").summary["frames"],
                 std::string("1"));
        QTRY_COMPARE(model->rowCount(), 4);
        QCOMPARE(grid->currentIndex().row(), 3);
        QCOMPARE(grid->currentIndex().data().toString(), QStringLiteral("CAR2"));
        QCOMPARE(map->selected(), QStringLiteral("CAR2"));
        QCOMPARE(map->centre().lat, centre.lat);
        QCOMPARE(map->centre().lon, centre.lon);
        w->close();
    }

    void silenceIsToldInMinutesHoursAndDays() {
        const std::pair<std::int64_t, const char*> cases[] = {
            {0, "< 1 min"},
            {59, "< 1 min"},
            {60, "1 min"},
            {14 * 60 + 30, "14 min"},
            {3599, "59 min"},
            {3600, "1 godz. 0 min"},
            {86399, "23 godz. 59 min"},
            {86400, "1 dzień 0 godz."},
            {3 * 86400 + 4 * 3600 + 59, "3 dni 4 godz."},
        };
        for (const auto& [seconds, text] : cases)
            QCOMPARE(SilenceText(seconds), QString::fromUtf8(text));
    }

    // A silent row is set apart from the others and reads at least 4.5:1, measured on the pixels the
    // grid paints: its text against its own background, in the table's columns and ours.
    void silentRowsStandApartAndReadWell() {
        writeIni(anyPort());
        auto w = makeWindow({});
        showAndSettle(*w);
        auto rows = std::make_shared<std::vector<VehicleRow>>();
        rows->push_back(vehicle("MOVING", "50.00 Km/h", "90 Km/h", now));
        rows->push_back(vehicle("SILENT", "52.00 Km/h", "90 Km/h", now.addSeconds(-14 * 60 - 3600)));
        w->gridModel()->setSnapshot(rows);
        w->resize(2600, 700);
        child<QSplitter>(w.get(), "splMapa")->setSizes({2400, 200});
        QTest::qWait(50);
        auto* grid = child<QTableView>(w.get(), "DBGridEH1");
        VehicleGridModel* model = w->gridModel();
        QCOMPARE(cell(*w, "SILENT", VehicleGridModel::StateSection), QStringLiteral("bez raportu"));
        QCOMPARE(cell(*w, "SILENT", VehicleGridModel::SilenceSection), QStringLiteral("1 godz. 14 min"));
        const QImage shot = grid->viewport()->grab().toImage();
        const auto luminance = [](QRgb c) {
            const auto channel = [](int v) {
                const double s = v / 255.0;
                return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
        };
        const auto ratio = [&](QRgb a, QRgb b) {
            const double la = luminance(a), lb = luminance(b);
            return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
        };
        // The cell's background is its commonest pixel; its text, the pixel furthest from it.
        const auto measure = [&](int row, int column, QRgb& background) {
            const QRect r = grid->visualRect(model->index(row, column)).adjusted(2, 2, -2, -2);
            QHash<QRgb, int> counts;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    ++counts[shot.pixel(x * shot.width() / grid->viewport()->width(),
                                        y * shot.height() / grid->viewport()->height())];
            background = std::max_element(counts.keyValueBegin(), counts.keyValueEnd(), [](auto a, auto b) {
                             return a.second < b.second;
                         })->first;
            double best = 1;
            for (auto it = counts.keyBegin(); it != counts.keyEnd(); ++it)
                best = std::max(best, ratio(*it, background));
            return best;
        };
        const int silent = model->rowOf("SILENT"), moving = model->rowOf("MOVING");
        for (int column : {0, section(colGRUPA), section(colPREDKOSC), int(VehicleGridModel::StateSection),
                           int(VehicleGridModel::SilenceSection)}) {
            QRgb silentBackground = 0, movingBackground = 0;
            const double silentRatio = measure(silent, column, silentBackground);
            QVERIFY2(silentRatio >= 4.5, qPrintable(QStringLiteral("column %1: %2").arg(column).arg(silentRatio)));
            QVERIFY(measure(moving, column, movingBackground) >= 4.5);
            QVERIFY2(silentBackground != movingBackground, qPrintable(QString::number(column)));
        }
        w->close();
    }

    // Until the operator moves the map it keeps the whole fleet in view, also when a vehicle drives
    // out of it; once moved, it stays where the operator left it.
    void theMapFollowsTheFleetUntilTheOperatorMovesIt() {
        writeIni(anyPort());
        auto w = makeWindow({});
        showAndSettle(*w);
        auto* map = child<MapView>(w.get(), "mapa");
        auto drive = [&](const char* latitudeOfB) {
            auto rows = std::make_shared<std::vector<VehicleRow>>();
            rows->push_back(vehicle("A", "50.00 Km/h", "90 Km/h", now, "52.2297000N"));
            rows->push_back(vehicle("B", "50.00 Km/h", "90 Km/h", now, latitudeOfB));
            w->gridModel()->setSnapshot(rows);
        };
        drive("52.2400000N");
        QTRY_COMPARE(map->markers().size(), 2);
        QTRY_VERIFY(map->holdsAllMarkers(FleetView::FollowMargins));
        const int zoomNear = map->zoom();
        drive("52.9000000N");
        QTRY_COMPARE(markerOf(map, QStringLiteral("B"))->position.lat, 52.9);
        QTRY_VERIFY(map->holdsAllMarkers(FleetView::FollowMargins));
        QVERIFY(map->zoom() < zoomNear);

        const QPoint at(map->width() / 2, map->height() / 2);
        QTest::mousePress(map, Qt::LeftButton, {}, at);
        QTest::mouseMove(map, at + QPoint(60, 0));
        QTest::mouseRelease(map, Qt::LeftButton, {}, at + QPoint(60, 0));
        QVERIFY(map->userMoved());
        const auto centre = map->centre();
        drive("54.5000000N");
        QTRY_COMPARE(markerOf(map, QStringLiteral("B"))->position.lat, 54.5);
        QTest::qWait(300);
        QVERIFY(!map->holdsAllMarkers({}));
        QCOMPARE(map->centre().lat, centre.lat);
        QCOMPARE(map->centre().lon, centre.lon);
        // The button shows the whole fleet and the map follows it again.
        QTest::mouseClick(child<QPushButton>(w.get(), "btnPokazWszystkie"), Qt::LeftButton);
        QVERIFY(map->holdsAllMarkers(FleetView::FollowMargins));
        QVERIFY(!map->userMoved());
        drive("50.0000000N");
        QTRY_COMPARE(markerOf(map, QStringLiteral("B"))->position.lat, 50.0);
        QTRY_VERIFY(map->holdsAllMarkers(FleetView::FollowMargins));
        w->close();
    }

    // A real download by devicesim: its row tells how far it has got a few times a second (good pages
    // of the 1,024 and their share, bytes), then how it ended; a failed one says why. The outcome stays
    // through the vehicle's next sessions until its next download starts.
    void downloadProgressShowsInItsRow() {
        writeIni(anyPort() + "Odpytywac=1\r\n");
        auto w = makeWindow({"start"});
        showAndSettle(*w);
        QTRY_VERIFY(w->listening());
        QProcess sim;
        sim.start(QString::fromStdString(devicesimPath()),
                  {QStringLiteral("--port"), QString::number(w->listeningPort()),
                   QStringLiteral("--registration"), QStringLiteral("WX1"), QStringLiteral("--pages"),
                   QStringLiteral("120"), QStringLiteral("--slow"), QStringLiteral("40"),
                   QStringLiteral("--quiet")});
        QVERIFY(sim.waitForStarted());
        const int download = VehicleGridModel::DownloadSection;
        auto* under = child<QLabel>(w.get(), "lbPobierane");
        QStringList texts;
        QStringList counts;
        int changes = 0;
        QElapsedTimer watched;
        watched.start();
        const auto ended = [](const QString& t) {
            return t.startsWith(QStringLiteral("zapisano")) || t.startsWith(QStringLiteral("nieudane"));
        };
        while (!ended(cell(*w, "WX1", download)) && watched.elapsed() < 30000) {
            QTest::qWait(10);
            const QString text = cell(*w, "WX1", download);
            if (texts.isEmpty() || texts.back() != text) {
                texts << text;
                ++changes;
            }
            if (counts.isEmpty() || counts.back() != under->text()) counts << under->text();
        }
        const double seconds = double(watched.elapsed()) / 1000;
        if (sim.state() != QProcess::NotRunning) QVERIFY(sim.waitForFinished(30000));
        QCOMPARE(sim.exitCode(), 0);
        QVERIFY2(texts.back() == QStringLiteral("zapisano 10:30:00"), qPrintable(texts.join(" | ")));
        // Pages and bytes as they came, growing; the share is of the 1,024 pages of a memory.
        QList<int> pages;
        QList<double> received;
        static const QRegularExpression progress(
            QStringLiteral("^odbiór: ([0-9]+) z 1024 stron \\(([0-9]+) %\\), ([0-9]+),([0-9]) kB$"));
        for (const QString& t : texts)
            if (const auto m = progress.match(t); m.hasMatch()) {
                pages << m.captured(1).toInt();
                QCOMPARE(m.captured(2).toInt(), pages.back() * 100 / 1024);
                received << m.captured(3).toDouble() + m.captured(4).toDouble() / 10;
            }
        QVERIFY2(received.size() >= 3, qPrintable(texts.join(" | ")));
        QVERIFY(std::is_sorted(received.begin(), received.end()));
        QVERIFY(received.back() > received.front());
        QVERIFY(std::is_sorted(pages.begin(), pages.end()));
        QVERIFY2(pages.front() < pages.back() && pages.back() <= 120, qPrintable(texts.join(" | ")));
        // A few times a second at most.
        QVERIFY2(changes <= seconds * 5 + 3,
                 qPrintable(QStringLiteral("%1 changes in %2 s").arg(changes).arg(seconds)));
        QVERIFY(counts.contains(QStringLiteral("Pobieranie danych: 1")));
        QCOMPARE(under->text(), QStringLiteral("Pobieranie danych: 0"));

        runDevicesim(w->listeningPort(), "--registration WX2 --close-after-markers --quiet");
        QTRY_COMPARE(cell(*w, "WX2", download), QStringLiteral("nieudane 10:30:00: przerwane polaczenie"));
        QCOMPARE(w->gridModel()
                     ->index(w->gridModel()->rowOf("WX2"), download)
                     .data(Qt::ForegroundRole)
                     .value<QColor>(),
                 QColor(170, 0, 0));
        // Its next session, not due again within the hour, leaves the outcome in view.
        const void* before = w->gridModel()->snapshot().get();
        QCOMPARE(runDevicesim(w->listeningPort(), "--registration WX2 --quiet").summary["frames"], std::string("1"));
        QTRY_VERIFY(w->gridModel()->snapshot().get() != before);
        QTest::qWait(400);
        QCOMPARE(cell(*w, "WX2", download), QStringLiteral("nieudane 10:30:00: przerwane polaczenie"));
        // An hour on, its next download replaces it.
        m_clock.advance(3601);
        runDevicesim(w->listeningPort(), "--registration WX2 --quiet");
        QTRY_COMPARE(cell(*w, "WX2", download), QStringLiteral("zapisano 11:30:01"));
        QCOMPARE(cell(*w, "WX1", download), QStringLiteral("zapisano 10:30:00"));
        w->close();
    }
};

KESTA_QTEST(FleetViewTest)
} // namespace fleet_view_test
} // namespace
#include "fleet_view_test.moc"
