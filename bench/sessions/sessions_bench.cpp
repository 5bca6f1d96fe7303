// Beaconhall holding many idle connections, on loopback:
//  1. a real Beaconhall (its own process, first-frame limit 1200 s so the idle ones stay) takes N
//     connections that send nothing, held by this process (each process may hold 20,000
//     descriptors, so the server and the peers cannot share one);
//  2. the server's memory and CPU per held session, and its CPU while they sit idle;
//  3. a device sends its frame beside them: how long until the server has recorded it (its
//     " wyjscie z blokady" line in lock.txt), against the same with no idle connections.
// Usage: sessions_bench [idle connections (19000)] [devices timed (5)]
#include "BenchPaths.h"
#include "DeviceLink.h"
#include "Listener.h"
#include "ProcessSample.h"
#include "positioning_LoopbackProcess.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {
double msSince(SteadyClock::time_point t) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - t).count();
}

std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct Timing {
    double connectMs = 0;
    double recordedMs = -1; // -1: not recorded within a minute
};

// One device: connect, send the frame devicesim would send, wait for the server to record it.
Timing timeDevice(std::uint16_t port, const fs::path& lockFile, const std::string& registration) {
    DeviceOptions options;
    options.port = port;
    const std::string frame = DeviceLink(options, registration).Opening();
    const std::string recorded = registration + " wyjscie z blokady";
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    Timing t;
    const auto start = SteadyClock::now();
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    t.connectMs = msSince(start);
    asio::write(socket, asio::buffer(frame));
    while (msSince(start) < 60000) {
        if (fileText(lockFile).find(recorded) != std::string::npos) {
            t.recordedMs = msSince(start);
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    return t;
}

void timeDevices(const char* when, std::uint16_t port, const fs::path& lockFile, const std::string& prefix,
                 int count) {
    std::vector<double> recorded;
    std::cout << "  device " << when << ":";
    for (int i = 0; i < count; ++i) {
        const Timing t = timeDevice(port, lockFile, prefix + std::to_string(i));
        std::cout << " [connect " << std::fixed << std::setprecision(1) << t.connectMs << " ms, recorded "
                  << t.recordedMs << " ms]";
        recorded.push_back(t.recordedMs);
    }
    std::sort(recorded.begin(), recorded.end());
    std::cout << "; median recorded " << recorded[recorded.size() / 2] << " ms" << std::endl;
}

// Waits until the server's descriptors have not changed for longer than its closing pause, so
// sessions of earlier connections are gone.
ProcessSample settled(pid_t pid) {
    ProcessSample s = sampleProcess(pid);
    auto since = SteadyClock::now();
    const auto until = SteadyClock::now() + 120s;
    while (SteadyClock::now() - since < 11s && SteadyClock::now() < until) {
        std::this_thread::sleep_for(200ms);
        const ProcessSample now = sampleProcess(pid);
        if (now.descriptors != s.descriptors) since = SteadyClock::now();
        s = now;
    }
    return s;
}

// A blocking connect to the server on loopback; the descriptor, or -1.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Server {
    fs::path folder;
    std::uint16_t port = 0;
    pid_t pid = -1;

    explicit Server(const fs::path& f) : folder(f) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        port = freePort();
        std::ofstream(folder / "serwer.ini")
            << "[Ustawienia]\r\nPort=" << port
            << "\r\nOdpytywac=0\r\nCzasNaPozycje=1200\r\n[Mapa]\r\nKafelki=\r\n";
        fs::copy_file(BEACONHALL_PATH, folder / "Beaconhall");
        pid = spawnInFolder({(folder / "Beaconhall").string(), "start", "-platform", "offscreen"}, folder,
                            (folder / "beaconhall.out").string(), (folder / "beaconhall.err").string());
        const auto until = SteadyClock::now() + 30s;
        while (!accepts(port) && SteadyClock::now() < until)
            std::this_thread::sleep_for(50ms);
    }
    ~Server() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};
} // namespace

int main(int argc, char** argv) {
    const int idle = argc > 1 ? std::atoi(argv[1]) : 19000;
    const int devices = argc > 2 ? std::atoi(argv[2]) : 5;
    RaiseOpenFileLimit();
    const fs::path root = fs::temp_directory_path() / ("sessions_bench_" + std::to_string(::getpid()));
    fs::create_directories(root);
    {
        Server server(root / "server");
        const fs::path lockFile = server.folder / "lock.txt";
        std::cout << "sessions bench: " << idle << " idle connections" << std::endl;
        timeDevices("alone", server.port, lockFile, "ALONE", devices);

        const ProcessSample before = settled(server.pid);
        const auto start = SteadyClock::now();
        // Opened one after the other by this process: thousands of connects at once overflow the
        // listen queue of 150, and a connection lost there is never heard of by the server while its
        // silent peer believes it is connected.
        std::vector<int> peers;
        for (int i = 0; i < idle; ++i) {
            const int fd = connectTo(server.port);
            if (fd < 0) {
                std::cout << "  connect " << i << " failed: " << std::strerror(errno) << std::endl;
                break;
            }
            peers.push_back(fd);
        }
        // Until the server holds them all, or nothing more has come for 10 s.
        ProcessSample held = sampleProcess(server.pid);
        auto grew = SteadyClock::now();
        for (int last = held.descriptors;
             held.descriptors - before.descriptors < int(peers.size()) && SteadyClock::now() - grew < 10s;) {
            std::this_thread::sleep_for(100ms);
            held = sampleProcess(server.pid);
            if (held.descriptors != last) grew = SteadyClock::now(), last = held.descriptors;
        }
        const int sessions = held.descriptors - before.descriptors;
        std::cout << "  held " << sessions << " connections after " << std::setprecision(1) << msSince(start)
                  << " ms; server descriptors " << held.descriptors << std::endl;
        if (sessions <= 0) return 1;
        // Settled: the last sessions have started.
        std::this_thread::sleep_for(2s);
        held = sampleProcess(server.pid);
        std::cout << std::setprecision(2) << "  server RSS " << before.rssKb / 1024.0 << " MiB -> "
                  << held.rssKb / 1024.0 << " MiB: " << double(held.rssKb - before.rssKb) * 1024 / sessions
                  << " bytes per session; CPU to take them " << held.cpuSeconds - before.cpuSeconds
                  << " s: " << std::setprecision(1) << (held.cpuSeconds - before.cpuSeconds) * 1e6 / sessions
                  << " us per session" << std::endl;

        timeDevices("beside them", server.port, lockFile, "BUSY", devices);

        const ProcessSample idleFrom = sampleProcess(server.pid);
        std::this_thread::sleep_for(10s);
        const ProcessSample idleTo = sampleProcess(server.pid);
        std::cout << std::setprecision(3)
                  << "  CPU while they sit idle: " << idleTo.cpuSeconds - idleFrom.cpuSeconds
                  << " s in 10 s; still held " << idleTo.descriptors - before.descriptors << std::endl;

        const auto dropFrom = SteadyClock::now();
        for (int fd : peers)
            ::close(fd);
        ProcessSample after = sampleProcess(server.pid);
        while (after.descriptors > before.descriptors + devices && msSince(dropFrom) < 120000) {
            std::this_thread::sleep_for(100ms);
            after = sampleProcess(server.pid);
        }
        std::cout << std::setprecision(1) << "  peers gone: server back to " << after.descriptors
                  << " descriptors after " << msSince(dropFrom) << " ms (its closing pause is 10 s), RSS "
                  << after.rssKb / 1024.0 << " MiB" << std::endl;
    }
    fs::remove_all(root);
    return 0;
}
