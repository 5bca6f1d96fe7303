// Beaconhall with a fleet of 10,000 vehicles:
//  1. one save of Aktualne.txt holding 10,000 rows (text, write, fsync, rename);
//  2. the real window, listening, while 10,000 devices report at once (devicesim in its own
//     process): the time of each grid rebuild on the window thread, and how late a 10 ms timer of
//     the window thread fires meanwhile, the delay any input would meet;
//  3. one fitting of the grid's columns to those rows, which runs apart from the rebuilds.
// Usage: window_bench [vehicles (10000)]   (QT_QPA_PLATFORM=offscreen without a display)
#include "BenchPaths.h"
#include "Aktualne.h"
#include "ColumnFitter.h"
#include "Listener.h"
#include "utestserver2.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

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

// Rows as the devices fill them: every column with a value of its usual width.
VehicleTable fleetTable(int vehicles) {
    VehicleTable table;
    for (int i = 0; i < vehicles; ++i) {
        VehicleRow row;
        row.NAZWA = "WX" + std::to_string(10000 + i);
        row.OPIS = "14.12.2026 10:" + std::to_string(10 + i % 50) + ":00";
        row.KIEROWCA = "00012345";
        row.LICENCJA = "0012A4FF0000" + std::to_string(1000 + i % 9000);
        row.PREDKOSC = "50.00";
        row.GPS = "A";
        row.SILNIK = "ZAL";
        row.PALIWO = "123.4";
        row.SZEROKOSC = "52 13.1234N";
        row.DLUGOSC = "021 00.5678E";
        row.ODCZYT = DateTime::fromParts(2026, 12, 14, 1, 0, 0);
        row.PROBA_ODCZYTU = row.ODCZYT;
        row.LICZNIK_ODCZYTOW = i % 400;
        table.post(row);
    }
    return table;
}

void saveBench(const fs::path& folder, int vehicles) {
    const VehicleTable table = fleetTable(vehicles);
    std::vector<double> times, texts;
    for (int i = 0; i < 30; ++i) {
        const auto start = SteadyClock::now();
        SaveCurrentTable(table, folder);
        times.push_back(ms(SteadyClock::now() - start));
        const auto textStart = SteadyClock::now();
        const std::string text = AktualneText(table);
        texts.push_back(ms(SteadyClock::now() - textStart));
    }
    std::cout << "save of Aktualne.txt, " << vehicles << " rows (" << fs::file_size(AktualnePath(folder))
              << " bytes), 30 saves: median " << percentile(times, 0.5) << " ms, max "
              << percentile(times, 1.0) << " ms (goal <= 20 ms); of which making the text: median "
              << percentile(texts, 0.5) << " ms" << std::endl;
}

pid_t spawnFleet(std::uint16_t port, int vehicles, const fs::path& output) {
    const std::string n = std::to_string(vehicles);
    std::vector<std::string> args = {DEVICESIM_PATH, "--port", std::to_string(port), "--fleet", n,
                                     "--prefix",     "WX",     "--connections",      n,         "--quiet",
                                     "--limit",      "120000"};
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
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int vehicles = argc > 1 ? std::atoi(argv[1]) : 10000;
    RaiseOpenFileLimit();
    const fs::path root = fs::temp_directory_path() / ("window_bench_" + std::to_string(::getpid()));
    fs::create_directories(root);
    saveBench(root, vehicles);

    asio::io_context probe;
    asio::ip::tcp::acceptor free(probe, {asio::ip::tcp::v4(), 0});
    const auto port = free.local_endpoint().port();
    free.close();
    std::ofstream(root / "serwer.ini") << "[Ustawienia]\r\nPort=" << port << "\r\nOdpytywac=0\r\n";
    ServerSetup setup;
    setup.programFolder = root;
    TfrmMain window(QStringList{QStringLiteral("start")}, setup);
    window.show();
    auto* grid = window.findChild<QTableView*>(QStringLiteral("DBGridEH1"));
    QElapsedTimer waited;
    waited.start();
    while (!window.listening() && waited.elapsed() < 10000)
        app.processEvents(QEventLoop::AllEvents, 50);
    if (!grid || !window.listening()) {
        std::cerr << "window_bench: the window is not listening" << std::endl;
        return 1;
    }

    std::vector<double> rebuilds;
    SteadyClock::time_point rebuildStart;
    QObject::connect(grid->model(), &QAbstractItemModel::modelAboutToBeReset,
                     [&] { rebuildStart = SteadyClock::now(); });
    QObject::connect(grid->model(), &QAbstractItemModel::modelReset, [&] {
        grid->viewport()->repaint(); // the rebuild is done once the rows are drawn
        rebuilds.push_back(ms(SteadyClock::now() - rebuildStart));
    });
    std::vector<double> lateness;
    auto last = SteadyClock::now();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = SteadyClock::now();
        lateness.push_back(std::max(0.0, ms(now - last) - 10.0));
        last = now;
    });
    tick.start(10);

    const auto start = SteadyClock::now();
    const pid_t fleet = spawnFleet(port, vehicles, root / "fleet.out");
    int status = 0;
    // A loop of its own: quitting the application would ask the window's close question.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (::waitpid(fleet, &status, WNOHANG) == fleet) loop.quit();
    });
    poll.start(50);
    loop.exec();
    const double wall = ms(SteadyClock::now() - start) / 1000.0;
    // The last copy reaches the window within its 100 ms coalescing.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        app.processEvents(QEventLoop::AllEvents, 50);

    // Measuring the columns runs at most once a second, apart from the rebuilds: its own cost.
    std::vector<double> fits;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer apart;
        apart.start();
        while (apart.elapsed() < 1100)
            app.processEvents(QEventLoop::AllEvents, 50);
        const auto fitStart = SteadyClock::now();
        window.columnFitter()->fit();
        fits.push_back(ms(SteadyClock::now() - fitStart));
    }

    std::ifstream out(root / "fleet.out");
    std::string summary;
    std::getline(out, summary);
    std::cout << "window with " << vehicles << " devices reporting at once (" << wall << " s; " << summary
              << "; grid rows " << grid->model()->rowCount() << "):\n"
              << "  grid rebuilds " << rebuilds.size() << ", median " << percentile(rebuilds, 0.5)
              << " ms, max " << percentile(rebuilds, 1.0) << " ms (goal <= 30 ms)\n"
              << "  fitting the columns to " << grid->model()->rowCount() << " rows (the first "
              << ColumnFitter::MeasuredRows << " measured), 5 times: median " << percentile(fits, 0.5)
              << " ms, max " << percentile(fits, 1.0) << " ms\n"
              << "  window thread late by: p99 " << percentile(lateness, 0.99) << " ms, max "
              << percentile(lateness, 1.0) << " ms over " << lateness.size() << " ticks" << std::endl;
    fs::remove_all(root);
    return 0;
}
