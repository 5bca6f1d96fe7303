// Server CPU per position frame with 50 live streams of the fleet pages open, against none: a real
// Beaconhall service (history off, so the pages' cost is not lost in the history's) with its pages
// on, a fleet of 200 vehicles reporting through devicesim, runs with and without the streams taken
// in turn. The streams are read as fast as they come, as browsers read them.
// Usage: web_streams_bench [frames per run (40000)] [runs of each (5)] [streams (50)]
#include "BenchPaths.h"
#include "LockTail.h"
#include "PasswordHash.h"
#include "ProcessSample.h"
#include "WebUsers.h"
#include "positioning_LoopbackProcess.h"
#include "web_HttpClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Live streams read as they come and thrown away, all of them waited on at once in a thread of
// their own; closed when it goes.
class Streams {
  public:
    Streams(std::uint16_t port, const std::string& cookie, int count) {
        for (int i = 0; i < count; ++i) {
            auto c = std::make_unique<HttpConnection>(port);
            c->request("GET", "/api/flota/strumien", {cookie});
            HttpAnswer head;
            if (c->streamHead(head) && head.status == 200) m_connections.push_back(std::move(c));
        }
        m_reader = std::thread([this] {
            std::vector<pollfd> fds;
            for (auto& c : m_connections)
                fds.push_back({c->fd(), POLLIN, 0});
            char buffer[1 << 16];
            while (!m_stop) {
                if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
                for (pollfd& p : fds)
                    if (p.revents & POLLIN) {
                        const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                        if (n > 0) m_bytes += n;
                    }
            }
        });
    }
    ~Streams() {
        m_stop = true;
        m_reader.join();
    }
    int open() const { return int(m_connections.size()); }
    long bytes() const { return m_bytes; }

  private:
    std::vector<std::unique_ptr<HttpConnection>> m_connections;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_bytes{0};
    std::thread m_reader;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(200, std::atoi(argv[1])) : 40000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int streamCount = argc > 3 ? std::max(1, std::atoi(argv[3])) : 50;
    const fs::path folder = fs::temp_directory_path() / ("web_streams_bench_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "dane");
    const std::uint16_t devices = freePort(), web = freePort();
    std::ofstream(folder / "serwer.ini") << "[Ustawienia]\r\nPort=" << devices << "\r\nKatalog=dane\r\nOdpytywac=0\r\n"
                                         << "[Historia]\r\nWlaczona=0\r\n[Www]\r\nPort=" << web
                                         << "\r\n[Mapa]\r\nKafelki=\r\n";
    WriteWebUsers(WebUsersFile(folder / "dane"), {{"bench", Argon2idHash("haslo-benchmarku")}});
    fs::copy_file(BEACONHALL_PATH, folder / "Beaconhall");
    std::fflush(stdout); // before the first fork, or each child prints it again
    const pid_t server = spawnInFolder({(folder / "Beaconhall").string(), "--usluga"}, folder,
                                       (folder / "service.out").string(), (folder / "service.err").string());
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!(accepts(devices) && accepts(web)) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);

    // The login as a browser makes it.
    const HttpAnswer form = HttpRequest(web, "GET", "/logowanie");
    const std::string mark = "name=\"csrf\" value=\"";
    const std::string token = form.body.substr(form.body.find(mark) + mark.size(), 43);
    const HttpAnswer in = HttpRequest(web, "POST", "/logowanie", {"Cookie: bh_formularz=" + SetCookieValue(form, "bh_formularz")},
                                      FormBody({{"csrf", token}, {"uzytkownik", "bench"}, {"haslo", "haslo-benchmarku"}}));
    const std::string cookie = "Cookie: bh_sesja=" + SetCookieValue(in, "bh_sesja");

    LockTail locks(folder / "lock.txt", " wyjscie z blokady");
    std::size_t recorded = 0;
    // The frames sent: on a busy machine a few connections may find no local port.
    const auto play = [&](int count) {
        std::fflush(stdout);
        fs::remove(folder / "devicesim.out");
        const pid_t sim = spawnInFolder({DEVICESIM_PATH, "--port", std::to_string(devices), "--fleet", "200",
                                         "--connections", std::to_string(count), "--concurrency", "50",
                                         "--vanish-after-frame", "0", "--quiet"},
                                        folder, (folder / "devicesim.out").string(), (folder / "devicesim.err").string());
        ::waitpid(sim, nullptr, 0);
        std::ifstream out(folder / "devicesim.out");
        std::string line;
        std::size_t sent = 0;
        while (std::getline(out, line))
            if (const auto at = line.find(" frames="); line.rfind("summary ", 0) == 0 && at != std::string::npos)
                sent = std::stoul(line.substr(at + 8));
        recorded += sent;
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (locks.count() < recorded && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(10ms);
        if (locks.count() < recorded) std::printf("  (%zu frames not recorded within a minute)\n", recorded - locks.count());
        // The stream's event of the last copies is part of the run's cost.
        std::this_thread::sleep_for(1200ms);
        return double(sent);
    };
    play(200); // the table holds the fleet

    std::printf("server CPU per frame, fleet of 200, %d frames a run, %d streams against none\n", frames, streamCount);
    std::vector<double> none, with;
    for (int i = 0; i < runs; ++i) {
        // In turn, and each pair in the other order than the one before, so a drift of the machine's
        // load favours neither.
        for (const bool streaming : i % 2 ? std::vector{true, false} : std::vector{false, true}) {
            std::unique_ptr<Streams> streams;
            if (streaming) streams = std::make_unique<Streams>(web, cookie, streamCount);
            const double before = sampleProcess(server).cpuSeconds;
            const auto start = std::chrono::steady_clock::now();
            const double sent = play(frames);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double perFrame = (sampleProcess(server).cpuSeconds - before) / std::max(1.0, sent) * 1e6;
            (streaming ? with : none).push_back(perFrame);
            if (streams)
                std::printf("  run %d: %d streams, %.1f us a frame, %.1f s (%.1f MB of events read)\n", i + 1,
                            streams->open(), perFrame, seconds, double(streams->bytes()) / 1e6);
            else
                std::printf("  run %d: no stream, %.1f us a frame, %.1f s\n", i + 1, perFrame, seconds);
            std::fflush(stdout);
        }
    }
    std::printf("median: no stream %.1f us, %d streams %.1f us a frame; ratio %.3f (goal: at most 1.05)\n",
                median(none), streamCount, median(with), median(with) / median(none));
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    fs::remove_all(folder);
    return 0;
}
