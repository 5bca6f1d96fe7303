// The embedded store's own: its file, its schema steps, a full disk.
#include "SqliteHistoryStore.h"

#include "FileSizeLimit.h"
#include "ScratchFolder.h"
#include "history_RawDb.h"
#include "history_WatchedVfs.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace {
namespace sqlite_store_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const Instant t0 = Instant(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1});

HistoryRecord record(Instant received) {
    HistoryRecord r;
    r.vehicle = "WX1";
    r.received = received;
    r.latitude = 52.2;
    r.longitude = 19.2;
    r.fuel = std::string(200, 'x');
    return r;
}

class SqliteStore : public ::testing::Test {
  protected:
    fs::path file() const { return folder.path() / "Historia.sqlite"; }
    ScratchFolder folder{"sqlite_store_test"};
};

TEST_F(SqliteStore, IsCreatedOnFirstUseInWriteAheadLogMode) {
    ASSERT_FALSE(fs::exists(file()));
    SqliteHistoryStore store(file(), "serwer", StoreUse::Write);
    store.append({record(t0)}, {1, 1});
    ASSERT_TRUE(fs::exists(file()));
    const RawDb raw(file());
    EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(raw.text("PRAGMA user_version"), std::to_string(SqliteSchemaSteps().size()));
    EXPECT_EQ(raw.text("SELECT count(*) FROM positions"), "1");
    EXPECT_EQ(raw.text("SELECT name FROM servers"), "serwer");
}

// The history's writer and the events each open the file at start: on a new file they meet while
// one of them turns on the write-ahead log, and neither may fail for it.
TEST_F(SqliteStore, WritersOpeningANewFileTogetherBothOpenIt) {
    for (int round = 0; round < 40; ++round) {
        const fs::path f = folder.path() / ("Historia" + std::to_string(round) + ".sqlite");
        std::array<std::string, 4> failures;
        std::vector<std::thread> writers;
        for (std::size_t i = 0; i < failures.size(); ++i)
            writers.emplace_back([&, i] {
                try {
                    SqliteHistoryStore store(f, "serwer" + std::to_string(i), StoreUse::Write);
                } catch (const std::exception& e) {
                    failures[i] = e.what();
                }
            });
        for (std::thread& t : writers)
            t.join();
        for (const std::string& failure : failures)
            ASSERT_EQ(failure, "") << "round " << round;
        EXPECT_EQ(RawDb(f).text("PRAGMA journal_mode"), "wal");
    }
}

TEST_F(SqliteStore, AReaderNeverCreatesTheFileNorChangesItsSchema) {
    try {
        SqliteHistoryStore store(file(), "", StoreUse::Read);
        FAIL() << "opened a file that is not there";
    } catch (const HistoryError& e) {
        EXPECT_NE(std::string(e.what()).find(file().string()), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(file()));

    {
        const RawDb raw(file());
        ASSERT_TRUE(raw.exec("CREATE TABLE other (x)"));
    }
    EXPECT_THROW(SqliteHistoryStore(file(), "", StoreUse::Read), HistoryError);
    EXPECT_EQ(RawDb(file()).text("PRAGMA user_version"), "0") << "left as it was";
}

TEST_F(SqliteStore, ASchemaNewerThanTheProgramIsRefused) {
    {
        const RawDb raw(file());
        ASSERT_TRUE(raw.exec("PRAGMA user_version = 99"));
    }
    for (StoreUse use : {StoreUse::Write, StoreUse::Read}) {
        try {
            SqliteHistoryStore store(file(), "serwer", use);
            ADD_FAILURE() << "opened a schema of version 99";
        } catch (const HistoryError& e) {
            EXPECT_NE(std::string(e.what()).find("99"), std::string::npos) << e.what();
        }
    }
    const RawDb raw(file());
    EXPECT_EQ(raw.text("PRAGMA user_version"), "99");
    EXPECT_EQ(raw.text("SELECT count(*) FROM sqlite_master"), "0");
}

// The step mechanism with steps of the test's own: a later program version adds steps, and a
// database runs only those it has not had, all of them or none.
TEST_F(SqliteStore, MigrationRunsOnlyTheMissingStepsAllOrNone) {
    const RawDb raw(file());
    const std::array<std::string_view, 3> steps = {
        "CREATE TABLE a (x)",
        "CREATE TABLE b (x); INSERT INTO a VALUES (1)",
        "CREATE TABLE c (x); INSERT INTO nosuch VALUES (1)",
    };
    MigrateSqlite(raw.get(), std::span(steps).first(1));
    EXPECT_EQ(SqliteSchemaVersion(raw.get()), 1);
    MigrateSqlite(raw.get(), std::span(steps).first(2)); // step 1 again would fail: a exists
    EXPECT_EQ(SqliteSchemaVersion(raw.get()), 2);
    EXPECT_EQ(raw.text("SELECT count(*) FROM a"), "1");
    MigrateSqlite(raw.get(), std::span(steps).first(2));
    EXPECT_EQ(raw.text("SELECT count(*) FROM a"), "1") << "nothing run twice";

    EXPECT_THROW(MigrateSqlite(raw.get(), steps), HistoryError);
    EXPECT_EQ(SqliteSchemaVersion(raw.get()), 2);
    EXPECT_EQ(raw.text("SELECT count(*) FROM sqlite_master WHERE name = 'c'"), "0")
        << "the failed step undone";
}

// A write-ahead log at the place of a missing database (the file deleted while another program had
// it open) belongs to no database that could be made there: it is set aside, never replayed into
// the new file.
TEST_F(SqliteStore, ALogWithoutItsDatabaseIsSetAsideNotPairedWithANewFile) {
    const RawDb other(file());
    ASSERT_TRUE(other.exec("PRAGMA journal_mode = WAL"));
    ASSERT_TRUE(other.exec("CREATE TABLE inna (x); INSERT INTO inna VALUES (1)"));
    fs::remove(file());
    ASSERT_TRUE(fs::exists(file().string() + "-wal"));
    {
        SqliteHistoryStore store(file(), "serwer", StoreUse::Write);
        store.append({record(t0)}, {1, 1});
        EXPECT_EQ(store.route("WX1", t0, t0 + 1s).size(), 1u);
    }
    const RawDb fresh(file());
    EXPECT_EQ(fresh.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(fresh.text("SELECT count(*) FROM sqlite_master WHERE name = 'inna'"), "0");
    EXPECT_EQ(fresh.text("SELECT count(*) FROM positions"), "1");
    std::vector<std::string> setAside;
    for (const std::string& name : FolderEntries(folder.path()))
        if (name.ends_with(".bad")) setAside.push_back(name.substr(0, name.find('.', 10)));
    EXPECT_EQ(setAside, (std::vector<std::string>{"Historia.sqlite-shm", "Historia.sqlite-wal"}));
}

// A batch counts as kept once its commit is on disk: the write-ahead log is synced before append
// returns.
TEST_F(SqliteStore, ACommitIsSyncedBeforeAppendReturns) {
    const WatchedVfs vfs;
    SqliteHistoryStore store(file(), "serwer", StoreUse::Write);
    for (std::uint64_t batch = 1; batch <= 3; ++batch) {
        const int before = vfs.walSyncs();
        store.append({record(t0 + std::chrono::seconds(batch))}, {1, batch});
        EXPECT_GE(vfs.walSyncs() - before, 1) << batch;
    }
}

// A disk that fills up in the middle of a batch: the batch is refused whole, and once there is
// room again the same store writes on.
TEST_F(SqliteStore, AFullDiskRefusesTheWholeBatchAndTheStoreGoesOn) {
    SqliteHistoryStore store(file(), "serwer", StoreUse::Write);
    store.append({record(t0)}, {1, 1});
    std::vector<HistoryRecord> big;
    for (int i = 1; i <= 3000; ++i)
        big.push_back(record(t0 + std::chrono::seconds(i)));
    {
        const FileSizeLimit limit(256 * 1024);
        ASSERT_TRUE(limit.set());
        EXPECT_THROW(store.append(big, {1, 2}), HistoryError);
    }
    EXPECT_EQ(store.route("WX1", t0, t0 + 24h).size(), 1u);
    EXPECT_FALSE(store.holdsBatch({1, 2}));
    store.append(big, {1, 2});
    EXPECT_EQ(store.route("WX1", t0, t0 + 24h).size(), 3001u);
}

} // namespace sqlite_store_test
} // namespace
