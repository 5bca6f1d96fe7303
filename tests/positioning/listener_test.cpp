#include "Listener.h"

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <future>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

// Present only when the address sanitizer's runtime is linked in.
extern "C" void __asan_init() __attribute__((weak));

namespace {
namespace listener_test {

using namespace std::chrono_literals;

// A session that echoes what it reads exactly (4 bytes) and ends.
asio::awaitable<void> echoFour(std::shared_ptr<SocketConnection> c) {
    const std::string got = co_await c->readExactly(4);
    co_await c->write(got);
    c->close();
}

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

// The window's count of open connections drops as they end, not only at the next position.
TEST(Listener, TellsTheCountLeftOpenAsEachConnectionEnds) {
    IoThread io;
    Listener listener(
        io,
        [](std::shared_ptr<SocketConnection> c) -> asio::awaitable<void> {
            // Until the device hangs up.
            try {
                co_await c->readExactly(1);
            } catch (const std::exception&) {
            }
        },
        nullptr);
    std::mutex mutex;
    std::vector<int> told;
    listener.setClosedSink([&](int open) {
        std::lock_guard guard(mutex);
        told.push_back(open);
    });
    listener.start(0);
    asio::io_context client;
    std::vector<asio::ip::tcp::socket> devices;
    for (int i = 0; i < 3; ++i) {
        devices.emplace_back(client);
        devices.back().connect({asio::ip::make_address("127.0.0.1"), listener.port()});
    }
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (listener.openConnections() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(listener.openConnections(), 3);
    auto toldNow = [&] {
        std::lock_guard guard(mutex);
        return told;
    };
    EXPECT_TRUE(toldNow().empty());
    for (int left = 2; left >= 0; --left) {
        devices[std::size_t(left)].close();
        while (toldNow().size() < std::size_t(3 - left) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(toldNow().back(), left);
    }
    EXPECT_EQ(toldNow(), (std::vector<int>{2, 1, 0}));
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

// A peer that sends without pause: one look at the socket never adds more than MaxPull bytes to the
// input buffer, however much waits in the kernel, and nothing is lost. A receive loop looks twice a
// round (isOpen, then waitForInput) before it takes the input.
TEST(SocketConnection, OneLookTakesAtMostMaxPullAndLosesNothing) {
    IoThread io;
    std::promise<void> filled;
    std::shared_future<void> filledFuture = filled.get_future().share();
    std::promise<std::pair<std::size_t, std::size_t>> outcome; // largest look, bytes received
    Listener listener(
        io,
        [&](std::shared_ptr<SocketConnection> c) -> asio::awaitable<void> {
            // Looks only once the kernel holds all it will take.
            while (filledFuture.wait_for(0s) != std::future_status::ready)
                co_await c->pause(5ms);
            std::size_t largest = 0, total = 0;
            while (c->isOpen()) {
                co_await c->waitForInput(50ms);
                largest = std::max(largest, c->buffered());
                total += c->takeInput().size();
            }
            outcome.set_value({largest, total});
        },
        nullptr);
    listener.start(0);
    asio::io_context client;
    asio::ip::tcp::socket s(client);
    s.connect({asio::ip::make_address("127.0.0.1"), listener.port()});
    s.non_blocking(true);
    const std::string chunk(4096, 'j');
    std::size_t sent = 0;
    for (;;) {
        asio::error_code ec;
        const std::size_t n = s.write_some(asio::buffer(chunk), ec);
        if (ec == asio::error::would_block) break;
        ASSERT_FALSE(ec) << ec.message();
        sent += n;
    }
    // More waits than one look may take, or the bound would show nothing.
    ASSERT_GT(sent, 4 * SocketConnection::MaxPull);
    filled.set_value();
    s.non_blocking(false);
    s.shutdown(asio::ip::tcp::socket::shutdown_send);
    auto f = outcome.get_future();
    ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
    const auto [largest, total] = f.get();
    EXPECT_LE(largest, 2 * SocketConnection::MaxPull);
    EXPECT_GT(largest, 0u);
    EXPECT_EQ(total, sent);
}

// Puts the soft descriptor limit back however the test ends.
class DescriptorLimit {
  public:
    DescriptorLimit() { ::getrlimit(RLIMIT_NOFILE, &m_saved); }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool lower(rlim_t soft) {
        rlimit l{soft, m_saved.rlim_max};
        return ::setrlimit(RLIMIT_NOFILE, &l) == 0;
    }

  private:
    rlimit m_saved{};
};

int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Out of descriptors the listener waits ever longer between tries (no spinning), says so once, and
// serves again, with a line, as soon as descriptors are free.
TEST(Listener, OutOfDescriptorsBacksOffAndServesAgainOnceFreed) {
    // The sanitizers' own checks open a pipe to test memory; with the table full they report
    // faults that are not there. The normal build runs this test. (Asked of the program, not of this
    // file's compile flags: the tests' own code may be built uninstrumented.)
    if (&__asan_init != nullptr) GTEST_SKIP() << "needs free descriptors under the sanitizers";
    IoThread io;
    std::mutex m;
    std::vector<std::string> notices;
    Listener listener(io, echoFour, nullptr);
    listener.setNotice([&](const std::string& text) {
        std::lock_guard g(m);
        notices.push_back(text);
    });
    const auto noticeCount = [&] {
        std::lock_guard g(m);
        return notices.size();
    };
    listener.start(0);
    asio::io_context client;
    asio::ip::tcp::socket s(client);
    s.open(asio::ip::tcp::v4()); // its descriptor before the table is full

    DescriptorLimit limit;
    ASSERT_TRUE(limit.lower(rlim_t(openDescriptors() + 16)));
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
        filler.push_back(fd);
    ASSERT_EQ(errno, EMFILE);

    // The kernel completes the connection; the listener cannot take it.
    s.connect({asio::ip::make_address("127.0.0.1"), listener.port()});
    asio::write(s, asio::buffer("ping", 4));
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (noticeCount() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(noticeCount(), 1u);
    {
        std::lock_guard g(m);
        EXPECT_EQ(notices[0].rfind("brak wolnych deskryptorow (", 0), 0u) << notices[0];
    }

    // Five more tries: with pauses of 50 ms doubling up to 1 s they take 1.5 s at least (a fixed
    // 50 ms would take a quarter of a second, a spin no time), and next to no CPU.
    const int refusedBefore = listener.refusedAccepts();
    const double cpuBefore = cpuSeconds();
    const auto watched = std::chrono::steady_clock::now();
    while (listener.refusedAccepts() - refusedBefore < 5 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(listener.refusedAccepts() - refusedBefore, 5);
    EXPECT_GE(std::chrono::steady_clock::now() - watched, 1200ms);
    EXPECT_LT(cpuSeconds() - cpuBefore, 0.5);
    EXPECT_EQ(noticeCount(), 1u);

    for (int fd : filler)
        ::close(fd);
    // Served: the echo comes back.
    ::timeval tv{30, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4] = {};
    asio::error_code ec;
    asio::read(s, asio::buffer(buf), ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(std::string(buf, 4), "ping");
    ASSERT_EQ(noticeCount(), 2u);
    std::lock_guard g(m);
    EXPECT_EQ(notices[1].rfind("przyjmowanie polaczen wznowione po ", 0), 0u) << notices[1];
}

} // namespace listener_test
} // namespace
