/*
 * Sends position reports on a fixed timetable from a thread of its own and measures how long the
 * server holds each connection. A vehicle() coroutine per device starts a detached report() every
 * round, and the reports write their figures into State. Those fields belong to the io thread
 * while it runs, so stop() reaches them through posted handlers and reads the result only after
 * the join.
 */
#include "PositionFleet.h"

#include "DeviceLink.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <future>
#include <thread>

using asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {
constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);
}

// The running coroutines and the thread keep its address, so it lives on the heap and must not
// move.
struct PositionFleet::State {
    explicit State(PositionFleetOptions o) : options(std::move(o)), work(asio::make_work_guard(io)) {}
    PositionFleetOptions options;
    asio::io_context io{1};
    // Keeps run() from returning when nothing is pending. It is built from io, so it has to be
    // declared after it.
    asio::executor_work_guard<asio::io_context::executor_type> work;
    PositionFleetResult result;
    SteadyClock::time_point start = SteadyClock::now();
    bool stopping = false;
    int underWay = 0;
    std::thread thread;

    // Takes the frame by value because it runs detached from the vehicle that started it.
    asio::awaitable<void> report(std::string opening) {
        ++underWay;
        ++result.reports;
        tcp::socket socket(io);
        asio::steady_timer timer(io);
        const auto [ec] = co_await socket.async_connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), options.port), asTuple);
        bool closed = false;
        SteadyClock::time_point sent;
        if (!ec) {
            const auto [wec, n] = co_await asio::async_write(socket, asio::buffer(opening), asTuple);
            sent = SteadyClock::now();
            timer.expires_at(sent + options.limit);
            char buf[512];
            while (!wec) {
                using namespace asio::experimental::awaitable_operators;
                auto which = co_await (socket.async_read_some(asio::buffer(buf), asTuple) ||
                                       timer.async_wait(asTuple));
                if (which.index() == 1) break;
                // The outer get picks the read's tuple, the inner one its error code. Data without
                // an error is dropped and the wait goes on.
                if (std::get<0>(std::get<0>(which))) { // the server closed (or reset) the connection
                    closed = true;
                    break;
                }
            }
        }
        if (closed) {
            // Both vectors grow together, so equal indexes describe the same report. A close
            // 10,250 ms after the frame gives a wait of 250 ms with the default pause.
            result.sentAt.push_back(std::chrono::duration<double>(sent - start).count());
            result.waitsMs.push_back(
                std::chrono::duration<double, std::milli>(SteadyClock::now() - sent - options.closingPause)
                    .count());
        } else {
            ++result.lost;
        }
        // Comes after the figures are stored, so a report that stop() no longer counts has left
        // its result.
        --underWay;
    }

    // The first round is offset by the vehicle's share of the interval: vehicle 500 of 1000 starts
    // 15 s into a 30 s round.
    asio::awaitable<void> vehicle(int index) {
        const std::string opening =
            DeviceLink(DeviceOptions{}, options.prefix + std::to_string(index)).Opening();
        asio::steady_timer timer(io);
        // The rounds spread over the interval, as a fleet's are.
        auto next = SteadyClock::now() + options.every * index / std::max(1, options.vehicles);
        for (;;) {
            timer.expires_at(next);
            co_await timer.async_wait(asTuple);
            if (stopping) co_return;
            asio::co_spawn(io, report(opening), asio::detached);
            // Counts from the due time, not from now, so a late wake-up does not shift later
            // rounds.
            next += options.every;
        }
    }
};

PositionFleet::PositionFleet(PositionFleetOptions options)
    : m_state(std::make_unique<State>(std::move(options))) {
    State& s = *m_state;
    for (int i = 0; i < s.options.vehicles; ++i)
        asio::co_spawn(s.io, s.vehicle(i), asio::detached);
    // Started last, so no coroutine runs while the constructor is still spawning them.
    s.thread = std::thread([&s] { s.io.run(); });
}

PositionFleet::~PositionFleet() {
    // stop() joins the thread, so joinable() tells whether it has run. It must not run twice:
    // handlers posted to a stopped context would never execute, and the wait would not end.
    if (m_state->thread.joinable()) stop();
}

PositionFleetResult PositionFleet::stop() {
    State& s = *m_state;
    std::promise<void> stopped;
    // Waiting for this handler keeps the promise it refers to alive until it has been set.
    asio::post(s.io, [&] {
        s.stopping = true;
        stopped.set_value();
    });
    stopped.get_future().wait();
    // The reports under way end by the server's close or by their limit.
    const auto until = SteadyClock::now() + s.options.limit + std::chrono::seconds(5);
    for (;;) {
        std::promise<int> left;
        asio::post(s.io, [&] { left.set_value(s.underWay); });
        if (left.get_future().get() == 0 || SteadyClock::now() > until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Drops the vehicles still asleep until their next round instead of waiting for them.
    s.io.stop();
    s.thread.join();
    return s.result;
}
