// The dispatcher's map with a fleet of 10,000 vehicles:
//  1. one repaint of a 1000 x 700 map at country zoom (markers gathered) and at city zoom, with the
//     groups as they stand (a pan) and with new markers (after a copy of the table);
//  2. the real window, listening, while 10,000 devices report (devicesim in its own process, the
//     fleet spread over the country): the map's repaints per second against the grid's limit of
//     ten copies a second, their time, and how late a 10 ms timer of the window thread fires;
//  3. tiles from a tile server on loopback while the map is panned and zoomed over a route twice,
//     then again by a new network manager on the same cache folder: requests per tile;
//  4. (bigtiles, only when named) a hostile tile server answering every tile as a 4000 x 4000 PNG of
//     a few kilobytes: the process's memory before and after three views of the map, and its peak.
// Usage: map_bench [vehicles (10000)] [paint|tiles|window|bigtiles]
//        (QT_QPA_PLATFORM=offscreen without a display)
#include "BenchPaths.h"
#include "FleetMarkers.h"
#include "Listener.h"
#include "MapView.h"
#include "utestserver2.h"

#include "ProcessSample.h"
#include "map_TileServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QSet>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using namespace mercator;

extern char** environ;

namespace {
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

double ms(SteadyClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of this thread: what a repaint costs whatever else the machine is doing.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void settle(int milliseconds) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Rows as devices fill them: most spread over Poland, a third in five cities.
std::vector<VehicleRow> fleetRows(int vehicles, const DateTime& now) {
    const LatLon cities[] = {
        {52.2297, 21.0122}, {50.0647, 19.945}, {51.7592, 19.456}, {51.1079, 17.0385}, {52.4064, 16.9252}};
    QRandomGenerator random(2026);
    std::vector<VehicleRow> rows;
    char text[32];
    for (int i = 0; i < vehicles; ++i) {
        double lat, lon;
        if (i % 3 == 0) {
            const LatLon c = cities[(i / 3) % 5];
            lat = c.lat + (random.generateDouble() - 0.5) * 0.18;
            lon = c.lon + (random.generateDouble() - 0.5) * 0.3;
        } else {
            lat = 49.2 + random.generateDouble() * 5.4;
            lon = 14.3 + random.generateDouble() * 9.6;
        }
        VehicleRow row;
        row.NAZWA = "WX" + std::to_string(10000 + i);
        row.OPIS = "2026.12.14-10:15";
        row.received = now.addSeconds(-std::int64_t(random.bounded(5400)));
        std::snprintf(text, sizeof text, "%.7fN", lat);
        row.SZEROKOSC = text;
        std::snprintf(text, sizeof text, "%.7fE", lon);
        row.DLUGOSC = text;
        std::snprintf(text, sizeof text, "%.2f Km/h", i % 4 == 0 ? 0.0 : random.generateDouble() * 110);
        row.PREDKOSC = text;
        row.VGRANICZNA = "90 Km/h";
        row.KIEROWCA = "Brak ID";
        row.PALIWO = "Plywak-57 %";
        rows.push_back(row);
    }
    return rows;
}

struct PaintTimes {
    std::vector<double> pan, renewed, panCpu, renewedCpu;
};

PaintTimes paintBench(MapView& view, const QVector<MapMarker>& markers, LatLon centre, int zoom, int rounds) {
    PaintTimes t;
    view.setMarkers(markers);
    view.setView(centre, zoom);
    view.repaint();
    for (int i = 0; i < rounds; ++i) {
        view.setView({centre.lat + (i % 2 ? 0.01 : -0.01), centre.lon}, zoom); // a pan: the groups stand
        const auto a = SteadyClock::now();
        double cpu = threadCpuMs();
        view.repaint();
        t.pan.push_back(ms(SteadyClock::now() - a));
        t.panCpu.push_back(threadCpuMs() - cpu);
        const auto b = SteadyClock::now();
        cpu = threadCpuMs();
        view.setMarkers(markers); // a new copy of the table: groups made again
        view.repaint();
        t.renewed.push_back(ms(SteadyClock::now() - b));
        t.renewedCpu.push_back(threadCpuMs() - cpu);
    }
    return t;
}

void repaintBench(int vehicles) {
    const DateTime now = DateTime::fromParts(2026, 12, 14, 10, 30, 0);
    const std::vector<VehicleRow> rows = fleetRows(vehicles, now);
    FleetCounts counts;
    std::vector<double> making;
    QVector<MapMarker> markers;
    for (int i = 0; i < 20; ++i) {
        const auto a = SteadyClock::now();
        markers = FleetMarkers(rows, now, 60, counts);
        making.push_back(ms(SteadyClock::now() - a));
    }
    MapView view;
    view.resize(1000, 700);
    view.show();
    settle(100);
    std::cout << "map of " << vehicles << " vehicles (" << counts.silent << " silent, " << counts.tooFast
              << " too fast), 1000 x 700 pixels, no tiles:\n"
              << "  markers from a copy of the table: median " << percentile(making, 0.5) << " ms, max "
              << percentile(making, 1.0) << " ms\n";
    const struct {
        const char* name;
        LatLon centre;
        int zoom;
    } views[] = {{"country (zoom 6)", {52.0, 19.4}, 6},
                 {"region (zoom 9)", {52.2, 20.5}, 9},
                 {"city (zoom 12, Warsaw)", {52.2297, 21.0122}, 12},
                 {"streets (zoom 16, Warsaw)", {52.2297, 21.0122}, 16}};
    for (const auto& v : views) {
        const PaintTimes t = paintBench(view, markers, v.centre, v.zoom, 40);
        int shown = 0, singles = 0;
        for (const MarkerGroup& g : view.groups()) {
            const QPointF s = view.screenPoint(toLatLon(g.point, view.zoom()));
            if (!QRectF(0, 0, 1000, 700).contains(s)) continue;
            ++shown;
            singles += g.members.size() == 1;
        }
        std::cout << "  " << v.name << ": " << shown << " shown (" << singles << " single, "
                  << shown - singles << " gathered)\n    repaint: median " << percentile(t.pan, 0.5)
                  << " ms, max " << percentile(t.pan, 1.0) << " ms (CPU median " << percentile(t.panCpu, 0.5)
                  << ", max " << percentile(t.panCpu, 1.0) << ")\n    with new markers: median "
                  << percentile(t.renewed, 0.5) << " ms, max " << percentile(t.renewed, 1.0)
                  << " ms (CPU median " << percentile(t.renewedCpu, 0.5) << ", max "
                  << percentile(t.renewedCpu, 1.0) << ")   goal <= 16 ms\n";
    }
    std::cout << std::flush;
}

pid_t spawnFleet(std::uint16_t port, int vehicles, const fs::path& output) {
    const std::string n = std::to_string(vehicles);
    std::vector<std::string> args = {DEVICESIM_PATH, "--port",   std::to_string(port),
                                     "--fleet",      n,          "--prefix",
                                     "WX",           "--centre", "52.0,19.4",
                                     "--area",       "250",      "--every",
                                     "2000",         "--quiet",  "--limit",
                                     "120000"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Counts the map's paints, with their moments.
class PaintWatch : public QObject {
  public:
    std::vector<SteadyClock::time_point> paints;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) paints.push_back(SteadyClock::now());
        return false;
    }
};

int windowBench(int vehicles) {
    const fs::path root = fs::temp_directory_path() / ("map_bench_" + std::to_string(::getpid()));
    fs::create_directories(root);
    asio::io_context probe;
    asio::ip::tcp::acceptor free(probe, {asio::ip::tcp::v4(), 0});
    const auto port = free.local_endpoint().port();
    free.close();
    std::ofstream(root / "serwer.ini") << "[Ustawienia]\r\nPort=" << port << "\r\nOdpytywac=0\r\n";
    // The server writes its files into the current folder: the bench's own, not the caller's, until
    // the window is gone.
    struct Folder {
        fs::path caller = fs::current_path();
        fs::path root;
        ~Folder() {
            fs::current_path(caller);
            fs::remove_all(root);
        }
    } folder{fs::current_path(), root};
    fs::current_path(root);
    ServerSetup setup;
    setup.programFolder = root;
    TfrmMain window(QStringList{QStringLiteral("start")}, setup);
    window.show();
    auto* map = window.findChild<MapView*>(QStringLiteral("mapa"));
    auto* grid = window.findChild<QTableView*>(QStringLiteral("DBGridEH1"));
    QElapsedTimer waited;
    waited.start();
    while (!window.listening() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!map || !grid || !window.listening()) {
        std::cerr << "map_bench: the window is not listening" << std::endl;
        return 1;
    }
    PaintWatch watch;
    map->installEventFilter(&watch);
    int rebuilds = 0;
    QObject::connect(grid->model(), &QAbstractItemModel::modelReset, [&] { ++rebuilds; });
    std::vector<double> paintTimes;
    int seenPaints = map->paintCount();
    std::vector<double> lateness;
    auto last = SteadyClock::now();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = SteadyClock::now();
        lateness.push_back(std::max(0.0, ms(now - last) - 10.0));
        last = now;
        if (map->paintCount() != seenPaints) {
            seenPaints = map->paintCount();
            paintTimes.push_back(map->lastPaintMs());
        }
    });
    tick.start(10);

    const auto start = SteadyClock::now();
    const pid_t fleet = spawnFleet(port, vehicles, root / "fleet.out");
    int status = 0;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (::waitpid(fleet, &status, WNOHANG) == fleet) loop.quit();
    });
    poll.start(50);
    loop.exec();
    const double wall = ms(SteadyClock::now() - start) / 1000.0;
    settle(500);
    tick.stop();

    // The most paints within any one second.
    int busiest = 0;
    for (std::size_t i = 0, j = 0; j < watch.paints.size(); ++j) {
        while (watch.paints[j] - watch.paints[i] >= std::chrono::seconds(1))
            ++i;
        busiest = std::max(busiest, int(j - i + 1));
    }
    std::ifstream out(root / "fleet.out");
    std::string summary;
    std::getline(out, summary);
    std::cout << "window with " << vehicles << " devices reporting (" << wall << " s; " << summary
              << "; markers " << map->markers().size() << ", map " << map->width() << " x " << map->height()
              << " at zoom " << map->zoom() << ", " << map->groups().size() << " groups):\n"
              << "  map repaints " << watch.paints.size() << " (" << double(watch.paints.size()) / wall
              << " a second), at most " << busiest << " within one second (grid copies " << rebuilds
              << ", at most ten a second); paint median " << percentile(paintTimes, 0.5) << " ms, max "
              << percentile(paintTimes, 1.0) << " ms\n"
              << "  window thread late by: p99 " << percentile(lateness, 0.99) << " ms, max "
              << percentile(lateness, 1.0) << " ms over " << lateness.size() << " ticks" << std::endl;
    return 0;
}

// A dispatcher's morning: zooming in from the country to a city, panning about, and back. Each view
// stays until its tiles are in.
void route(MapView& view, const std::vector<std::pair<LatLon, int>>& steps) {
    for (const auto& [centre, zoom] : steps) {
        view.setView(centre, zoom);
        QElapsedTimer waited;
        waited.start();
        int quiet = 0;
        while (quiet < 3 && waited.elapsed() < 5000) {
            view.repaint();
            settle(20);
            quiet = view.tiles()->inFlight() == 0 ? quiet + 1 : 0;
        }
    }
}

void tileBench() {
    TileServer server;
    QTemporaryDir cache;
    TileLoader::Options options;
    options.urlTemplate = server.urlTemplate();
    options.userAgent = QStringLiteral("map_bench");
    options.cacheFolder = cache.path();
    std::vector<std::pair<LatLon, int>> steps;
    for (int z = 6; z <= 13; ++z)
        steps.push_back({{52.2297, 21.0122}, z});
    for (int i = 0; i < 10; ++i)
        steps.push_back({{52.2297 + 0.01 * i, 21.0122 + 0.02 * i}, 13});
    for (int z = 12; z >= 6; --z)
        steps.push_back({{52.3, 21.2}, z});
    auto distinct = [&] { return QSet<QString>(server.requests().begin(), server.requests().end()).size(); };
    int firstRequests = 0, firstTiles = 0;
    {
        MapView view;
        view.resize(1000, 700);
        view.setTiles(options, QStringLiteral("bench"));
        view.show();
        settle(50);
        route(view, steps);
        route(view, steps);
        firstRequests = int(server.requests().size());
        firstTiles = int(distinct());
    }
    server.clear();
    MapView again;
    again.resize(1000, 700);
    again.setTiles(options, QStringLiteral("bench"));
    again.show();
    settle(50);
    route(again, steps);
    std::cout << "tiles over a route of " << steps.size() << " views, twice: " << firstRequests
              << " requests for " << firstTiles
              << " tiles (goal: one per tile); a new network manager on the same "
              << "cache folder, the route again: " << server.requests().size() << " requests, "
              << again.tiles()->cacheReplies() << " tiles from the disk cache" << std::endl;
}

void bigTileBench() {
    const auto mb = [](long kb) { return double(kb) / 1024.0; };
    TileServer server;
    server.setTileSize(QSize(4000, 4000));
    server.prepareTiles();
    TileLoader::Options options;
    options.urlTemplate = server.urlTemplate();
    options.userAgent = QStringLiteral("map_bench");
    // The peak from here on, not the server's own making of the tile.
    std::ofstream("/proc/self/clear_refs") << "5";
    const ProcessSample before = sampleProcess(getpid());
    MapView view;
    view.resize(1000, 700);
    view.setTiles(options, QStringLiteral("bench"));
    view.show();
    settle(50);
    route(view, {{{52.2297, 21.0122}, 12}, {{52.2297, 21.0122}, 13}, {{52.26, 21.06}, 13}});
    settle(200);
    const ProcessSample after = sampleProcess(getpid());
    std::cout << std::fixed << std::setprecision(0) << "tiles of 4000 x 4000 ("
              << TileServer::tilePng(0, 0, 0, {4000, 4000}).size()
              << " bytes each) over 3 views: " << server.requests().size() << " requests, "
              << view.tiles()->networkReplies() << " tiles taken, " << view.tiles()->failures()
              << " refused; RSS " << mb(before.rssKb) << " MB before the map, " << mb(after.rssKb)
              << " MB after, peak " << mb(after.hwmKb) << " MB" << std::endl;
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int vehicles = argc > 1 ? std::atoi(argv[1]) : 10000;
    const std::string part = argc > 2 ? argv[2] : "";
    RaiseOpenFileLimit();
    if (part.empty() || part == "paint") repaintBench(vehicles);
    if (part.empty() || part == "tiles") tileBench();
    if (part == "bigtiles") bigTileBench();
    return part.empty() || part == "window" ? windowBench(vehicles) : 0;
}
