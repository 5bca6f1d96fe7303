// What both stores do alike, against a real SQLite file and a real PostgreSQL server.
#include "HistoryStore.h"
#include "PostgresHistoryStore.h"
#include "SqliteHistoryStore.h"

#include "ScratchFolder.h"
#include "history_PgCluster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {
namespace history_store_test {

using namespace std::chrono_literals;

[[maybe_unused]] const auto* environment = ::testing::AddGlobalTestEnvironment(new PgTestClusterEnvironment);

const Instant t0 = Instant(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 7h);

HistoryRecord record(const std::string& vehicle, Instant received, double speed = 50) {
    HistoryRecord r;
    r.vehicle = vehicle;
    r.received = received;
    r.deviceTime = DateTime::fromParts(2026, 3, 1, 8, 0);
    r.latitude = 52.2057500;
    r.longitude = -19.1234567;
    r.speedKmh = speed;
    r.speedLimitKmh = 90;
    r.driver = "ABC";
    r.gpsFix = true;
    r.engineOn = true;
    r.fuel = "Plywak-57 %";
    r.distanceM = 12300;
    return r;
}

HistoryRecord asRecord(const HistoryPoint& p) {
    return static_cast<const HistoryRecord&>(p);
}

enum class Kind { Sqlite, Postgres };

class StoreBehaviour : public ::testing::TestWithParam<Kind> {
  protected:
    void SetUp() override {
        if (GetParam() == Kind::Postgres) {
            if (!PgTestCluster::instance().available())
                GTEST_SKIP() << PgTestCluster::instance().skipReason();
            database = PgTestCluster::instance().freshDatabase();
        }
    }

    std::unique_ptr<HistoryStore> open(const std::string& server = "serwer-A",
                                       StoreUse use = StoreUse::Write) {
        if (GetParam() == Kind::Sqlite)
            return std::make_unique<SqliteHistoryStore>(folder.path() / "Historia.sqlite", server, use);
        return std::make_unique<PostgresHistoryStore>(PgTestCluster::instance().connection(database), server,
                                                      use);
    }

    ScratchFolder folder{"history_store_test"};
    std::string database;
};

TEST_P(StoreBehaviour, KeepsEveryValueAndOrdersByTheTimeOfReceipt) {
    auto store = open();
    HistoryRecord late = record("WX1", t0 + 2min);
    late.deviceTime = DateTime::fromParts(2026, 3, 1, 7, 0); // the device's clock is wrong: kept as it came
    HistoryRecord first = record("WX1", t0, 0.5);
    first.deviceTime = DateTime::fromParts(2026, 3, 1, 9, 59);
    HistoryRecord empty;
    empty.vehicle = "WX1";
    empty.received = t0 + 3min;
    const HistoryRecord last = record("WX1", t0 + 4min + 123456us, 123.45);
    store->append({late, last}, {1, 1});
    store->append({empty, first, record("WX2", t0 + 1min)}, {1, 2});

    const auto points = store->route("WX1", t0, t0 + 1h);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(asRecord(points[0]), first);
    EXPECT_EQ(asRecord(points[1]), late);
    EXPECT_EQ(asRecord(points[2]), empty);
    EXPECT_EQ(asRecord(points[3]), last) << "microseconds of receipt kept";
    for (const auto& p : points)
        EXPECT_EQ(p.server, "serwer-A");
}

TEST_P(StoreBehaviour, RangeHoldsItsStartAndNotItsEnd) {
    auto store = open();
    const Instant from = t0, to = t0 + 24h;
    store->append({record("WX1", from - 1us), record("WX1", from), record("WX1", to - 1us), record("WX1", to),
                   record("WX2", from), record("WX2", to - 1us)},
                  {1, 1});
    const auto points = store->route("WX1", from, to);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].received, from);
    EXPECT_EQ(points[1].received, to - 1us);
    EXPECT_TRUE(store->route("WX3", from, to).empty());
    EXPECT_EQ(store->vehicles(), (std::vector<std::string>{"WX1", "WX2"}));
}

TEST_P(StoreBehaviour, TakesOutsideTextsAsValuesNeverAsSql) {
    auto store = open();
    HistoryRecord hostile = record("x'); DROP TABLE positions; --", t0);
    hostile.driver = "\"'\\";
    hostile.fuel = "Sonda-błąd ; \r\n";
    store->append({hostile, record("WX1", t0)}, {1, 1});
    const auto points = store->route(hostile.vehicle, t0, t0 + 1min);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(asRecord(points[0]), hostile);
    EXPECT_EQ(store->route("WX1", t0, t0 + 1min).size(), 1u);
    EXPECT_TRUE(store->route("WX1' OR '1'='1", t0, t0 + 1min).empty());
}

TEST_P(StoreBehaviour, TellsWhetherABatchIsIn) {
    auto store = open();
    EXPECT_FALSE(store->holdsBatch({7, 1}));
    store->append({record("WX1", t0)}, {7, 3});
    EXPECT_TRUE(store->holdsBatch({7, 3}));
    EXPECT_TRUE(store->holdsBatch({7, 2}));
    EXPECT_FALSE(store->holdsBatch({7, 4}));
    EXPECT_FALSE(store->holdsBatch({8, 1})) << "another run of the writer";
    EXPECT_FALSE(open("serwer-B")->holdsBatch({7, 3})) << "another server";
}

TEST_P(StoreBehaviour, PrunesOnlyOlderRecordsInSmallSteps) {
    auto store = open();
    std::vector<HistoryRecord> batch;
    for (const char* v : {"A", "B", "C"}) {
        for (int day = 10; day >= 6; --day)
            batch.push_back(record(v, t0 - 24h * day));
        batch.push_back(record(v, t0));
    }
    store->append(batch, {1, 1});
    auto other = open("serwer-B");
    other->append({record("B", t0 - 24h * 30)}, {1, 1});

    const Instant before = t0 - 24h * 7 + 1s; // days 10, 9, 8 and 7 go
    std::size_t deleted = 0;
    int steps = 0;
    for (PruneStep step; !step.finished; ++steps) {
        step = store->pruneStep(before, 3);
        EXPECT_LE(step.deleted, 3u);
        deleted += step.deleted;
        ASSERT_LT(steps, 20);
    }
    EXPECT_EQ(deleted, 3u * 4 + 1) << "every server's old records";
    EXPECT_GE(steps, 5);
    for (const char* v : {"A", "B", "C"}) {
        const auto left = store->route(v, t0 - 24h * 60, t0 + 1h);
        ASSERT_EQ(left.size(), 2u) << v;
        EXPECT_EQ(left[0].received, t0 - 24h * 6);
    }
    const PruneStep again = store->pruneStep(before, 3);
    EXPECT_EQ(again.deleted, 0u);
    EXPECT_TRUE(again.finished);
}

// Each day's pass starts from the first vehicle again: records that grew old after a pass are
// deleted by the next one.
TEST_P(StoreBehaviour, EveryPassOfThePruneStartsFromTheFirstVehicle) {
    auto store = open();
    const Instant before = t0 - 24h * 7;
    const auto pass = [&] {
        std::size_t deleted = 0;
        int steps = 0;
        for (PruneStep step; !step.finished && steps < 20; ++steps) {
            step = store->pruneStep(before, 2);
            deleted += step.deleted;
        }
        return deleted;
    };
    store->append({record("A", t0 - 24h * 10), record("B", t0 - 24h * 10), record("C", t0)}, {1, 1});
    EXPECT_EQ(pass(), 2u);
    store->append({record("A", t0 - 24h * 9), record("B", t0 - 24h * 8), record("C", t0 - 24h * 8)}, {1, 2});
    EXPECT_EQ(pass(), 3u);
    for (const char* v : {"A", "B"})
        EXPECT_TRUE(store->route(v, t0 - 24h * 60, t0 + 1h).empty()) << v;
    EXPECT_EQ(store->route("C", t0 - 24h * 60, t0 + 1h).size(), 1u);
}

TEST_P(StoreBehaviour, AReaderSeesWhatIsCommittedAndWritesNothing) {
    auto writer = open();
    writer->append({record("WX1", t0)}, {1, 1});
    auto reader = open("", StoreUse::Read);
    EXPECT_EQ(reader->route("WX1", t0, t0 + 1s).size(), 1u);
    writer->append({record("WX1", t0 + 1s)}, {1, 2});
    EXPECT_EQ(reader->route("WX1", t0, t0 + 1min).size(), 2u);
    EXPECT_THROW(reader->append({record("WX1", t0 + 2s)}, {2, 1}), HistoryError);
    writer.reset();
    EXPECT_EQ(open()->route("WX1", t0, t0 + 1min).size(), 2u) << "kept when opened again";
}

// Two servers writing one history at the same time: each record names the server that wrote it.
TEST_P(StoreBehaviour, ServersWritingTogetherEachNameTheirRecords) {
    const auto write = [&](const std::string& server, std::chrono::microseconds offset) {
        auto store = open(server);
        for (std::uint64_t b = 1; b <= 20; ++b) {
            std::vector<HistoryRecord> batch;
            for (int i = 0; i < 50; ++i)
                batch.push_back(record("WX1", t0 + offset + std::chrono::seconds(b * 100 + i)));
            store->append(batch, {1, b});
        }
    };
    open(); // the schema in place before both start
    std::thread a(write, "serwer-A", 0us);
    std::thread b(write, "serwer-B", 500'000us);
    a.join();
    b.join();
    const auto points = open()->route("WX1", t0, t0 + 24h);
    ASSERT_EQ(points.size(), 2000u);
    EXPECT_EQ(
        std::count_if(points.begin(), points.end(), [](const auto& p) { return p.server == "serwer-A"; }),
        1000);
    EXPECT_TRUE(std::is_sorted(points.begin(), points.end(),
                               [](const auto& x, const auto& y) { return x.received < y.received; }));
    EXPECT_EQ(points[0].server, "serwer-A");
    EXPECT_EQ(points[1].server, "serwer-B");
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreBehaviour, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return info.param == Kind::Sqlite ? "Sqlite" : "Postgres"; });

} // namespace history_store_test
} // namespace
