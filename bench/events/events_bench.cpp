// Events, measured:
//  cost [frames (3000)] [runs (5)]: the server CPU a position frame takes with the events off
//    ([Zdarzenia] Wlaczone=0) and on, a real Beaconhall each, runs taken in turn; a fleet of 1,000
//    vehicles each over its limit, so every one is in an overspeed and 1,000 events are stored.
//  outage [vehicles (10000)]: the real window (offscreen) listening, every vehicle reporting once and
//    then none (a network outage): the events the window lists, the mails a local SMTP server
//    (aiosmtpd) takes with a digest a minute, and how late a 10 ms timer of the window thread fires
//    meanwhile.
#include "BenchPaths.h"
#include "BeaconhallProcess.h"
#include "EventsWindow.h"
#include "utestserver2.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

long long count(const fs::path& file, const char* sql) {
    sqlite3* db = nullptr;
    long long rows = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            rows = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

void runDevices(std::uint16_t port, int fleet, int connections, const fs::path& folder, bool fast) {
    std::vector<std::string> args = {DEVICESIM_PATH,
                                     "--port",
                                     std::to_string(port),
                                     "--fleet",
                                     std::to_string(fleet),
                                     "--connections",
                                     std::to_string(connections),
                                     "--concurrency",
                                     "100",
                                     "--vanish-after-frame",
                                     "0",
                                     "--quiet",
                                     "--limit",
                                     "120000"};
    if (fast) args.insert(args.end(), {"--speed", "9500", "--speed-limit", "50"});
    ::waitpid(
        spawnInFolder(args, folder, (folder / "devicesim.out").string(), (folder / "devicesim.err").string()),
        nullptr, 0);
}

// CPU seconds of the server until it has been quiet for a while: the history and the events written.
double settledCpu(const BeaconhallProcess& server) {
    double last = server.sample().cpuSeconds;
    for (int quiet = 0; quiet < 5;) {
        std::this_thread::sleep_for(200ms);
        const double now = server.sample().cpuSeconds;
        quiet = now - last < 0.005 ? quiet + 1 : 0;
        last = now;
    }
    return last;
}

double cpuPerFrameMs(const fs::path& folder, bool events, int frames) {
    BeaconhallProcess server(folder, std::string("Odpytywac=0\r\nGodzina=-1\r\n[Zdarzenia]\r\nWlaczone=") +
                                         (events ? "1" : "0") + "\r\n");
    runDevices(server.port, 1000, 1000, folder, true); // every vehicle once: the table holds its rows
    const double before = settledCpu(server);
    runDevices(server.port, 1000, frames, folder, true);
    const double after = settledCpu(server);
    if (events) {
        const long long stored = count(folder / "Historia.sqlite", "SELECT count(*) FROM events");
        std::printf("    events stored: %lld\n", stored);
    }
    return (after - before) * 1000.0 / frames;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int cost(int frames, int runs) {
    const fs::path root = fs::temp_directory_path() / ("events_bench_" + std::to_string(::getpid()));
    std::vector<double> off, on;
    std::printf("server CPU a frame, fleet of 1,000 over their limits, %d frames a run\n", frames);
    std::fflush(stdout);
    for (int i = 0; i < runs; ++i) {
        off.push_back(cpuPerFrameMs(root / "off", false, frames));
        on.push_back(cpuPerFrameMs(root / "on", true, frames));
        std::printf("  run %d: events off %.4f ms, on %.4f ms (%+.1f %%)\n", i + 1, off.back(), on.back(),
                    100.0 * (on.back() / off.back() - 1));
        std::fflush(stdout);
    }
    std::printf("median: events off %.4f ms, on %.4f ms a frame; on/off %+.1f %% (goal: under 5 %%)\n",
                median(off), median(on), 100.0 * (median(on) / median(off) - 1));
    fs::remove_all(root);
    return 0;
}

double ms(SteadyClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

int outage(QApplication& app, int vehicles) {
    const fs::path root = fs::temp_directory_path() / ("events_outage_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "mail");
    const std::uint16_t smtpPort = freePort();
    const pid_t smtp = spawnInFolder({"/usr/bin/python3", SMTP_SERVER_SCRIPT, "--port",
                                      std::to_string(smtpPort), "--dir", (root / "mail").string()},
                                     root, (root / "smtp.out").string(), (root / "smtp.err").string());
    const auto mails = [&] {
        int n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root / "mail", ec))
            n += e.path().extension() == ".json";
        return n;
    };
    const std::uint16_t port = freePort();
    // The server's logs go to its current folder, its data to Katalog: both into the run's own.
    fs::current_path(root);
    std::ofstream(root / "serwer.ini")
        << "[Ustawienia]\r\nPort=" << port << "\r\nOdpytywac=0\r\nKatalog=" << root.string() << "\r\n"
        << "[Mapa]\r\nKafelki=\r\nBezRaportuMinut=1\r\n"
        << "[Poczta]\r\nSerwer=127.0.0.1:" << smtpPort
        << "\r\nSzyfrowanie=brak\r\nOd=beaconhall@biuro.example\r\n"
        << "Do=dyspozytor@biuro.example\r\nZbiorczoMinut=1\r\n";
    ServerSetup setup;
    setup.programFolder = root;
    TfrmMain window(QStringList{QStringLiteral("start")}, setup);
    window.show();
    QElapsedTimer waited;
    waited.start();
    while (!window.listening() && waited.elapsed() < 10000)
        app.processEvents(QEventLoop::AllEvents, 50);
    if (!window.listening() || !window.eventsWindow()) {
        std::cerr << "events_bench: the window is not listening with the events on" << std::endl;
        return 1;
    }
    const auto started = SteadyClock::now();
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
    std::thread devices([&] { runDevices(port, vehicles, vehicles, root, false); });
    EventListModel* list = window.eventsWindow()->list()->model();
    SteadyClock::time_point all{};
    // The silences come a minute after the start and a minute after each report: about two minutes.
    while (SteadyClock::now() - started < 6min) {
        app.processEvents(QEventLoop::AllEvents, 20);
        if (all == SteadyClock::time_point{} && list->rowCount() >= vehicles) all = SteadyClock::now();
        if (all != SteadyClock::time_point{} && SteadyClock::now() - all > 70s && mails() >= 1) break;
    }
    tick.stop();
    devices.join();
    const long long stored =
        count(root / "Historia.sqlite", "SELECT count(*) FROM events WHERE kind = 'cisza'");
    std::printf("%d vehicles silent at once: %d events listed, %lld stored, after %.1f s from the start; "
                "mails taken by the SMTP server: %d\n",
                vehicles, list->rowCount(), stored,
                all == SteadyClock::time_point{} ? -1.0 : ms(all - started) / 1000, mails());
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / "mail", ec))
        if (e.path().extension() == ".json") {
            QFile f(QString::fromStdString(e.path().string()));
            f.open(QIODevice::ReadOnly);
            const QJsonObject mail = QJsonDocument::fromJson(f.readAll()).object();
            std::printf("  mail: %s (%lld characters)\n",
                        mail.value(QLatin1String("subject")).toString().toUtf8().constData(),
                        static_cast<long long>(mail.value(QLatin1String("body")).toString().size()));
        }
    std::printf("window thread: a 10 ms timer late by p50 %.1f ms, p99 %.1f ms, max %.1f ms over %zu ticks "
                "(goal: p99 <= 20 ms)\n",
                percentile(lateness, 0.5), percentile(lateness, 0.99), percentile(lateness, 1.0),
                lateness.size());
    ::kill(smtp, SIGTERM);
    ::waitpid(smtp, nullptr, 0);
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(root);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "cost";
    if (what == "cost")
        return cost(argc > 2 ? std::max(100, std::atoi(argv[2])) : 3000,
                    argc > 3 ? std::max(1, std::atoi(argv[3])) : 5);
    if (what == "outage") {
        QApplication app(argc, argv);
        RaiseOpenFileLimit();
        return outage(app, argc > 2 ? std::max(10, std::atoi(argv[2])) : 10000);
    }
    std::cerr << "Usage: events_bench cost [frames] [runs] | outage [vehicles]\n";
    return 2;
}
