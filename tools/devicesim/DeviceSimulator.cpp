#include "DeviceSimulator.h"

#include "DeviceLink.h"
#include "RoutePlan.h"
#include "VehicleMotion.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {
// Makes each operation return its error code as part of a tuple instead of throwing, so a broken
// connection ends up as text in closedBy and doesn't escape from a detached coroutine.
constexpr auto tupled = asio::experimental::as_tuple(asio::use_awaitable);

// Lives on the stack of RunDevices, which stays there until io.run() returns, so coroutines may
// hold references to it. RunDevices fills it by position, so the order of the fields matters.
struct Shared {
    asio::any_io_executor executor;
    const DeviceOptions& options;
    std::vector<DeviceResult>& results;
    tcp::endpoint endpoint;
    int next = 0;
    int open = 0;
    int peakOpen = 0;
};

class Device {
  public:
    // `options` must outlive the device.
    Device(Shared& shared, int index, const DeviceOptions& options)
        : m_sh(shared), m_opt(options), m_result(shared.results[static_cast<std::size_t>(index)]),
          m_link(options, DeviceRegistration(options, index)), m_socket(shared.executor),
          m_timer(shared.executor) {
        // A vehicle that reports again uses the same result for each connection. closedBy must be
        // emptied, as finish() keeps the first reason it finds there, while `frames` is left alone
        // to add up over the reports.
        m_result.index = index;
        m_result.registration = m_link.Registration();
        m_result.closedBy.clear();
        m_result.commands.clear();
    }

    asio::awaitable<void> run() {
        m_deadline = SteadyClock::now() + m_opt.limit;
        if (!m_opt.from.empty()) {
            // Another loopback address (127.0.0.2 ...) plays a device of another network.
            asio::error_code bound;
            const asio::ip::address local = asio::ip::make_address(m_opt.from, bound);
            if (!bound) m_socket.open(m_sh.endpoint.protocol(), bound);
            // The port is chosen at the connect, by the whole address pair: a burst of thousands of
            // connections from one address would otherwise run out of ports held in TIME_WAIT.
            if (!bound)
                m_socket.set_option(
                    asio::detail::socket_option::boolean<IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT>(true), bound);
            if (!bound) m_socket.bind(tcp::endpoint(local, 0), bound);
            if (bound) {
                m_result.closedBy = "error: " + bound.message();
                co_return;
            }
        }
        auto [ec] = co_await m_socket.async_connect(m_sh.endpoint, tupled);
        if (ec) {
            m_result.closedBy = "error: " + ec.message();
            co_return;
        }
        m_result.connected = true;
        if (m_opt.sendFrame) {
            if (!co_await send(m_link.Opening())) co_return;
            m_result.frameSent = true;
            ++m_result.frames;
            m_heldFrom = SteadyClock::now();
            m_sh.peakOpen = std::max(m_sh.peakOpen, ++m_sh.open);
            m_counted = true;
        }
        if (m_opt.vanishAfterFrame.count() >= 0) {
            co_await pause(m_opt.vanishAfterFrame);
            finish("device");
            co_return;
        }
        co_await serve();
    }

  private:
    // The first reason stays, and m_counted lets the open count drop only once even if this is
    // called again.
    void finish(const std::string& by) {
        if (m_result.closedBy.empty()) m_result.closedBy = by;
        m_result.commands = m_link.Commands();
        if (m_counted) {
            --m_sh.open;
            m_counted = false;
            m_result.heldMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - m_heldFrom)
                    .count();
        }
        asio::error_code ignored;
        m_socket.close(ignored);
    }

    void cork() {
        const int on = 1;
        ::setsockopt(m_socket.native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    }

    // Shares m_timer with the read in serve(). The two never wait at the same time, but each pause
    // moves the expiry time.
    asio::awaitable<void> pause(std::chrono::milliseconds d) {
        m_timer.expires_after(d);
        co_await m_timer.async_wait(tupled);
    }

    asio::awaitable<bool> send(const std::string& bytes) {
        // With a pause set, 1200 bytes leave as 512, 512 and 176 with two pauses between them.
        // Empty input makes the chunk 0, but then the loop body never runs.
        const std::size_t chunk = m_opt.slow.count() > 0 ? 512 : bytes.size();
        for (std::size_t pos = 0; pos < bytes.size(); pos += chunk) {
            if (pos > 0) co_await pause(m_opt.slow);
            auto [ec, n] = co_await asio::async_write(
                m_socket, asio::buffer(bytes.data() + pos, std::min(chunk, bytes.size() - pos)), tupled);
            if (ec) {
                finish("error: " + ec.message());
                co_return false;
            }
        }
        co_return true;
    }

    // Answers the server's commands until one side closes.
    asio::awaitable<void> serve() {
        char buf[4096];
        for (;;) {
            using namespace asio::experimental::awaitable_operators;
            // Set again on each pass, because a slow send() in the last one has left the timer at
            // the end of its pause.
            m_timer.expires_at(m_deadline);
            auto which =
                co_await (m_socket.async_read_some(asio::buffer(buf), tupled) || m_timer.async_wait(tupled));
            // The variant's index tells which wait ended first: 0 is the read, 1 the deadline. The
            // loser is cancelled before the co_await returns, so the socket and the timer are free
            // again.
            if (which.index() == 1) {
                finish("timeout");
                co_return;
            }
            auto [ec, n] = std::get<0>(which);
            if (ec) {
                // A reset counts as a close by the server just like an orderly end. RunDevices
                // compares with this exact word.
                finish(ec == asio::error::eof || ec == asio::error::connection_reset
                           ? "server"
                           : "error: " + ec.message());
                co_return;
            }
            const DeviceAnswer answer = m_link.Receive(std::string_view(buf, n));
            // Corked, the last bytes wait for the close and leave with it.
            if (answer.leaveWithClose) cork();
            if (!answer.bytes.empty() && !co_await send(answer.bytes)) co_return;
            if (answer.hangUp) {
                finish("device");
                co_return;
            }
        }
    }

    Shared& m_sh;
    const DeviceOptions& m_opt;
    DeviceResult& m_result;
    DeviceLink m_link;
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    SteadyClock::time_point m_deadline;
    SteadyClock::time_point m_heldFrom;
    bool m_counted = false;
};

asio::awaitable<void> worker(Shared& shared, int total) {
    for (;;) {
        // Nothing suspends between reading and raising `next`, so each index goes to one worker.
        // With 5 connections and 2 workers, 0 and 1 start at once and whichever ends first takes
        // 2.
        const int index = shared.next++;
        if (index >= total) co_return;
        Device device(shared, index, shared.options);
        co_await device.run();
    }
}

// One vehicle of a fleet that reports again and again, moving between its reports.
asio::awaitable<void> vehicle(Shared& shared, int index, int fleet) {
    const DeviceOptions& base = shared.options;
    VehicleMotion motion(base.centreLatitude, base.centreLongitude, base.areaKm,
                         base.seed * 7919u + static_cast<std::uint32_t>(index));
    const bool fallsSilent = index >= fleet - base.fallSilent;
    asio::steady_timer timer(shared.executor);
    // The fleet's reports spread over the interval instead of all at once.
    timer.expires_after(base.every * index / std::max(1, fleet));
    co_await timer.async_wait(tupled);
    auto last = SteadyClock::now();
    for (int report = 0; base.reports == 0 || report < base.reports; ++report) {
        if (fallsSilent && report >= base.silentAfter) co_return;
        if (report > 0) {
            const auto now = SteadyClock::now();
            if (base.moving) motion.advance(std::chrono::duration<double>(now - last).count());
            last = now;
        }
        DeviceOptions options = base;
        if (base.moving) {
            options.latitude = motion.latitude();
            options.longitude = motion.longitude();
            options.speedHundredths = motion.speedHundredths();
            options.speedLimit = motion.limitKmh();
            options.engine = motion.engineOn();
        }
        {
            Device device(shared, index, options);
            co_await device.run();
        }
        if (base.reports != 0 && report + 1 == base.reports) break; // no pause after the last
        timer.expires_after(base.every);
        co_await timer.async_wait(tupled);
    }
}
// One report of a played route: a connection of its own, its options held by the coroutine.
asio::awaitable<void> routeReport(Shared& shared, int index, DeviceOptions options) {
    Device device(shared, index, options);
    co_await device.run();
}

// A vehicle playing a route: each report on time, whatever the server makes the one before wait.
asio::awaitable<void> routeVehicle(Shared& shared, int index, const RoutePlan& plan) {
    const DeviceOptions& base = shared.options;
    asio::steady_timer timer(shared.executor);
    const auto start = SteadyClock::now();
    std::time_t deviceStart = std::time(nullptr);
    if (!base.currentTime) {
        std::tm t{};
        t.tm_year = base.year - 1900;
        t.tm_mon = base.month - 1;
        t.tm_mday = base.day;
        t.tm_hour = base.hour;
        t.tm_min = base.minute;
        deviceStart = timegm(&t);
    }
    const double total = plan.Duration();
    for (double t = 0;; t = std::min(total, t + base.routeEvery)) {
        timer.expires_at(start + std::chrono::duration_cast<SteadyClock::duration>(
                                     std::chrono::duration<double>(t / base.timeScale)));
        co_await timer.async_wait(tupled);
        const RoutePlan::State s = plan.At(t);
        if (!s.silent) {
            DeviceOptions o = base;
            o.latitude = s.latitude;
            o.longitude = s.longitude;
            o.speedHundredths = static_cast<int>(std::lround(s.kmh * 100));
            o.engine = s.engine;
            if (!s.driver.empty()) o.driver = s.driver;
            o.distance = (base.distance + static_cast<int>(s.metres / 100)) % 10000;
            const std::time_t at = deviceStart + static_cast<std::time_t>(t);
            std::tm utc{};
            gmtime_r(&at, &utc);
            o.currentTime = false;
            o.year = utc.tm_year + 1900;
            o.month = utc.tm_mon + 1;
            o.day = utc.tm_mday;
            o.hour = utc.tm_hour;
            o.minute = utc.tm_min;
            asio::co_spawn(shared.executor, routeReport(shared, index, std::move(o)), asio::detached);
        }
        if (t >= total) break;
    }
}
} // namespace

Summary RunDevices(const DeviceOptions& options, std::vector<DeviceResult>& results) {
    asio::io_context io(1);
    const bool fleetOnTheMove = options.reports != 1 || options.moving;
    const int total =
        options.connections > 0 && !fleetOnTheMove ? options.connections : std::max(1, options.fleet);
    results.assign(static_cast<std::size_t>(total), DeviceResult{});
    Shared shared{io.get_executor(), options, results, {}, 0, 0, 0};
    shared.endpoint = tcp::endpoint(asio::ip::make_address(options.host), options.port);
    const auto start = SteadyClock::now();
    std::string routeError;
    const RoutePlan plan = RoutePlan::Parse(options.route, routeError);
    if (!options.route.empty()) {
        for (int v = 0; v < total; ++v)
            asio::co_spawn(io, routeVehicle(shared, v, plan), asio::detached);
    } else if (fleetOnTheMove) {
        for (int v = 0; v < total; ++v)
            asio::co_spawn(io, vehicle(shared, v, total), asio::detached);
    } else {
        const int workers = options.concurrency > 0 ? std::min(options.concurrency, total) : total;
        for (int w = 0; w < workers; ++w)
            asio::co_spawn(io, worker(shared, total), asio::detached);
    }
    io.run();
    Summary s;
    s.devices = total;
    for (const auto& r : results) {
        s.connected += r.connected;
        s.framesSent += r.frames;
        s.closedByServer += r.closedBy == "server";
    }
    s.peakOpen = shared.peakOpen;
    s.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
    return s;
}
