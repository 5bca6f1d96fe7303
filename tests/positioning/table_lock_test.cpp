#include "TableLock.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace {
namespace table_lock_test {

using namespace std::chrono_literals;

TEST(TableLock, SecondTakerWaitsUntilTheHolderReleases) {
    asio::io_context io;
    TableLock lock(io.get_executor());
    std::string trace;
    auto holder = [&](char id) -> asio::awaitable<void> {
        co_await lock.lock();
        trace += id;
        asio::steady_timer t(io, 20ms);
        co_await t.async_wait(asio::use_awaitable);
        trace += id;
        lock.unlock();
    };
    asio::co_spawn(io, holder('a'), asio::detached);
    asio::co_spawn(io, holder('b'), asio::detached);
    io.run();
    EXPECT_EQ(trace, "aabb");
    EXPECT_FALSE(lock.isLocked());
}

// A free lock is taken at once: its taker does not wait behind everything else ready on the
// sessions' thread (under load, thousands of handlers), so a short hold costs no pass of that
// queue. Waiters still get the lock in their order, newcomers never before them.
TEST(TableLock, AFreeLockIsTakenWithoutWaitingForTheRestOfTheThread) {
    asio::io_context io;
    TableLock lock(io.get_executor());
    std::string trace;
    auto taker = [&](char id, bool holdOn) -> asio::awaitable<void> {
        const TableLock::Hold held = co_await lock.hold();
        trace += id;
        if (holdOn) {
            asio::steady_timer t(io, 20ms);
            co_await t.async_wait(asio::use_awaitable);
        }
    };
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            asio::post(io, [&] { trace += '.'; }); // already ready when the lock is asked for
            co_await taker('a', false);
            trace += '|';
            co_await taker('b', true);
        },
        asio::detached);
    asio::co_spawn(io, taker('c', false), asio::detached); // waits for b
    io.run();
    EXPECT_EQ(trace.substr(0, 2), "a|") << trace;
    EXPECT_GT(trace.find('c'), trace.find('b')) << trace;
    EXPECT_FALSE(lock.isLocked());
}

TEST(TableLock, IsLockedCountsHolderAndWaitersAndTryLockNeverWaits) {
    asio::io_context io;
    TableLock lock(io.get_executor());
    EXPECT_FALSE(lock.isLocked());
    ASSERT_TRUE(lock.tryLock());
    EXPECT_TRUE(lock.isLocked());
    EXPECT_FALSE(lock.tryLock());
    bool waiterGotIt = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await lock.lock();
            waiterGotIt = true;
        },
        asio::detached);
    io.poll();
    EXPECT_FALSE(waiterGotIt);
    lock.unlock();
    EXPECT_TRUE(lock.isLocked()); // the waiter now holds it
    io.poll();
    EXPECT_TRUE(waiterGotIt);
    lock.unlock();
    EXPECT_FALSE(lock.isLocked());
    EXPECT_THROW(lock.unlock(), std::logic_error);
}

// A hold lets go when it goes: at the end of its scope, when the holder fails, and once only when
// it was handed on.
TEST(TableLock, AHoldReleasesOnceWhereverItsHolderLeaves) {
    asio::io_context io;
    TableLock lock(io.get_executor());
    {
        const TableLock::Hold held = lock.tryHold();
        ASSERT_TRUE(held);
        EXPECT_FALSE(lock.tryHold()) << "held: a second try gets nothing";
    }
    EXPECT_FALSE(lock.isLocked());

    bool failedUnderIt = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            const TableLock::Hold held = co_await lock.hold();
            throw std::runtime_error("a step under the lock failed");
        },
        [&](std::exception_ptr e) { failedUnderIt = e != nullptr; });
    io.run();
    EXPECT_TRUE(failedUnderIt);
    EXPECT_FALSE(lock.isLocked());

    TableLock::Hold moved;
    {
        TableLock::Hold first = lock.tryHold();
        moved = std::move(first);
        EXPECT_FALSE(first);
    }
    EXPECT_TRUE(lock.isLocked()) << "the hold handed on still holds";
    moved.release();
    moved.release();
    EXPECT_FALSE(lock.isLocked());
    EXPECT_TRUE(lock.tryHold());
}

} // namespace table_lock_test
} // namespace
