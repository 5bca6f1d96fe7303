// Beaconhall under load, on loopback:
//  1. sessions held at once: N devices each send one frame; the server keeps every session for its
//     closing pause (10 s). Reports the peak of open descriptors, RSS and CPU of the server.
//  2. position frames recorded per second with a fleet of 1,000 vehicles, beside a minimal loopback
//     server (accept, read 128 bytes, close) fed the same way.
//  3. a fleet at its read hour: 1,000 vehicles due for their download at once (8 pages, one bad page
//     each) while 1,000 others, read today already, keep reporting: when the last archive is stored,
//     and how long the positions wait to be recorded meanwhile (the device sees its session end one
//     closing pause after its save).
// Usage: server_bench [sessions (20000)] [frames (3000)] [vehicles (1000)]
#include "Clock.h"
#include "Listener.h"
#include "ProcessSample.h"
#include "VehicleRow.h"
#include "positioning_LoopbackProcess.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {
pid_t spawn(const std::vector<std::string>& args, const fs::path& folder, const std::string& output) {
    return spawnInFolder(args, folder, output, output + ".err");
}

std::string summaryOf(const fs::path& output) {
    std::ifstream in(output);
    std::string line, last;
    while (std::getline(in, line)) {
        if (line.rfind("summary ", 0) == 0) last += line;
        if (line.rfind("errors ", 0) == 0) last += line + "; ";
    }
    return last;
}

std::size_t countIn(const fs::path& file, const std::string& part) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::size_t n = 0;
    for (std::size_t pos = 0; (pos = text.find(part, pos)) != std::string::npos; pos += part.size())
        ++n;
    return n;
}

struct Server {
    fs::path folder;
    std::uint16_t port = 0;
    pid_t pid = -1;

    // aktualne: the Aktualne.txt to start with; odpytywac: downloads on, due from midnight on.
    explicit Server(const fs::path& f, const std::string& aktualne = {}, bool odpytywac = false) : folder(f) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        port = freePort();
        std::ofstream(folder / "serwer.ini")
            << "[Ustawienia]\r\nPort=" << port << "\r\nOdpytywac=" << (odpytywac ? 1 : 0)
            << "\r\nGodzina=-1\r\n[Mapa]\r\nKafelki=\r\n";
        if (!aktualne.empty()) std::ofstream(folder / "Aktualne.txt", std::ios::binary) << aktualne;
        fs::copy_file(BEACONHALL_PATH, folder / "Beaconhall");
        pid = spawn({(folder / "Beaconhall").string(), "start", "-platform", "offscreen"}, folder,
                    (folder / "beaconhall.out").string());
        const auto until = SteadyClock::now() + 20s;
        while (!accepts(port) && SteadyClock::now() < until)
            std::this_thread::sleep_for(50ms);
    }
    ~Server() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

int waitFor(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

void heldSessions(const fs::path& root, int sessions) {
    Server server(root / "held");
    const ProcessSample before = sampleProcess(server.pid);
    const auto start = SteadyClock::now();
    // One devicesim holds at most 10,000 connections: a process here may not open 20,000 descriptors.
    std::vector<pid_t> sims;
    const int perProcess = 10000;
    for (int first = 0, part = 0; first < sessions; first += perProcess, ++part)
        sims.push_back(
            spawn({DEVICESIM_PATH, "--port", std::to_string(server.port), "--fleet", "100", "--prefix",
                   "H" + std::to_string(part) + "_", "--connections",
                   std::to_string(std::min(perProcess, sessions - first)), "--quiet", "--limit", "120000"},
                  root, (root / ("held" + std::to_string(part) + ".out")).string()));
    int peakDescriptors = 0;
    long peakRss = 0;
    for (std::size_t finished = 0; finished < sims.size();) {
        const ProcessSample s = sampleProcess(server.pid);
        peakDescriptors = std::max(peakDescriptors, s.descriptors);
        peakRss = std::max(peakRss, s.rssKb);
        int status;
        while (::waitpid(-1, &status, WNOHANG) > 0)
            ++finished;
        std::this_thread::sleep_for(100ms);
    }
    const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
    const ProcessSample after = sampleProcess(server.pid);
    std::cout << "held sessions: devices " << sessions << "; devicesim:";
    for (std::size_t part = 0; part < sims.size(); ++part)
        std::cout << " [" << summaryOf(root / ("held" + std::to_string(part) + ".out")) << "]";
    std::cout << "\n"
              << "  server peak descriptors " << peakDescriptors << " (idle " << before.descriptors << ")"
              << " = " << peakDescriptors - before.descriptors << " sessions held at once"
              << ", peak RSS " << peakRss / 1024 << " MiB (VmHWM " << after.hwmKb / 1024 << " MiB, idle "
              << before.rssKb / 1024 << " MiB)"
              << ", CPU " << after.cpuSeconds - before.cpuSeconds << " s in " << wall << " s wall"
              << "\n  per session: " << double(peakRss - before.rssKb) / std::max(1, sessions) << " KiB, "
              << 1000.0 * (after.cpuSeconds - before.cpuSeconds) / std::max(1, sessions) << " ms CPU"
              << std::endl;
}

// Frames recorded per second: the server counts a frame when its lock section is left.
double beaconhallRate(const fs::path& root, int frames) {
    Server server(root / "rate");
    auto run = [&](int count) {
        const pid_t sim =
            spawn({DEVICESIM_PATH, "--port", std::to_string(server.port), "--fleet", "1000", "--connections",
                   std::to_string(count), "--concurrency", "100", "--vanish-after-frame", "0", "--quiet"},
                  root, (root / "rate.out").string());
        waitFor(sim);
    };
    const fs::path locks = server.folder / "lock.txt";
    run(1000); // every vehicle once: the table and Aktualne.txt now hold 1,000 rows
    while (countIn(locks, " wyjscie z blokady") < 1000)
        std::this_thread::sleep_for(50ms);
    const auto start = SteadyClock::now();
    run(frames);
    while (countIn(locks, " wyjscie z blokady") < std::size_t(1000 + frames))
        std::this_thread::sleep_for(20ms);
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    std::cout << "  Aktualne.txt holds " << fs::file_size(server.folder / "Aktualne.txt") << " bytes"
              << std::endl;
    return frames / seconds;
}

// Accept, read 128 bytes, close.
double baselineRate(const fs::path& root, int frames) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::tcp::v4(), 0});
    acceptor.listen(150);
    const auto port = acceptor.local_endpoint().port();
    std::atomic<int> done{0};
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (;;) {
                auto socket = co_await acceptor.async_accept(asio::use_awaitable);
                asio::co_spawn(
                    io,
                    [&done, s = std::move(socket)]() mutable -> asio::awaitable<void> {
                        char frame[128];
                        co_await asio::async_read(s, asio::buffer(frame), asio::use_awaitable);
                        ++done;
                        s.close();
                    },
                    asio::detached);
            }
        },
        asio::detached);
    std::thread runner([&] { io.run(); });
    const auto start = SteadyClock::now();
    const pid_t sim =
        spawn({DEVICESIM_PATH, "--port", std::to_string(port), "--fleet", "1000", "--connections",
               std::to_string(frames), "--concurrency", "100", "--vanish-after-frame", "0", "--quiet"},
              root, (root / "baseline.out").string());
    waitFor(sim);
    while (done < frames)
        std::this_thread::sleep_for(5ms);
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    io.stop();
    runner.join();
    return frames / seconds;
}
void fleetAtReadHour(const fs::path& root, int vehicles) {
    // The position-only vehicles were read today, after the read moment (midnight).
    std::vector<VehicleRow> readToday;
    const DateTime now = SystemClock().now();
    for (int i = 0; i < vehicles; ++i) {
        VehicleRow row;
        row.NAZWA = "P" + std::to_string(i);
        row.ODCZYT = now;
        readToday.push_back(row);
    }
    std::sort(readToday.begin(), readToday.end(),
              [](const VehicleRow& a, const VehicleRow& b) { return a.NAZWA < b.NAZWA; });
    Server server(root / "fleet", aktualne::AktualneText(readToday), true);
    const auto firstFrame = fs::file_time_type::clock::now();
    const auto start = SteadyClock::now();
    const std::string n = std::to_string(vehicles);
    const pid_t downloads =
        spawn({DEVICESIM_PATH, "--port", std::to_string(server.port), "--fleet", n, "--prefix", "D",
               "--connections", n, "--pages", "8", "--bad-page", "3", "--quiet", "--limit", "300000"},
              root, (root / "downloads.out").string());
    std::this_thread::sleep_for(1s);
    const pid_t positions =
        spawn({DEVICESIM_PATH, "--port", std::to_string(server.port), "--fleet", n, "--prefix", "P",
               "--connections", std::to_string(3 * vehicles), "--concurrency", n, "--limit", "300000"},
              root, (root / "positions.out").string());
    waitFor(positions);
    waitFor(downloads);
    const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();

    int archives = 0;
    double lastStored = 0;
    for (const auto& e : fs::directory_iterator(server.folder))
        if (e.path().extension() == ".sve") {
            ++archives;
            lastStored =
                std::max(lastStored, std::chrono::duration<double>(e.last_write_time() - firstFrame).count());
        }
    // A position-only session ends one closing pause (10 s) after its save is on disk.
    std::vector<double> waits;
    int lost = 0;
    std::ifstream out(root / "positions.out");
    for (std::string line; std::getline(out, line);) {
        if (line.rfind("device=", 0) != 0) continue;
        const auto held = line.find(" held_ms=");
        if (line.find("closed_by=server") == std::string::npos || held == std::string::npos) {
            ++lost;
            continue;
        }
        waits.push_back(std::stod(line.substr(held + 9)) - 10000.0);
    }
    const auto within = std::count_if(waits.begin(), waits.end(), [](double w) { return w <= 1000; });
    std::cout << "fleet at its read hour: " << vehicles << " downloads due at once, " << archives
              << " archives stored, the last " << lastStored << " s after the first frame (goal <= 120 s); "
              << summaryOf(root / "downloads.out") << "\n"
              << "  position frames meanwhile: " << waits.size() << " recorded, " << lost
              << " not answered; recorded within 1 s: "
              << (waits.empty() ? 0.0 : 100.0 * double(within) / double(waits.size()))
              << " % (goal >= 99 %), p50 " << percentile(waits, 0.5) << " ms, p99 " << percentile(waits, 0.99)
              << " ms, max " << percentile(waits, 1.0) << " ms; " << wall << " s wall" << std::endl;
}
} // namespace

int main(int argc, char** argv) {
    const int sessions = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 3000;
    const int vehicles = argc > 3 ? std::atoi(argv[3]) : 1000;
    RaiseOpenFileLimit();
    const fs::path root = fs::temp_directory_path() / ("server_bench_" + std::to_string(::getpid()));
    fs::create_directories(root);
    heldSessions(root, sessions);
    const double server = beaconhallRate(root, frames);
    const double baseline = baselineRate(root, frames);
    std::cout << "frames per second, fleet of 1000: Beaconhall " << server << ", loopback baseline "
              << baseline << ", Beaconhall / baseline " << server / baseline << " (goal >= 0.5)" << std::endl;
    fleetAtReadHour(root, vehicles);
    fs::remove_all(root);
    return 0;
}
