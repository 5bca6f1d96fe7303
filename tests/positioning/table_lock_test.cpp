#include "TableLock.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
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

} // namespace table_lock_test
} // namespace
