// The writer thread against real stores: batches, a store that is away or full, the memory bound,
// a lost commit answer, retention and the end of the run.
#include "HistoryWriter.h"
#include "PostgresHistoryStore.h"
#include "SqliteHistoryStore.h"

#include "FileSizeLimit.h"
#include "ScratchFolder.h"
#include "history_PgCluster.h"
#include "history_RawDb.h"
#include "history_WatchedVfs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <functional>
#include <mutex>
#include <thread>

namespace {
namespace history_writer_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = HistoryNotice::Kind;

const Instant t0 = Instant(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1});

HistoryRecord record(int i, const std::string& vehicle = "WX1") {
    HistoryRecord r;
    r.vehicle = vehicle;
    r.received = t0 + std::chrono::seconds(i);
    r.speedKmh = i % 100;
    r.fuel = "Sonda-" + std::to_string(i) + " %";
    return r;
}

// Waits, at most ten seconds, for what the writer's thread is to bring about.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

class Notices {
  public:
    void add(const HistoryNotice& n) {
        std::lock_guard lock(m_mutex);
        m_notices.push_back(n);
    }
    std::vector<Kind> kinds() const {
        std::lock_guard lock(m_mutex);
        std::vector<Kind> k;
        for (const auto& n : m_notices)
            k.push_back(n.kind);
        return k;
    }
    std::string last() const {
        std::lock_guard lock(m_mutex);
        return m_notices.empty() ? "" : m_notices.back().text;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_notices.clear();
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<HistoryNotice> m_notices;
};

class Writer : public ::testing::Test {
  protected:
    fs::path file() const { return folder.path() / "dane" / "Historia.sqlite"; }
    HistoryWriter::OpenStore sqlite() const {
        return [f = file()] { return std::make_unique<SqliteHistoryStore>(f, "serwer", StoreUse::Write); };
    }
    std::vector<HistoryPoint> stored(const std::string& vehicle = "WX1") const {
        return SqliteHistoryStore(file(), "", StoreUse::Read)
            .route(vehicle, t0 - 24h * 1000, t0 + 24h * 1000);
    }
    std::unique_ptr<HistoryWriter> start(HistoryWriter::OpenStore open,
                                         HistoryWriter::Options options = quick()) {
        return std::make_unique<HistoryWriter>(
            std::move(open), options,
            HistoryWriter::Listeners{[this](const HistoryNotice& n) { notices.add(n); }, {}},
            [] { return t0; });
    }
    static HistoryWriter::Options quick() {
        HistoryWriter::Options o;
        o.firstRetry = 20ms;
        o.lastRetry = 80ms;
        o.retentionDays = 0;
        return o;
    }
    static void expectInOrderOnce(const std::vector<HistoryPoint>& points, int count) {
        ASSERT_EQ(points.size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(static_cast<const HistoryRecord&>(points[static_cast<std::size_t>(i)]), record(i + 1))
                << i;
    }

    ScratchFolder folder{"history_writer_test"};
    Notices notices;
};

TEST_F(Writer, WritesEveryRecordOnceInOrderAndInBatches) {
    fs::create_directory(folder.path() / "dane");
    auto writer = start(sqlite());
    for (int i = 1; i <= 3000; ++i)
        ASSERT_EQ(writer->add(record(i)), static_cast<std::uint64_t>(i));
    EXPECT_TRUE(writer->waitHeld(3000, 10s));
    EXPECT_EQ(writer->heldThrough(), 3000u);
    const auto stats = writer->stats();
    EXPECT_LT(stats.batches, 3000u) << "records that queue meanwhile share a commit";
    EXPECT_EQ(stats.queuedBytes, 0u);
    writer.reset();
    expectInOrderOnce(stored(), 3000);
    EXPECT_TRUE(notices.kinds().empty());
}

// The data folder is away (a disk not mounted): positions queue, the failure is told once however
// often the writer tries again, and the history catches up once the folder is there.
TEST_F(Writer, AStoreThatIsAwayIsWaitedForAndCaughtUpWith) {
    auto writer = start(sqlite());
    for (int i = 1; i <= 100; ++i)
        writer->add(record(i));
    ASSERT_TRUE(eventually([&] { return !writer->storeWorking(); }));
    EXPECT_FALSE(writer->waitHeld(1, 10s)) << "a waiter is let go at once while the store is away";
    std::this_thread::sleep_for(300ms); // several tries
    EXPECT_EQ(notices.kinds(), std::vector<Kind>{Kind::Failed});
    EXPECT_NE(writer->stats().lastError.find(file().string()), std::string::npos)
        << writer->stats().lastError;
    for (int i = 101; i <= 150; ++i)
        writer->add(record(i));
    fs::create_directory(folder.path() / "dane");
    EXPECT_TRUE(eventually([&] { return writer->heldThrough() == 150; }));
    EXPECT_TRUE(writer->storeWorking());
    ASSERT_TRUE(eventually([&] { return notices.kinds().size() == 2; }));
    EXPECT_EQ(notices.kinds(), (std::vector<Kind>{Kind::Failed, Kind::CaughtUp}));
    EXPECT_NE(notices.last().find("pominięto 0"), std::string::npos) << notices.last();
    writer.reset();
    expectInOrderOnce(stored(), 150);
}

// However long the store stays away, it is tried again at least every lastRetry: the pause grows from
// firstRetry and stops there.
TEST_F(Writer, AStoreAwayIsTriedAgainAtLeastEveryLastRetry) {
    std::atomic<int> tries{0};
    auto writer = start([&]() -> std::unique_ptr<HistoryStore> {
        ++tries;
        throw HistoryError("baza historii niedostępna");
    });
    writer->add(record(1));
    // 20 + 40 + 11 x 80 ms with the pause bounded; doubling on it would take minutes.
    EXPECT_TRUE(eventually([&] { return tries.load() >= 14; })) << tries.load();
}

TEST_F(Writer, PastTheMemoryBoundRecordsAreDroppedCountedAndToldOnce) {
    HistoryWriter::Options options = quick();
    options.memoryBound = record(1).footprint() * 10 + 5;
    auto writer = start(sqlite(), options);
    std::vector<std::uint64_t> tickets;
    for (int i = 1; i <= 30; ++i)
        tickets.push_back(writer->add(record(i)));
    EXPECT_EQ(std::count(tickets.begin(), tickets.end(), 0u), 20);
    EXPECT_EQ(tickets[9], 10u);
    EXPECT_EQ(writer->stats().dropped, 20u);
    ASSERT_TRUE(eventually([&] { return notices.kinds().size() == 2; }));
    std::this_thread::sleep_for(200ms);
    auto kinds = notices.kinds();
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Failed, Kind::Dropping}));
    fs::create_directory(folder.path() / "dane");
    EXPECT_TRUE(eventually([&] { return writer->heldThrough() == 10; }));
    ASSERT_TRUE(eventually([&] { return notices.kinds().size() == 3; }));
    EXPECT_EQ(notices.kinds().back(), Kind::CaughtUp);
    EXPECT_NE(notices.last().find("pominięto 20"), std::string::npos) << notices.last();
    // Room again: records are kept again.
    EXPECT_EQ(writer->add(record(31)), 11u);
    EXPECT_TRUE(writer->waitHeld(11, 10s));
    writer.reset();
    const auto points = stored();
    ASSERT_EQ(points.size(), 11u);
    EXPECT_EQ(points[9].received, record(10).received);
    EXPECT_EQ(points[10].received, record(31).received);
}

// The disk fills up while the server runs: the writer waits in memory, and once there is room it
// writes every record exactly once.
TEST_F(Writer, AFullDiskIsWaitedOutWithoutARecordLostOrWrittenTwice) {
    fs::create_directory(folder.path() / "dane");
    auto writer = start(sqlite());
    writer->add(record(1));
    ASSERT_TRUE(writer->waitHeld(1, 10s));
    {
        const FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.set());
        for (int i = 2; i <= 2000; ++i) // about 100 bytes each: far past the limit however batched
            writer->add(record(i));
        ASSERT_TRUE(eventually([&] { return !writer->storeWorking(); }));
        std::this_thread::sleep_for(200ms);
        EXPECT_LT(writer->heldThrough(), 2000u);
    }
    EXPECT_TRUE(eventually([&] { return writer->heldThrough() == 2000; }));
    writer.reset();
    expectInOrderOnce(stored(), 2000);
    EXPECT_EQ(notices.kinds(), (std::vector<Kind>{Kind::Failed, Kind::CaughtUp}));
}

// The one way to lose the answer to a commit that went through on this machine: the store commits
// through the real SQLite store and then fails as a connection lost at that moment would.
class AnswerLostAfterCommit final : public HistoryStore {
  public:
    explicit AnswerLostAfterCommit(std::unique_ptr<HistoryStore> real) : m_real(std::move(real)) {}
    void append(const std::vector<HistoryRecord>& batch, BatchToken token) override {
        m_real->append(batch, token);
        throw HistoryError("połączenie zerwane przy zatwierdzaniu");
    }
    bool holdsBatch(BatchToken token) override { return m_real->holdsBatch(token); }
    std::vector<HistoryPoint> route(std::string_view v, Instant from, Instant to) override {
        return m_real->route(v, from, to);
    }
    std::vector<std::string> vehicles() override { return m_real->vehicles(); }
    PruneStep pruneStep(Instant before, std::size_t limit) override {
        return m_real->pruneStep(before, limit);
    }
    std::string describe() const override { return m_real->describe(); }

  private:
    std::unique_ptr<HistoryStore> m_real;
};

TEST_F(Writer, ABatchWhoseCommitAnswerWasLostIsNotWrittenAgain) {
    fs::create_directory(folder.path() / "dane");
    int opened = 0;
    auto writer = start([&, open = sqlite()]() -> std::unique_ptr<HistoryStore> {
        if (opened++ == 0) return std::make_unique<AnswerLostAfterCommit>(open());
        return open();
    });
    for (int i = 1; i <= 5; ++i)
        writer->add(record(i));
    EXPECT_TRUE(eventually([&] { return writer->heldThrough() == 5; }));
    writer->add(record(6));
    EXPECT_TRUE(writer->waitHeld(6, 10s));
    writer.reset();
    expectInOrderOnce(stored(), 6);
}

// The file deleted or replaced under the running writer (an administrator starting afresh, or
// putting another history in its place): the writer says so once, leaves the old file and its log,
// and every record kept after the change is in the file at the place, which is sound.
TEST_F(Writer, AFileDeletedOrReplacedUnderTheWriterIsLeftForTheOneAtItsPlace) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> change;
        bool another; // the file at the place holds another history's record
    };
    const Case cases[] = {
        {"deleted", [](const fs::path& f) { fs::remove(f); }, false},
        {"deleted with its log",
         [](const fs::path& f) {
             for (const char* suffix : {"", "-wal", "-shm"})
                 fs::remove(f.string() + suffix);
         },
         false},
        {"replaced by another history",
         [](const fs::path& f) {
             const fs::path other = f.parent_path() / "inna.sqlite";
             SqliteHistoryStore(other, "inny", StoreUse::Write).append({record(0, "INNY")}, {1, 1});
             fs::rename(other, f);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notices.clear();
        fs::remove_all(folder.path() / "dane");
        fs::create_directory(folder.path() / "dane");
        auto writer = start(sqlite());
        for (int i = 1; i <= 10; ++i)
            writer->add(record(i));
        ASSERT_TRUE(writer->waitHeld(10, 10s));
        c.change(file());
        for (int i = 11; i <= 20; ++i) {
            writer->add(record(i));
            ASSERT_TRUE(writer->waitHeld(std::uint64_t(i), 10s)) << i;
        }
        writer.reset();
        const auto points = stored();
        ASSERT_EQ(points.size(), 10u);
        for (std::size_t i = 0; i < points.size(); ++i)
            EXPECT_EQ(static_cast<const HistoryRecord&>(points[i]), record(int(i) + 11)) << i;
        EXPECT_EQ(stored("INNY").size(), c.another ? 1u : 0u);
        EXPECT_EQ(RawDb(file()).text("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(notices.kinds(), std::vector<Kind>{Kind::Displaced});
        EXPECT_NE(notices.last().find(file().string()), std::string::npos) << notices.last();
    }
}

// The file replaced while a commit is under way: the batch went into the file that left, so it is
// written again into the one at the place.
TEST_F(Writer, ABatchCommittedWhileItsFileIsReplacedIsWrittenAgain) {
    fs::create_directory(folder.path() / "dane");
    WatchedVfs vfs;
    auto writer = start(sqlite());
    writer->add(record(1));
    ASSERT_TRUE(writer->waitHeld(1, 10s));
    const fs::path copy = folder.path() / "dane" / "kopia.sqlite";
    ASSERT_TRUE(RawDb(file()).exec("VACUUM INTO '" + copy.string() + "'"));
    std::atomic<bool> armed{true};
    vfs.beforeWalSync = [&](const char*) {
        if (armed.exchange(false)) fs::rename(copy, file());
    };
    for (int i = 2; i <= 5; ++i)
        writer->add(record(i));
    ASSERT_TRUE(writer->waitHeld(5, 10s));
    writer.reset();
    EXPECT_FALSE(armed.load());
    expectInOrderOnce(stored(), 5);
    EXPECT_EQ(RawDb(file()).text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(notices.kinds(), std::vector<Kind>{Kind::Displaced});
    // The old file's log, left at the place, is set aside rather than paired with the copy.
    std::vector<std::string> setAside;
    for (const std::string& name : FolderEntries(folder.path() / "dane"))
        if (name.ends_with(".bad")) setAside.push_back(name.substr(0, name.find('.', 10)));
    EXPECT_EQ(setAside, (std::vector<std::string>{"Historia.sqlite-shm", "Historia.sqlite-wal"}));
}

// A store whose append waits at a gate the test opens: a writer stuck in its database.
class GatedStore final : public HistoryStore {
  public:
    GatedStore(std::unique_ptr<HistoryStore> real, std::shared_future<void> gate)
        : m_real(std::move(real)), m_gate(std::move(gate)) {}
    void append(const std::vector<HistoryRecord>& batch, BatchToken token) override {
        m_gate.wait();
        m_real->append(batch, token);
    }
    bool holdsBatch(BatchToken token) override { return m_real->holdsBatch(token); }
    std::vector<HistoryPoint> route(std::string_view v, Instant from, Instant to) override {
        return m_real->route(v, from, to);
    }
    std::vector<std::string> vehicles() override { return m_real->vehicles(); }
    PruneStep pruneStep(Instant before, std::size_t limit) override { return m_real->pruneStep(before, limit); }
    std::string describe() const override { return m_real->describe(); }

  private:
    std::unique_ptr<HistoryStore> m_real;
    std::shared_future<void> m_gate;
};

// The watchdog's question: a writer that waits for work, or for a store that is away, answers at
// once; one stuck in its store answers only once the store lets it go.
TEST_F(Writer, ASignOfLifeComesFromAWaitingWriterNeverFromAStuckOne) {
    std::promise<void> open;
    auto writer = start([&, gate = open.get_future().share(), real = sqlite()]() -> std::unique_ptr<HistoryStore> {
        return std::make_unique<GatedStore>(real(), gate);
    });
    std::atomic<int> answers{0};
    const auto ask = [&] { writer->signOfLife([&] { ++answers; }); };

    ask(); // the data folder is not there: the writer waits to try again
    EXPECT_TRUE(eventually([&] { return answers == 1; }));
    fs::create_directory(folder.path() / "dane");
    writer->add(record(1)); // the store opens and the append waits at the gate
    std::this_thread::sleep_for(300ms);
    ask();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(answers.load(), 1) << "a writer stuck in its store gives no sign of life";
    open.set_value();
    EXPECT_TRUE(eventually([&] { return answers == 2; }));
    EXPECT_TRUE(writer->waitHeld(1, 10s));
    ask(); // idle, waiting for records
    EXPECT_TRUE(eventually([&] { return answers == 3; }));
}

TEST_F(Writer, RecordsPastTheRetentionArePrunedInSmallSteps) {
    fs::create_directory(folder.path() / "dane");
    {
        SqliteHistoryStore store(file(), "serwer", StoreUse::Write);
        std::vector<HistoryRecord> old;
        for (const char* v : {"A", "B", "C"})
            for (int day : {500, 450, 401, 399, 10, 0}) {
                HistoryRecord r = record(0, v);
                r.received = t0 - 24h * day;
                old.push_back(r);
            }
        store.append(old, {1, 1});
    }
    HistoryWriter::Options options = quick();
    options.retentionDays = 400;
    options.pruneStep = 2;
    auto writer = start(sqlite(), options);
    ASSERT_TRUE(eventually([&] { return writer->stats().prunePasses >= 1; }));
    const auto stats = writer->stats();
    EXPECT_EQ(stats.pruned, 9u);
    EXPECT_GE(stats.pruneSteps, 5u);
    writer.reset();
    for (const char* v : {"A", "B", "C"}) {
        const auto left = stored(v);
        ASSERT_EQ(left.size(), 3u) << v;
        EXPECT_EQ(left[0].received, t0 - 24h * 399);
    }
}

TEST_F(Writer, RecordsStillQueuedAtTheEndAreWritten) {
    fs::create_directory(folder.path() / "dane");
    auto writer = start(sqlite());
    for (int i = 1; i <= 500; ++i)
        writer->add(record(i));
    writer.reset();
    expectInOrderOnce(stored(), 500);
}

class PostgresWriter : public Writer {
  protected:
    void SetUp() override {
        if (!cluster().available()) GTEST_SKIP() << cluster().skipReason();
    }
    static PgTestCluster& cluster() { return PgTestCluster::instance(); }
    HistoryWriter::OpenStore postgres(const std::string& database) const {
        return [c = cluster().connection(database)] {
            return std::make_unique<PostgresHistoryStore>(c, "serwer", StoreUse::Write);
        };
    }
    static std::vector<HistoryPoint> storedIn(const std::string& database) {
        return PostgresHistoryStore(cluster().connection(database), "", StoreUse::Read)
            .route("WX1", t0 - 24h, t0 + 24h);
    }
};

TEST_F(PostgresWriter, ALostConnectionIsMadeAgainAndNothingIsWrittenTwice) {
    const std::string database = cluster().freshDatabase();
    auto writer = start(postgres(database));
    for (int i = 1; i <= 10; ++i)
        writer->add(record(i));
    ASSERT_TRUE(writer->waitHeld(10, 10s));
    cluster().run(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'Beaconhall' "
        "AND datname = '" +
        database + "'");
    for (int i = 11; i <= 20; ++i)
        writer->add(record(i));
    EXPECT_TRUE(eventually([&] { return writer->heldThrough() == 20; }));
    writer.reset();
    expectInOrderOnce(storedIn(database), 20);
}

TEST_F(PostgresWriter, ADatabaseThatIsNotThereYetIsCaughtUpWith) {
    const std::string database = cluster().freshDatabase();
    cluster().run("DROP DATABASE " + database);
    auto writer = start(postgres(database));
    for (int i = 1; i <= 10; ++i)
        writer->add(record(i));
    ASSERT_TRUE(eventually([&] { return !writer->storeWorking(); }));
    cluster().run("CREATE DATABASE " + database);
    EXPECT_TRUE(eventually([&] { return writer->heldThrough() == 10; }));
    writer.reset();
    expectInOrderOnce(storedIn(database), 10);
    EXPECT_EQ(notices.kinds(), (std::vector<Kind>{Kind::Failed, Kind::CaughtUp}));
}

} // namespace history_writer_test
} // namespace
