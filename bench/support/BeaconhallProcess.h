#pragma once

// A real Beaconhall in a folder of its own, reached on loopback, for the server benchmarks.

#include "BenchPaths.h"
#include "LockTail.h"
#include "ProcessSample.h"
#include "positioning_LoopbackProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

struct BeaconhallProcess {
    std::filesystem::path folder;
    std::uint16_t port = 0;
    pid_t pid = -1;

    // ini: lines added to [Ustawienia]; aktualne: the Aktualne.txt to start with; args: the
    // program's arguments (the window started at once by default, `--usluga` for the service).
    BeaconhallProcess(const std::filesystem::path& f, const std::string& ini,
                      const std::string& aktualne = {},
                      std::vector<std::string> args = {"start", "-platform", "offscreen"})
        : folder(f) {
        using namespace std::chrono_literals;
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        port = freePort();
        std::ofstream(folder / "serwer.ini") << "[Ustawienia]\r\nPort=" << port << "\r\n" << ini
                                            << "[Mapa]\r\nKafelki=\r\n"; // no tile server
        if (!aktualne.empty()) std::ofstream(folder / "Aktualne.txt", std::ios::binary) << aktualne;
        std::filesystem::copy_file(BEACONHALL_PATH, folder / "Beaconhall");
        args.insert(args.begin(), (folder / "Beaconhall").string());
        pid = spawnInFolder(args, folder, (folder / "beaconhall.out").string(),
                            (folder / "beaconhall.err").string());
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!accepts(port) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
    }
    ~BeaconhallProcess() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    BeaconhallProcess(const BeaconhallProcess&) = delete;
    BeaconhallProcess& operator=(const BeaconhallProcess&) = delete;

    ProcessSample sample() const { return sampleProcess(pid); }
};

inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

inline int waitForProcess(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

inline pid_t spawnQuietly(const std::vector<std::string>& args, const std::filesystem::path& folder,
                          const std::string& output) {
    return spawnInFolder(args, folder, output, output + ".err");
}
