#include "GridFeed.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace grid_feed_test {

using namespace std::chrono_literals;

TEST(GridFeed, BurstOfChangesSendsFewCopiesAndTheLastHoldsEveryChange) {
    asio::io_context io;
    TableLock lock(io.get_executor());
    VehicleTable table;
    std::vector<VehicleSnapshot> sent;
    GridFeed feed(
        io.get_executor(), lock, table, [&](VehicleSnapshot s) { sent.push_back(std::move(s)); }, 50ms);
    constexpr int changes = 200;
    auto session = [&](int i) -> asio::awaitable<void> {
        co_await lock.lock();
        VehicleRow row;
        row.NAZWA = "CAR" + std::to_string(i);
        table.post(row);
        feed.changed();
        lock.unlock();
    };
    for (int i = 0; i < changes; ++i)
        asio::co_spawn(io, session(i), asio::detached);
    io.run(); // ends once the planned copy has gone out

    ASSERT_FALSE(sent.empty());
    EXPECT_LT(sent.size(), std::size_t(changes));
    EXPECT_EQ(sent.back()->size(), std::size_t(changes)) << "the newest change never reached the window";
}

} // namespace grid_feed_test
} // namespace
