// Position frames recorded per second by a real Beaconhall on loopback, a fleet of 1,000 vehicles
// reporting, with the position history off and on (the embedded SQLite file), runs taken in turn.
// With the history on, a run ends only once the history holds every frame.
// Usage: history_frames_bench [frames per run (3000)] [runs of each (5)]
#include "BenchPaths.h"
#include "BeaconhallProcess.h"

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
long long historyRows(const fs::path& file) {
    sqlite3* db = nullptr;
    long long rows = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM positions", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            rows = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

void runDevices(std::uint16_t port, int count, const fs::path& folder) {
    const pid_t sim = spawnInFolder({DEVICESIM_PATH, "--port", std::to_string(port), "--fleet", "1000", "--connections",
                                     std::to_string(count), "--concurrency", "100", "--vanish-after-frame", "0",
                                     "--quiet"},
                                    folder, (folder / "devicesim.out").string(), (folder / "devicesim.err").string());
    ::waitpid(sim, nullptr, 0);
}

double framesPerSecond(const fs::path& folder, bool history, int frames) {
    BeaconhallProcess server(folder, std::string("Odpytywac=0\r\nGodzina=-1\r\n[Historia]\r\nWlaczona=") +
                                         (history ? "1" : "0") + "\r\n");
    LockTail locks(folder / "lock.txt", " wyjscie z blokady");
    const fs::path store = folder / "Historia.sqlite";
    const auto recorded = [&](std::size_t n) {
        while (locks.count() < n)
            std::this_thread::sleep_for(20ms);
        while (history && historyRows(store) < static_cast<long long>(n))
            std::this_thread::sleep_for(20ms);
    };
    runDevices(server.port, 1000, folder); // every vehicle once: the table holds its 1,000 rows
    recorded(1000);
    const auto start = SteadyClock::now();
    runDevices(server.port, frames, folder);
    recorded(std::size_t(1000 + frames));
    return frames / std::chrono::duration<double>(SteadyClock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(100, std::atoi(argv[1])) : 3000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const fs::path root = fs::temp_directory_path() / ("history_frames_bench_" + std::to_string(::getpid()));
    std::vector<double> off, on;
    std::printf("frames recorded per second, fleet of 1,000, %d frames a run\n", frames);
    std::fflush(stdout); // before the first fork, or each child prints it again
    for (int i = 0; i < runs; ++i) {
        off.push_back(framesPerSecond(root / "off", false, frames));
        on.push_back(framesPerSecond(root / "on", true, frames));
        std::printf("  run %d: history off %.0f/s, on %.0f/s (ratio %.2f)\n", i + 1, off.back(), on.back(),
                    on.back() / off.back());
        std::fflush(stdout);
    }
    std::printf("median: history off %.0f/s, on %.0f/s; on/off %.2f (goal: at least 0.90)\n", median(off),
                median(on), median(on) / median(off));
    fs::remove_all(root);
    return 0;
}
