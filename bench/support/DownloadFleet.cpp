#include "DownloadFleet.h"

#include "DeviceLink.h"
#include "LinkCommands.h"
#include "LinkEscaping.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

using asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {
constexpr auto tupled = asio::experimental::as_tuple(asio::use_awaitable);

struct Shared {
    const FleetOptions& options;
    FleetResult& result;
    SteadyClock::time_point start;
    SteadyClock::time_point until;
};

enum class Report { NotConnected, NotAsked, Failed, Stored };

// One report: the frame, then whatever the server asks for, until one side ends the connection.
asio::awaitable<Report> report(Shared& sh, int index, const std::string& opening) {
    FleetVehicle& me = sh.result.vehicles[std::size_t(index)];
    const auto since = [&] { return std::chrono::duration<double>(SteadyClock::now() - sh.start).count(); };
    auto executor = co_await asio::this_coro::executor;
    tcp::socket socket(executor);
    asio::steady_timer timer(executor);
    auto [ec] = co_await socket.async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), sh.options.port), tupled);
    if (ec) co_return Report::NotConnected;
    ++sh.result.reports;
    ++me.reports;
    auto [wec, n] = co_await asio::async_write(socket, asio::buffer(opening), tupled);
    const double sent = since();
    if (me.firstReport < 0) me.firstReport = sent;
    std::string raw, args;
    bool requested = false;
    char buf[4096];
    while (!wec) {
        using namespace asio::experimental::awaitable_operators;
        timer.expires_at(sh.until);
        auto which = co_await (socket.async_read_some(asio::buffer(buf), tupled) || timer.async_wait(tupled));
        if (which.index() == 1) break;
        auto [rec, got] = std::get<0>(which);
        if (rec) break;
        raw.append(buf, got);
        std::string reply;
        bool stored = false;
        for (unsigned char c; (c = TakeServerCommand(raw, args)) != 0;) {
            if (c == 0xAD) {
                requested = true;
                me.askedReport = sent;
                me.requested = since();
                for (int p = 0; p < sh.options.pages; ++p)
                    reply += EscapeText(FleetPageBlock(index, p));
                const std::string marker = "\xDC\xBA" + PageNumberBcd(sh.options.pages - 1);
                reply += EscapeText(marker + marker);
            } else if (c == 0xAC) {
                const int page =
                    CommandPage(static_cast<unsigned char>(args[0]), static_cast<unsigned char>(args[1]));
                reply += EscapeText(FleetPageBlock(index, page));
            } else {
                reply += "KKKKKK";
                stored = true;
                me.deleted = since();
            }
        }
        if (!reply.empty())
            std::tie(wec, n) = co_await asio::async_write(socket, asio::buffer(reply), tupled);
        if (stored) co_return Report::Stored; // the device hangs up after its confirmation
    }
    co_return requested ? Report::Failed : Report::NotAsked;
}

asio::awaitable<void> vehicle(Shared& sh, int index) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(sh.options.startGap * index);
    co_await timer.async_wait(tupled);
    const std::string opening =
        DeviceLink(DeviceOptions{}, sh.options.prefix + std::to_string(index)).Opening();
    while (SteadyClock::now() < sh.until) {
        const Report r = co_await report(sh, index, opening);
        if (r == Report::Stored) {
            ++sh.result.stored;
            sh.result.storedAt.push_back(
                std::chrono::duration<double>(SteadyClock::now() - sh.start).count());
            co_return;
        }
        if (r == Report::Failed) ++sh.result.failed;
        timer.expires_after(sh.options.reportAgain);
        co_await timer.async_wait(tupled);
    }
}
} // namespace

std::string FleetPageBlock(int vehicle, int page) {
    std::string block("\xAB\xCD", 2);
    block += PageNumberBcd(page);
    std::uint64_t x = (std::uint64_t(vehicle) << 20 | std::uint64_t(page)) * 0x9E3779B97F4A7C15ull + 1;
    for (int i = 0; i < 256; ++i) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        auto byte = static_cast<unsigned char>((x * 0x2545F4914F6CDD1Dull) >> 56);
        // No header or end-marker pair inside the data, nor half of one before the checksum: the
        // server takes such a pair for a block of its own whenever a read ends in this page.
        const auto previous = static_cast<unsigned char>(block.back());
        if ((previous == 0xAB && byte == 0xCD) || (previous == 0xDC && byte == 0xBA) ||
            (i == 255 && (byte == 0xAB || byte == 0xDC)))
            byte ^= 1;
        block += static_cast<char>(byte);
    }
    unsigned sum = 0;
    for (char c : block)
        sum += static_cast<unsigned char>(c);
    block += static_cast<char>(sum & 0xFF);
    return block;
}

FleetResult RunDownloadFleet(const FleetOptions& options) {
    FleetResult result;
    asio::io_context io(1);
    result.vehicles.resize(std::size_t(options.vehicles));
    Shared shared{options, result, SteadyClock::now(), SteadyClock::now() + options.limit};
    for (int i = 0; i < options.vehicles; ++i)
        asio::co_spawn(io, vehicle(shared, i), asio::detached);
    io.run();
    result.seconds = std::chrono::duration<double>(SteadyClock::now() - shared.start).count();
    return result;
}
