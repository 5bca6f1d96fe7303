// Sessions feed the history: every recorded position reaches the store, a session goes on only once
// its position is kept (or a bounded while has passed), and a failing history never holds a vehicle.
#include "PositionHistory.h"
#include "SqliteHistoryStore.h"

#include "FileText.h"
#include "ScratchFolder.h"
#include "history_RawDb.h"
#include "positioning_LoopbackServer.h"
#include "positioning_devicesim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {
namespace session_history_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A history whose records are kept only when the test says so: shows when a session waits.
class HeldHistory final : public HistoryFeed {
  public:
    std::uint64_t add(const VehicleRow&, Instant) override { return ++added; }
    bool settled(std::uint64_t ticket) const override { return ticket <= keptThrough.load(); }
    bool kept(std::uint64_t ticket) const override { return ticket <= keptThrough.load(); }
    std::atomic<std::uint64_t> added{0};
    std::atomic<std::uint64_t> keptThrough{0};
};

class SessionHistory : public ::testing::Test, protected LoopbackServer {
  protected:
    void SetUp() override {
        fs::create_directories(folder.path() / "data");
        ctx.dataFolder = folder.path() / "data";
        ctx.timing.closingPause = 50ms;
        ctx.odbieraj = false; // the session ends once its position is kept
        listener.start(0);
    }
    void TearDown() override {
        listener.stop();
        if (history) {
            ctx.history = nullptr;
            history.reset(); // the writer's last batches wake the sessions' thread
        }
        io.stop();
    }

    void useStore(HistorySettings settings) {
        settings.dataFolder = ctx.dataFolder;
        settings.serverName = "test:1";
        // The retention counts by the server's clock, as the received times do.
        history = std::make_unique<PositionHistory>(settings, ctx.historyWaits, [](const HistoryNotice&) {},
                                                    HistoryWriter::Options{}, [this] { return clock.instant(); });
        ctx.history = history.get();
    }

    void waitForSessions() {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while ((listener.openConnections() > 0) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
    }

    std::optional<VehicleRow> row(const std::string& name) {
        std::optional<VehicleRow> out;
        io.run([&] {
            if (const VehicleRow* r = table.find(name)) out = *r;
        });
        return out;
    }

    ScratchFolder folder{"session_history", true};
    std::unique_ptr<PositionHistory> history;
};

TEST_F(SessionHistory, EveryRecordedPositionIsInTheStoreAsTheRowHoldsIt) {
    useStore({});
    const SimRun run = runDevicesim(listener.port(), "--fleet 5 --prefix HX");
    ASSERT_EQ(run.devices.size(), 5u) << run.output;
    waitForSessions();

    SqliteHistoryStore store(HistoryFile(ctx.dataFolder), "test:1", StoreUse::Read);
    // Received by the server's clock, as the table has it, whatever the wall clock says.
    const Instant from = clock.instant() - 1h, to = clock.instant() + 1h;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "HX" + std::to_string(i);
        const auto points = store.route(name, from, to);
        ASSERT_EQ(points.size(), 1u) << name;
        const auto stored = row(name);
        ASSERT_TRUE(stored) << name;
        EXPECT_EQ(static_cast<const HistoryRecord&>(points[0]), RecordFromRow(*stored, points[0].received)) << name;
        EXPECT_EQ(points[0].received, clock.instant()) << name;
        EXPECT_EQ(LocalFromInstant(points[0].received), *stored->received) << name;
        EXPECT_EQ(points[0].server, "test:1");
    }
}

// The device learns its position is safe when the session goes on; with the history on, that is
// only once the history holds it too, and never later than the bound.
TEST_F(SessionHistory, TheSessionWaitsForItsRecordWithinTheBound) {
    struct Case {
        const char* what;
        std::chrono::milliseconds bound;
        std::chrono::milliseconds keptAfter; // 0: never kept
        std::chrono::milliseconds heldAtLeast, heldAtMost;
    };
    const Case cases[] = {
        {"kept after a while", 10s, 800ms, 800ms, 5s},
        {"never kept: the bound ends the wait", 600ms, 0ms, 550ms, 5s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeldHistory held;
        ctx.history = &held;
        ctx.historyWait = c.bound;
        auto device = std::async(std::launch::async, [&] { return runDevicesim(listener.port(), "--registration HW1"); });
        if (c.keptAfter.count() > 0) {
            // Counted from the record's arrival: the device connected before it.
            for (int i = 0; i < 2000 && held.added.load() == 0; ++i)
                std::this_thread::sleep_for(5ms);
            std::this_thread::sleep_for(c.keptAfter);
            held.keptThrough = held.added.load();
            ctx.historyWaits.progress(held);
        }
        const SimRun run = device.get();
        waitForSessions();
        ctx.history = nullptr;
        ASSERT_EQ(run.devices.size(), 1u) << run.output;
        const auto heldMs = std::chrono::milliseconds(std::stoll(run.devices[0]["held_ms"]));
        EXPECT_GE(heldMs, c.heldAtLeast) << run.output;
        EXPECT_LE(heldMs, c.heldAtMost) << run.output;
        EXPECT_EQ(held.added.load(), 1u);
        EXPECT_TRUE(row("HW1"));
    }
}

// A store that cannot be opened (its file's place taken by a folder): positions go on as without
// the history, and nobody waits for the bound.
TEST_F(SessionHistory, AFailingStoreHoldsNoVehicle) {
    fs::create_directories(HistoryFile(ctx.dataFolder));
    ctx.historyWait = 30s;
    useStore({});
    const SimRun run = runDevicesim(listener.port(), "--fleet 3 --prefix HF");
    ASSERT_EQ(run.devices.size(), 3u) << run.output;
    waitForSessions();
    for (const SimDevice& d : run.devices) {
        EXPECT_LT(std::stoll(d["held_ms"]), 15000) << run.output;
        EXPECT_TRUE(row(d["registration"])) << d["registration"];
    }
    EXPECT_FALSE(history->stats().working);
}

// Another program holds the history's write lock longer than the bound: the sessions go on after
// the bound as before, err.txt says once that the history lags, and once that it has caught up, and
// then every position is in it.
TEST_F(SessionHistory, AHistoryThatLagsIsToldOnceAndSoIsItsCatchingUp) {
    useStore({});
    ctx.historyWait = 300ms;
    const SimRun first = runDevicesim(listener.port(), "--registration LAG0");
    ASSERT_EQ(first.devices.size(), 1u) << first.output;
    const RawDb other(HistoryFile(ctx.dataFolder));
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    const SimRun run = runDevicesim(listener.port(), "--fleet 3 --prefix LAG --concurrency 1");
    ASSERT_EQ(run.devices.size(), 3u) << run.output;
    for (const SimDevice& d : run.devices)
        EXPECT_GE(std::stoll(d["held_ms"]), 300) << run.output;
    ctx.logs.flush();
    const std::string behind = "historia nie nad\xB9\xBF"
                               "a: pozycja potwierdzona po 300 ms czekania, zanim "
                               "trafi\xB3"
                               "a do historii (zapis trwa dalej)\r\n";
    EXPECT_EQ(count(fileText("err.txt"), behind), 1u) << fileText("err.txt");
    EXPECT_FALSE(contains(fileText("err.txt"), "historia nad\xB9\xBF"
                                               "a"));

    ASSERT_TRUE(other.exec("ROLLBACK"));
    const std::string caughtUp = "historia nad\xB9\xBF"
                                 "a: trafi\xB3y do niej wszystkie pozycje potwierdzone przed zapisem (3)\r\n";
    for (int i = 0; i < 1000 && !contains(fileText("err.txt"), caughtUp); ++i) {
        std::this_thread::sleep_for(10ms);
        ctx.logs.flush();
    }
    EXPECT_EQ(count(fileText("err.txt"), caughtUp), 1u) << fileText("err.txt");
    EXPECT_EQ(count(fileText("err.txt"), behind), 1u);
    waitForSessions();
    SqliteHistoryStore store(HistoryFile(ctx.dataFolder), "test:1", StoreUse::Read);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(store.route("LAG" + std::to_string(i), clock.instant() - 1h, clock.instant() + 1h).size(),
                  i == 0 ? 2u : 1u)
            << i;
}

} // namespace session_history_test
} // namespace
