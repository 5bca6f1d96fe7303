// The events in both stores, against a real SQLite file and a real PostgreSQL server: added and
// ended, asked for by range and vehicle, acknowledged once, pruned; and a database whose catalog
// is of the version before, which gains the events without losing its places.
#include "FleetEvent.h"
#include "PostgresHistoryStore.h"
#include "SqliteCatalog.h"
#include "SqliteHistoryStore.h"

#include "ScratchFolder.h"
#include "history_PgCluster.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {
namespace events_store_test {

using namespace std::chrono_literals;

// Picks the database for each run of the Events tests.
enum class Kind { Sqlite, Postgres };

// The first instant of these tests, 07:00 UTC; the events start at offsets from it.
const Instant t0 = Instant(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 7h);

// A new event: no id, which saveEvents gives it, and no end, so it counts as open until a test
// sets one. The server is the one the fixture's stores are opened as, unless a test names another.
FleetEvent event(const std::string& vehicle, EventKind kind, Instant start,
                 const std::string& server = "serwer-A") {
    FleetEvent e;
    e.server = server;
    e.vehicle = vehicle;
    e.kind = kind;
    e.start = start;
    e.latitude = 52.2297;
    e.longitude = 21.0122;
    return e;
}

// The defaults leave nothing out: the widest range, an empty vehicle and server for any of them,
// and a limit of 0 for no limit. A test sets just the conditions it is about.
EventQuery query(Instant from = {}, Instant to = Instant::max(), std::string vehicle = {},
                 std::string server = {}, std::size_t limit = 0) {
    EventQuery q;
    q.from = from;
    q.to = to;
    q.vehicle = std::move(vehicle);
    q.server = std::move(server);
    q.limit = limit;
    return q;
}

// Gives every test its own folder and database, while the stores opened within a test share them,
// so a reader can check what a writer left.
class Events : public ::testing::TestWithParam<Kind> {
  protected:
    // Skips the PostgreSQL run when there is no server to run it on; the SQLite run needs nothing
    // prepared.
    void SetUp() override {
        if (GetParam() == Kind::Postgres) {
            if (!PgTestCluster::instance().available())
                GTEST_SKIP() << PgTestCluster::instance().skipReason();
            database = PgTestCluster::instance().freshDatabase();
        }
    }
    std::unique_ptr<HistoryStore> open(StoreUse use = StoreUse::Write) {
        if (GetParam() == Kind::Sqlite)
            return std::make_unique<SqliteHistoryStore>(folder.path() / "Historia.sqlite", "serwer-A", use);
        return std::make_unique<PostgresHistoryStore>(PgTestCluster::instance().connection(database),
                                                      "serwer-A", use);
    }
    // Goes round the store on a connection of its own, for states that the store itself would not
    // make. The path must stay the same as in open().
    void sql(const std::string& text) {
        if (GetParam() == Kind::Postgres) return PgTestCluster::instance().run(text, database);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((folder.path() / "Historia.sqlite").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    ScratchFolder folder{"events_store_test"};
    std::string database;
};

TEST_P(Events, AddedEndedAndReadBackWithEveryFigure) {
    auto store = open();
    HistoryEvents& events = store->events();
    FleetEvent speed = event("WX1", EventKind::Predkosc, t0);
    speed.speedKmh = 96.5;
    speed.limitKmh = 50;
    speed.place = "Klient A – Hurtownia Marki";
    FleetEvent fuel = event("WX1", EventKind::Paliwo, t0 + 2h);
    fuel.detail = "spadek";
    fuel.fuelBefore = 60;
    fuel.fuelAfter = 38.5;
    FleetEvent device = event("WX2", EventKind::Urzadzenie, t0 + 1h);
    // An event may have no position at all; both coordinates must come back empty and not as
    // zeros.
    device.latitude = device.longitude = std::nullopt;
    device.detail = "inne urządzenie";
    device.note = "numer urządzenia 0012A4FF00003B02 zamiast 0012A4FF00003B01";
    std::vector<FleetEvent> batch = {speed, fuel, device};
    // The ids are written into the vector given, so batch afterwards holds the events as stored
    // and can be compared with what is read.
    events.saveEvents(batch);
    for (const FleetEvent& e : batch)
        EXPECT_GT(e.id, 0);
    EXPECT_NE(batch[0].id, batch[1].id);

    // The overspeed ends with its greatest speed; its acknowledgement is no part of a change.
    batch[0].end = t0 + 90s;
    batch[0].speedKmh = 104;
    // Set on purpose to show that it is ignored: an acknowledgement is made by acknowledge()
    // alone, and a later save of the event must not set one.
    batch[0].acknowledged = t0;
    // The event now carries an id, so this save changes the stored row. The count of three below
    // shows that no fourth was added.
    std::vector<FleetEvent> change = {batch[0]};
    events.saveEvents(change);
    EXPECT_EQ(change[0].id, batch[0].id);

    auto reader = open(StoreUse::Read);
    const auto all = reader->events().events(query());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].kind, EventKind::Paliwo); // newest first
    EXPECT_EQ(all[1].kind, EventKind::Urzadzenie);
    // What should be stored: the new end and speed of the changed event, but no acknowledgement.
    FleetEvent expected = batch[0];
    expected.acknowledged.reset();
    EXPECT_EQ(all[2], expected);
    EXPECT_EQ(all[0], batch[1]);
    EXPECT_EQ(all[1], batch[2]);
}

TEST_P(Events, ByRangeVehicleAndServerTheNewestSoMany) {
    auto store = open();
    std::vector<FleetEvent> batch;
    // Odd minutes belong to WX1 and even ones to WX2. Only minute 9 comes from the other server.
    for (int i = 0; i < 10; ++i)
        batch.push_back(event(i % 2 ? "WX1" : "WX2", EventKind::Cisza, t0 + std::chrono::minutes(i),
                              i == 9 ? "serwer-B" : "serwer-A"));
    store->events().saveEvents(batch);
    HistoryEvents& e = store->events();
    // Reduces the events to their minutes after t0, which name each event uniquely and show the
    // order too.
    const auto starts = [](const std::vector<FleetEvent>& v) {
        std::vector<int> minutes;
        for (const FleetEvent& x : v)
            minutes.push_back(int(std::chrono::duration_cast<std::chrono::minutes>(x.start - t0).count()));
        return minutes;
    };
    // The start of the range is included and its end is not: minute 2 is there and minute 5 is
    // missing.
    EXPECT_EQ(starts(e.events(query(t0 + 2min, t0 + 5min))), (std::vector<int>{4, 3, 2}));
    EXPECT_EQ(starts(e.events(query({}, Instant::max(), "WX1"))), (std::vector<int>{9, 7, 5, 3, 1}));
    // The limit counts from the newest after the vehicle is chosen: WX1 has 9, 7, 5, 3 and 1, and
    // the first two are kept.
    EXPECT_EQ(starts(e.events(query({}, Instant::max(), "WX1", {}, 2))), (std::vector<int>{9, 7}));
    // Minute 9 is the newest of all but belongs to serwer-B, so the three start at 8.
    EXPECT_EQ(starts(e.events(query({}, Instant::max(), {}, "serwer-A", 3))), (std::vector<int>{8, 7, 6}));
    EXPECT_TRUE(e.events(query({}, Instant::max(), "WX9")).empty());
    // Ten events less the one of serwer-B; none has been acknowledged.
    EXPECT_EQ(e.unacknowledged("serwer-A"), 9u);
}

TEST_P(Events, OpenOnesAreTheServersOwnNotEnded) {
    auto store = open();
    // Each of the other two fails one condition: WX2 has ended and WX3 is another server's. Only
    // WX1 is left.
    std::vector<FleetEvent> batch = {event("WX1", EventKind::Cisza, t0),
                                     event("WX2", EventKind::Cisza, t0 + 1s),
                                     event("WX3", EventKind::Cisza, t0 + 2s, "serwer-B")};
    batch[1].end = t0 + 1h;
    store->events().saveEvents(batch);
    const auto open_ = store->events().openEvents("serwer-A");
    ASSERT_EQ(open_.size(), 1u);
    EXPECT_EQ(open_[0].vehicle, "WX1");
}

TEST_P(Events, AcknowledgedOnceWithItsNoteAndKeptOverAReopen) {
    // Kept outside the block because the store that gave the id is closed before the reader uses
    // it.
    std::int64_t id = 0;
    {
        auto store = open();
        std::vector<FleetEvent> batch = {event("WX1", EventKind::Cisza, t0),
                                         event("WX2", EventKind::Cisza, t0)};
        store->events().saveEvents(batch);
        id = batch[0].id;
        EXPECT_TRUE(store->events().acknowledge(id, t0 + 5min, "kierowca dzwonił: brak zasięgu"));
        // A second acknowledgement is answered with false and is no error. The reader below finds
        // the first time and note, so nothing was overwritten.
        EXPECT_FALSE(store->events().acknowledge(id, t0 + 9min, "drugi raz"));
        // An id that does not exist throws, which sets it apart from an event already
        // acknowledged. The database holds just two events, so id + 100 is free.
        EXPECT_THROW(store->events().acknowledge(id + 100, t0, ""), HistoryError);
    }
    auto store = open(StoreUse::Read);
    const auto all = store->events().events(query({}, Instant::max(), "WX1"));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].acknowledged, t0 + 5min);
    EXPECT_EQ(all[0].acknowledgedNote, "kierowca dzwonił: brak zasięgu");
    // WX2's event was never acknowledged and is the one still counted.
    EXPECT_EQ(store->events().unacknowledged("serwer-A"), 1u);
    EXPECT_THROW(store->events().acknowledge(id, t0, ""), HistoryError) << "a reader changes nothing";
}

TEST_P(Events, PrunedByStartInSmallSteps) {
    auto store = open();
    std::vector<FleetEvent> batch;
    // One event a day, on days 0 to 6.
    for (int i = 0; i < 7; ++i)
        batch.push_back(event("WX1", EventKind::Cisza, t0 + std::chrono::hours(24 * i)));
    store->events().saveEvents(batch);
    // Five events, days 0 to 4, start before the limit. The first step may delete three and says
    // there is more to do; the second deletes the other two and finishes.
    const PruneStep first = store->events().pruneEvents(t0 + 24h * 5, 3);
    EXPECT_EQ(first.deleted, 3u);
    EXPECT_FALSE(first.finished);
    const PruneStep second = store->events().pruneEvents(t0 + 24h * 5, 3);
    EXPECT_EQ(second.deleted, 2u);
    EXPECT_TRUE(second.finished);
    // Days 5 and 6 remain, so an event that starts exactly at the limit is kept.
    EXPECT_EQ(store->events().events(query()).size(), 2u);
}

// A database whose catalog a program of the version before made (places and the mileage log, no
// events): a reader finds no events and its places; a writer adds the events' table and keeps the
// places.
TEST_P(Events, ComeToACatalogOfTheVersionBefore) {
    {
        // The current program makes the catalog and its place first. The store closes with the
        // block, before the SQL below changes the tables under it.
        auto store = open();
        Place p;
        p.name = "Baza Żerań";
        p.latitude = 52.29;
        p.longitude = 21.03;
        store->catalog().savePlaces({p});
    }
    // Together these two statements turn the catalog back: the table goes and the version drops to
    // 2. With the version left as it was, a writer would see no step to run and the table would
    // stay missing.
    sql("DROP TABLE events");
    sql("UPDATE catalog_schema SET version = 2, compatible = 1");
    {
        // The reader cannot add the table, so it has to answer with no events and a count of 0
        // while the places stay readable.
        auto reader = open(StoreUse::Read);
        EXPECT_EQ(reader->catalog().places().size(), 1u);
        EXPECT_TRUE(reader->events().events(query()).empty());
        EXPECT_EQ(reader->events().unacknowledged("serwer-A"), 0u);
    }
    // Opening for writing runs the missing step, and the save that follows proves that the table
    // is there again.
    auto store = open();
    std::vector<FleetEvent> batch = {event("WX1", EventKind::Cisza, t0)};
    store->events().saveEvents(batch);
    EXPECT_EQ(store->events().events(query()).size(), 1u);
    EXPECT_EQ(store->catalog().places().size(), 1u);
}

// Names the two runs after their stores in the test reports.
INSTANTIATE_TEST_SUITE_P(Stores, Events, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return info.param == Kind::Sqlite ? "Sqlite" : "Postgres"; });

} // namespace events_store_test
} // namespace
