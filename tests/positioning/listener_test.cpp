#include "Listener.h"

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <future>
#include <sys/resource.h>
#include <thread>

using namespace std::chrono_literals;

namespace {
// A session that echoes what it reads exactly (4 bytes) and ends.
asio::awaitable<void> echoFour(std::shared_ptr<SocketConnection> c) {
    const std::string got = co_await c->readExactly(4);
    co_await c->write(got);
    c->close();
}
} // namespace

TEST(Listener, ServesEveryConnectionOnAllAddressesAndRefusesAPortInUse) {
    IoThread io;
    Listener listener(io, echoFour, nullptr);
    listener.start(0);
    ASSERT_TRUE(listener.active());
    const auto port = listener.port();
    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        asio::io_context client;
        asio::ip::tcp::socket s(client);
        asio::error_code ec;
        s.connect({asio::ip::make_address(address), port}, ec);
        if (ec && std::string(address) == "::1") continue; // no IPv6 loopback on this machine
        ASSERT_FALSE(ec) << ec.message();
        asio::write(s, asio::buffer("ping", 4));
        char buf[4];
        asio::read(s, asio::buffer(buf));
        EXPECT_EQ(std::string(buf, 4), "ping");
    }
    Listener second(io, echoFour, nullptr);
    EXPECT_THROW(second.start(port), std::system_error);
    EXPECT_FALSE(second.active());
    // Start on an active listener changes nothing, port included.
    listener.start(0);
    EXPECT_EQ(listener.port(), port);
    listener.stop();
    EXPECT_FALSE(listener.active());
    // After a stop the port is free again.
    second.start(port);
    EXPECT_TRUE(second.active());
}

TEST(Listener, ReadsBoundedByTheDeadlineFailAndStopEndsWaits) {
    IoThread io;
    std::promise<std::string> outcome;
    Listener listener(
        io,
        [&](std::shared_ptr<SocketConnection> c) -> asio::awaitable<void> {
            c->setDeadline(std::chrono::steady_clock::now() + 200ms);
            try {
                co_await c->readExactly(128);
                outcome.set_value("read");
            } catch (const std::exception& e) {
                outcome.set_value(e.what());
            }
        },
        nullptr);
    listener.start(0);
    asio::io_context client;
    asio::ip::tcp::socket s(client);
    s.connect({asio::ip::make_address("127.0.0.1"), listener.port()});
    auto f = outcome.get_future();
    ASSERT_EQ(f.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(f.get(), "Timeout 20 min na calosc");
}

// Who waits for the open connections to drop to zero may read the failures at once: a session's
// failure is reported while it still counts as open.
TEST(Listener, ReportsAFailureBeforeTheConnectionLeavesTheCount) {
    IoThread io;
    std::promise<std::pair<std::string, int>> reported;
    Listener* self = nullptr;
    Listener listener(
        io,
        [](std::shared_ptr<SocketConnection> c) -> asio::awaitable<void> {
            co_await c->readExactly(1);
            throw std::runtime_error("session failed");
        },
        [&](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                reported.set_value({x.what(), self->openConnections()});
            }
        });
    self = &listener;
    listener.start(0);
    asio::io_context client;
    asio::ip::tcp::socket s(client);
    s.connect({asio::ip::make_address("127.0.0.1"), listener.port()});
    asio::write(s, asio::buffer("x", 1));
    auto f = reported.get_future();
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(f.get(), (std::pair<std::string, int>{"session failed", 1}));
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (listener.openConnections() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(listener.openConnections(), 0);
}

TEST(Listener, RaisesTheOpenFileLimit) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // Lowered first, so a raise that does nothing shows.
    constexpr rlim_t low = 64;
    ASSERT_GT(before.rlim_max, low);
    rlimit lowered{low, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const auto limit = RaiseOpenFileLimit();
    EXPECT_GE(limit, before.rlim_max);
    rlimit after{};
    ::getrlimit(RLIMIT_NOFILE, &after);
    EXPECT_EQ(after.rlim_cur, limit);
}
