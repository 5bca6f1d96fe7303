// Beaconhall beside hostile devices, on loopback. Each round runs a server of its own in which 100
// normal devices (read today already) report over and over while the hostile ones do their worst:
//  junk:     200 devices each answer the download request with 4 MiB of random bytes; 10 genuine
//            full downloads (1,024 pages) run meanwhile and must all be stored;
//  markers:  the same junk followed by two end markers (the sessions go on to the repeat phase);
//  pages:    4 MiB of good page blocks without end markers;
//  trickle:  10 devices send 4 MiB of AB CD pairs (headers of page 1) less a little, then a byte
//            every 250 ms.
//  slow:     420 devices (more than the default budget admits at once) answer the download request
//            with a trickle, half of them a byte a second, half 300 bytes a second; 10 genuine full
//            downloads must get their turn;
//  slowone:  the same from one address, which holds only its DownloadyNaAdres downloads at once.
// Every hostile device connects from an address of its own (127.0.x.y), but in slowone; the genuine
// and normal devices from 127.0.0.1.
// Printed: the server's peak RSS against the budget + 64 MiB, the budget's high-water mark as the
// server notes it in err.txt, and how long the normal devices' frames waited to be recorded.
// Usage: hostile_bench [junk|markers|pages|trickle|slow|slowone]... [--hostile N] [--trickling N]
//                      [--slowpeers N] [--budget MiB] [--positions N] [--keep 1]
#include "BenchPaths.h"
#include "BeaconhallProcess.h"
#include "Clock.h"
#include "DeviceLink.h"
#include "DownloadFleet.h"
#include "LinkEscaping.h"
#include "Listener.h"
#include "PositionWaits.h"
#include "VehicleRow.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <set>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using asio::ip::tcp;

namespace {
constexpr auto tupled = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t Junk = std::size_t(4) << 20;

enum class Kind { Junk, Markers, Pages, Trickle, Slow, SlowOneAddress };

// The bytes a hostile device sends once asked for its download (the trickle's bytes come after).
// Every device of a round sends the same bytes: the server cannot tell, and the client holds one
// copy. Junk holds no header or end-marker pair: one followed by a page number that is no number ends
// the session at once, so the hostile device avoids them and keeps the server reading. The trickle's pairs
// are headers of page 1, each a bad block.
std::string payload(Kind kind) {
    std::string bytes;
    bytes.reserve(Junk + 4096);
    if (kind == Kind::Junk || kind == Kind::Markers) {
        std::mt19937_64 random(1);
        std::string raw(Junk - 16 * 1024, '\0');
        for (std::size_t i = 0; i < raw.size(); ++i) {
            raw[i] = static_cast<char>(random());
            if (i > 0 &&
                ((raw[i - 1] == '\xAB' && raw[i] == '\xCD') || (raw[i - 1] == '\xDC' && raw[i] == '\xBA')))
                raw[i] = '\0';
        }
        bytes = EscapeText(raw);
        bytes.resize(std::min(bytes.size(), Junk - 64)); // at most one escape cut in two at the end
        if (kind == Kind::Markers) bytes += EscapeText(std::string("\xDC\xBA\x10\x23\xDC\xBA\x10\x23", 8));
    } else if (kind == Kind::Pages) {
        for (int page = 0; bytes.size() + 600 < Junk; ++page)
            bytes += EscapeText(FleetPageBlock(0, page % 1024));
    } else if (kind == Kind::Trickle) {
        while (bytes.size() + 64 * 1024 < Junk)
            bytes += std::string("\xAB\xCD\x00\x01", 4);
    }
    return bytes;
}

struct Hostile {
    tcp::endpoint server;
    Kind kind;
    SteadyClock::time_point until;
    std::string bytes;
    std::atomic<int> asked{0}, sent{0}, closedByServer{0};
};

bool slow(Kind kind) {
    return kind == Kind::Slow || kind == Kind::SlowOneAddress;
}

// 127.0.1.1, 127.0.1.2 ...: an address of its own for each hostile device.
asio::ip::address_v4 hostileAddress(const Hostile& h, int index) {
    if (h.kind == Kind::SlowOneAddress) return asio::ip::make_address_v4("127.0.0.2");
    return asio::ip::address_v4((127u << 24) | unsigned(1 + index / 250) << 8 | unsigned(1 + index % 250));
}

asio::awaitable<void> hostileDevice(Hostile& h, int index) {
    auto executor = co_await asio::this_coro::executor;
    tcp::socket socket(executor);
    asio::steady_timer timer(executor);
    asio::error_code bound;
    socket.open(tcp::v4(), bound);
    socket.bind(tcp::endpoint(hostileAddress(h, index), 0), bound);
    if (auto [ec] = co_await socket.async_connect(h.server, tupled); ec) co_return;
    const std::string opening = DeviceLink(DeviceOptions{}, "X" + std::to_string(index)).Opening();
    if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(opening), tupled); ec) co_return;
    char buf[4096];
    std::size_t trickled = 0;
    for (bool asked = false; !asked;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), tupled);
        if (ec) co_return; // not due: the server closed
        asked = std::string_view(buf, n).find('\xAD') != std::string_view::npos;
    }
    ++h.asked;
    if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(h.bytes), tupled); ec) {
        ++h.closedByServer;
        co_return;
    }
    ++h.sent;
    using namespace asio::experimental::awaitable_operators;
    while (SteadyClock::now() < h.until) {
        if (slow(h.kind)) {
            // Half a byte a second, half 300 bytes a second (30 every 100 ms).
            const bool slowest = index % 2 == 0;
            timer.expires_after(slowest ? 1000ms : 100ms);
            co_await timer.async_wait(tupled);
            const std::string piece(slowest ? 1 : 30, 'x');
            if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(piece), tupled); ec) break;
            continue;
        }
        if (h.kind == Kind::Trickle) {
            timer.expires_after(250ms);
            co_await timer.async_wait(tupled);
            if (auto [ec, n] = co_await asio::async_write(
                    socket, asio::buffer("\xAB\xCD\x00\x01" + trickled++ % 4, 1), tupled);
                ec)
                break;
            continue;
        }
        timer.expires_at(h.until);
        auto which = co_await (socket.async_read_some(asio::buffer(buf), tupled) || timer.async_wait(tupled));
        if (which.index() == 1) co_return;
        if (std::get<0>(std::get<0>(which))) break; // the server ended the session
    }
    if (SteadyClock::now() < h.until) ++h.closedByServer;
}

// The reading seconds of each download the server cut for its rate, as err2.txt tells them
// ("... pobieranie zbyt wolne: N bajtow w M s ...").
std::vector<double> rateCuts(const fs::path& err2) {
    std::ifstream in(err2, std::ios::binary);
    std::vector<double> seconds;
    for (std::string line; std::getline(in, line);)
        if (const auto at = line.find(" bajtow w ");
            at != std::string::npos && line.find("zbyt wolne") != std::string::npos)
            seconds.push_back(std::atof(line.c_str() + at + 10));
    return seconds;
}

// The budget's high-water mark as the server last noted it in err.txt ("najwiecej N").
std::string budgetHighWater(const fs::path& err) {
    std::ifstream in(err);
    std::string line, last = "not noted (the budget was never short)";
    while (std::getline(in, line)) {
        const auto at = line.find(" najwiecej ");
        if (at != std::string::npos) last = std::to_string(std::atoll(line.c_str() + at + 11) >> 20) + " MiB";
    }
    return last;
}

void round(const fs::path& root, const std::string& name, Kind kind, int hostile, int budgetMiB,
           int positions) {
    std::vector<VehicleRow> readToday;
    const DateTime now = SystemClock().now();
    for (int i = 0; i < 100; ++i) {
        VehicleRow row;
        row.NAZWA = "P" + std::to_string(i);
        row.ODCZYT = now;
        readToday.push_back(row);
    }
    std::sort(readToday.begin(), readToday.end(),
              [](const VehicleRow& a, const VehicleRow& b) { return a.NAZWA < b.NAZWA; });
    std::string ini = "Odpytywac=1\r\nGodzina=-1\r\n";
    if (budgetMiB > 0) ini += "PamiecPobieranMB=" + std::to_string(budgetMiB) + "\r\n";
    BeaconhallProcess server(root / name, ini, aktualne::AktualneText(readToday));
    const int budget = budgetMiB > 0 ? budgetMiB : 256;
    const ProcessSample before = server.sample();
    const auto start = SteadyClock::now();

    Hostile h{tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port), kind, start + 600s,
              payload(kind)};
    asio::io_context hostileIo(1);
    for (int i = 0; i < hostile; ++i)
        asio::co_spawn(hostileIo, hostileDevice(h, i), asio::detached);
    std::thread hostileThread([&] { hostileIo.run(); });

    FleetResult genuine;
    const bool withGenuine = kind != Kind::Trickle;
    std::thread genuineThread;
    if (withGenuine) {
        genuineThread = std::thread([&] {
            // The slow peers take what the budget admits first; the genuine devices come after them.
            if (slow(kind)) std::this_thread::sleep_for(5s);
            FleetOptions options;
            options.port = server.port;
            options.vehicles = 10;
            options.prefix = "G";
            options.limit = 400s;
            genuine = RunDownloadFleet(options);
        });
    }
    // Give the hostile devices their start: the normal frames meet them at their heaviest.
    std::this_thread::sleep_for(kind == Kind::Trickle ? 20s : 2s);
    const fs::path out = root / (name + "_positions.out");
    const pid_t normal = spawnQuietly({DEVICESIM_PATH, "--port", std::to_string(server.port), "--fleet",
                                       "100", "--prefix", "P", "--connections", std::to_string(positions),
                                       "--concurrency", "100", "--limit", "300000"},
                                      root, out.string());
    long peakRss = 0;
    auto sampleWhile = [&](auto running) {
        while (running()) {
            peakRss = std::max(peakRss, server.sample().rssKb);
            std::this_thread::sleep_for(50ms);
        }
    };
    sampleWhile([&] { return ::waitpid(normal, nullptr, WNOHANG) == 0; });
    std::atomic<bool> genuineDone{!withGenuine};
    std::thread joiner;
    if (withGenuine)
        joiner = std::thread([&] {
            genuineThread.join();
            genuineDone = true;
        });
    sampleWhile([&] { return !genuineDone.load(); });
    if (joiner.joinable()) joiner.join();
    // Until the server has ended every slow peer it asked.
    sampleWhile([&] {
        return slow(kind) && h.closedByServer.load() < h.asked.load() && SteadyClock::now() < start + 300s;
    });
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    const ProcessSample after = server.sample();
    hostileIo.stop();
    hostileThread.join();

    const PositionWaits waits = ReadPositionWaits(out.string());
    const auto within = std::count_if(waits.ms.begin(), waits.ms.end(), [](double w) { return w <= 1000; });
    const long boundKb = long(budget + 64) * 1024;
    std::cout << std::fixed << std::setprecision(1) << name << ": " << hostile << " hostile devices, "
              << h.asked << " asked for their data, " << h.sent << " sent it all, " << h.closedByServer
              << " ended by the server; " << seconds << " s\n"
              << "  budget " << budget << " MiB, its high-water mark "
              << budgetHighWater(server.folder / "err.txt") << "; peak RSS "
              << std::max(peakRss, after.hwmKb) / 1024 << " MiB (idle " << before.rssKb / 1024
              << " MiB; bound budget + 64 = " << boundKb / 1024
              << " MiB: " << (std::max(peakRss, after.hwmKb) <= boundKb ? "met" : "NOT met") << "), CPU "
              << after.cpuSeconds - before.cpuSeconds << " s\n";
    if (withGenuine)
        std::cout << "  genuine downloads (started after " << (slow(kind) ? 5 : 0)
                  << " s): " << genuine.stored << " of 10 stored, the first after "
                  << percentile(genuine.storedAt, 0.0) << " s, the last after "
                  << percentile(genuine.storedAt, 1.0) << " s, " << genuine.failed << " failed\n";
    if (slow(kind)) {
        const std::vector<double> cuts = rateCuts(server.folder / "err2.txt");
        std::cout << "  hostile downloads cut for their rate: " << cuts.size() << ", after p50 "
                  << percentile(cuts, 0.5) << " s, max " << percentile(cuts, 1.0)
                  << " s of reading (their sessions closed 10 s later)\n";
    }
    std::cout << "  normal frames: " << waits.ms.size() << " recorded, " << waits.lost << " not answered"
              << "; within 1 s "
              << (waits.ms.empty() ? 0.0 : 100.0 * double(within) / double(waits.ms.size())) << " %, p50 "
              << std::setprecision(0) << percentile(waits.ms, 0.5) << " ms, p99 "
              << percentile(waits.ms, 0.99) << " ms (goal <= 1000 ms), max " << percentile(waits.ms, 1.0)
              << " ms" << std::endl;
}
} // namespace

int main(int argc, char** argv) {
    std::set<std::string> parts;
    std::map<std::string, int> values{{"--hostile", 200},  {"--budget", 0}, {"--positions", 300},
                                      {"--trickling", 10}, {"--keep", 0},   {"--slowpeers", 420}};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (values.count(a) && i + 1 < argc)
            values[a] = std::atoi(argv[++i]);
        else
            parts.insert(a);
    }
    if (parts.empty()) parts = {"junk", "markers", "pages", "trickle", "slow", "slowone"};
    RaiseOpenFileLimit();
    const fs::path root = fs::temp_directory_path() / ("hostile_bench_" + std::to_string(::getpid()));
    fs::create_directories(root);
    const std::map<std::string, Kind> kinds{{"junk", Kind::Junk},   {"markers", Kind::Markers},
                                            {"pages", Kind::Pages}, {"trickle", Kind::Trickle},
                                            {"slow", Kind::Slow},   {"slowone", Kind::SlowOneAddress}};
    for (const auto& [name, kind] : kinds)
        if (parts.count(name))
            round(root, name, kind,
                  kind == Kind::Trickle ? values["--trickling"]
                  : slow(kind)          ? values["--slowpeers"]
                                        : values["--hostile"],
                  values["--budget"], values["--positions"]);
    if (values["--keep"] == 0)
        fs::remove_all(root);
    else
        std::cout << "folders kept in " << root << std::endl;
    return 0;
}
