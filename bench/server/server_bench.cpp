// Beaconhall under load, on loopback:
//  held:      N devices each send one frame; the server keeps every session for its closing pause
//             (10 s). Reports the peak of open descriptors, RSS and CPU of the server.
//  rate:      position frames recorded per second with a fleet of 1,000 vehicles, clients keeping
//             100 and then 1,000 connections open at a time; beside it the same client against a
//             minimal loopback server (accept, read 128 bytes, close) and against one that does
//             nothing (accept, close), the client's own ceiling. Five runs each, all printed.
//  downloads: 10,000 vehicles due for their full download (1,024 pages that do not compress) at
//             once while 1,000 others, read today already, report every 30 s: when every archive
//             is stored, each download's stages with a histogram of each, the server's CPU per
//             archive and by thread, and how long positions wait to be recorded.
// Usage: server_bench [held|rate|downloads]... [--sessions N] [--frames N] [--runs N] [--downloads N]
//                     [--positions N] [--every MS] [--per-download] [--ini "Key=value;..."]
#include "BenchPaths.h"
#include "BeaconhallProcess.h"
#include "Clock.h"
#include "FleetDownloads.h"
#include "Listener.h"
#include "VehicleRow.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {
std::string summaryOf(const fs::path& output) {
    std::ifstream in(output);
    std::string line, last;
    while (std::getline(in, line)) {
        if (line.rfind("summary ", 0) == 0) last += line;
        if (line.rfind("errors ", 0) == 0) last += line + "; ";
    }
    return last;
}

// Connections the system dropped for a full listen queue, so far (each costs its client a second or
// more before it tries again).
long listenOverflows() {
    std::ifstream in("/proc/net/netstat");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("TcpExt:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        for (std::string name, value; n >> name && v >> value;)
            if (name == "ListenOverflows") return std::atol(value.c_str());
    }
    return 0;
}

double secondsSince(SteadyClock::time_point t) {
    return std::chrono::duration<double>(SteadyClock::now() - t).count();
}

void heldSessions(const fs::path& root, int sessions) {
    BeaconhallProcess server(root / "held", "Odpytywac=0\r\nNowePojazdyNaGodzine=0\r\n");
    const ProcessSample before = server.sample();
    const auto start = SteadyClock::now();
    // One devicesim holds at most 10,000 connections: a process here may not open 20,000 descriptors.
    std::vector<pid_t> sims;
    const int perProcess = 10000;
    for (int first = 0, part = 0; first < sessions; first += perProcess, ++part)
        sims.push_back(spawnQuietly({DEVICESIM_PATH, "--port", std::to_string(server.port), "--fleet", "100",
                                     "--prefix", "H" + std::to_string(part) + "_", "--connections",
                                     std::to_string(std::min(perProcess, sessions - first)), "--quiet",
                                     "--limit", "120000"},
                                    root, (root / ("held" + std::to_string(part) + ".out")).string()));
    int peakDescriptors = 0;
    long peakRss = 0;
    for (std::size_t finished = 0; finished < sims.size();) {
        const ProcessSample s = server.sample();
        peakDescriptors = std::max(peakDescriptors, s.descriptors);
        peakRss = std::max(peakRss, s.rssKb);
        int status;
        while (::waitpid(-1, &status, WNOHANG) > 0)
            ++finished;
        std::this_thread::sleep_for(100ms);
    }
    const double wall = secondsSince(start);
    const ProcessSample after = server.sample();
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

// Runs devicesim: `frames` connections of a fleet of 1,000, `concurrency` open at a time, each
// sending its frame and leaving. Returns the frames it sent, once it has ended.
int sendFrames(const fs::path& root, std::uint16_t port, int frames, int concurrency) {
    const fs::path out = root / "rate.out";
    fs::remove(out);
    waitForProcess(spawnQuietly({DEVICESIM_PATH, "--port", std::to_string(port), "--fleet", "1000",
                                 "--connections", std::to_string(frames), "--concurrency",
                                 std::to_string(concurrency), "--vanish-after-frame", "0", "--quiet"},
                                root, out.string()));
    const std::string summary = summaryOf(out);
    const auto at = summary.find(" frames=");
    return at == std::string::npos ? 0 : std::atoi(summary.c_str() + at + 8);
}

// A loopback server on a thread of its own: accept, then read the frame (or not), close. Counts the
// connections it has finished with.
class MinimalServer {
  public:
    explicit MinimalServer(bool readFrame) : m_acceptor(m_io, {asio::ip::tcp::v4(), 0}) {
        m_acceptor.listen(Listener::DefaultBacklog()); // the same queue as the server's
        asio::co_spawn(m_io, accept(readFrame), asio::detached);
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~MinimalServer() {
        m_io.stop();
        m_thread.join();
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    int done() const { return m_done.load(); }

  private:
    asio::awaitable<void> accept(bool readFrame) {
        for (;;) {
            auto socket = co_await m_acceptor.async_accept(asio::use_awaitable);
            if (!readFrame) {
                ++m_done;
                continue; // closed as it goes out of scope
            }
            asio::co_spawn(
                m_io,
                [this, s = std::move(socket)]() mutable -> asio::awaitable<void> {
                    char frame[128];
                    co_await asio::async_read(s, asio::buffer(frame), asio::use_awaitable);
                    ++m_done;
                },
                asio::detached);
        }
    }

    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor;
    std::atomic<int> m_done{0};
    std::thread m_thread;
};

double minimalRate(const fs::path& root, bool readFrame, int frames, int concurrency) {
    MinimalServer server(readFrame);
    const auto start = SteadyClock::now();
    const int sent = sendFrames(root, server.port(), frames, concurrency);
    while (server.done() < sent && secondsSince(start) < 120)
        std::this_thread::sleep_for(2ms);
    return sent / secondsSince(start);
}

void frameRate(const fs::path& root, int frames, int runs) {
    // The whole fleet comes from one address: the quota of new vehicles an hour would refuse most.
    BeaconhallProcess server(root / "rate", "Odpytywac=0\r\nNowePojazdyNaGodzine=0\r\n");
    LockTail recorded(server.folder / "lock.txt", " wyjscie z blokady");
    auto waitRecorded = [&](std::size_t n) {
        const auto until = SteadyClock::now() + 300s;
        while (recorded.count() < n && SteadyClock::now() < until)
            std::this_thread::sleep_for(2ms);
    };
    sendFrames(root, server.port, 1000, 100); // every vehicle once: the table holds 1,000 rows
    waitRecorded(1000);
    std::size_t total = 1000;
    for (const int concurrency : {100, 1000}) {
        std::vector<double> ratios;
        std::cout << "frames per second, fleet of 1000, " << frames << " frames, " << concurrency
                  << " connections at a time:" << std::endl;
        for (int run = 1; run <= runs; ++run) {
            const ProcessSample before = server.sample();
            const long overflowsBefore = listenOverflows();
            const auto start = SteadyClock::now();
            const int sent = sendFrames(root, server.port, frames, concurrency);
            total += std::size_t(sent);
            waitRecorded(total);
            const double seconds = secondsSince(start);
            const double cpu = server.sample().cpuSeconds - before.cpuSeconds;
            const double beaconhall = sent / seconds;
            const long overflows = listenOverflows() - overflowsBefore;
            const double baseline = minimalRate(root, true, frames, concurrency);
            const double ceiling = minimalRate(root, false, frames, concurrency);
            ratios.push_back(beaconhall / baseline);
            std::cout << std::fixed << std::setprecision(0) << "  run " << run << ": Beaconhall "
                      << beaconhall << "/s (" << std::setprecision(1) << 100.0 * cpu / seconds
                      << " % of a core, " << overflows << " connects dropped by a full listen queue, "
                      << std::setprecision(3) << 1000.0 * cpu / frames << " ms CPU a frame), baseline "
                      << std::setprecision(0) << baseline << "/s, client ceiling " << ceiling
                      << "/s, Beaconhall / baseline " << std::setprecision(2) << ratios.back() << std::endl;
        }
        std::cout << "  median Beaconhall / baseline " << std::setprecision(2) << percentile(ratios, 0.5)
                  << " (goal >= 0.70)" << std::endl;
    }
}

} // namespace

int main(int argc, char** argv) {
    std::set<std::string> parts;
    std::map<std::string, int> values{{"--sessions", 20000},  {"--frames", 3000},    {"--runs", 5},
                                      {"--downloads", 10000}, {"--positions", 1000}, {"--every", 30000}};
    // Lines added to the downloads' serwer.ini, ';' between them: "[Historia];Wlaczona=0" shows what
    // the history's wait adds.
    std::string ini;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--ini" && i + 1 < argc) {
            for (const char c : std::string(argv[++i]))
                ini += c == ';' ? std::string("\r\n") : std::string(1, c);
            ini += "\r\n";
        } else if (values.count(a) && i + 1 < argc)
            values[a] = std::atoi(argv[++i]);
        else
            parts.insert(a);
    }
    const bool perDownload = parts.erase("--per-download") > 0;
    if (parts.empty()) parts = {"held", "rate", "downloads"};
    if (perDownload) parts.insert("--per-download");
    RaiseOpenFileLimit();
    const fs::path root = fs::temp_directory_path() / ("server_bench_" + std::to_string(::getpid()));
    fs::create_directories(root);
    if (parts.count("held")) heldSessions(root, values["--sessions"]);
    if (parts.count("rate")) frameRate(root, values["--frames"], values["--runs"]);
    if (parts.count("downloads"))
        FleetDownloads(root, values["--downloads"], values["--positions"], values["--every"],
                       parts.count("--per-download") > 0, ini);
    fs::remove_all(root);
    return 0;
}
