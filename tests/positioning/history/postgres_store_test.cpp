// The PostgreSQL store's own: its connection setting, credentials from the password file, servers
// migrating one database at once, lost connections. Against the real test cluster.
#include "PostgresHistoryStore.h"

#include "history_PgCluster.h"

#include <gtest/gtest.h>

#include <array>
#include <barrier>
#include <thread>

namespace {
namespace postgres_store_test {

using namespace std::chrono_literals;

const Instant t0 = Instant(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1});

HistoryRecord record(Instant received) {
    HistoryRecord r;
    r.vehicle = "WX1";
    r.received = received;
    return r;
}

std::string refusal(const std::string& setting) {
    try {
        CheckConnectionSetting(setting);
    } catch (const HistoryError& e) {
        return e.what();
    }
    return {};
}

TEST(ConnectionSetting, APasswordInItIsRefusedAndNeverRepeated) {
    for (const char* setting :
         {"host=db.example dbname=historia password=s3cr3t", "postgresql://beacon:s3cr3t@db.example/historia",
          "postgresql://db.example/historia?password=s3cr3t", "host=db.example sslpassword=s3cr3t",
          "host=db.example password = 's3cr3t x'", "password=", "host=db.example password='s3cr3t",
          // libpq takes a dbname that reads as a connection string as one: looked into as well.
          "host=db.example dbname='postgresql://beacon:s3cr3t@db.example/historia'",
          "host=db.example dbname='host=db.example password=s3cr3t'",
          "dbname='dbname=\\'postgresql://beacon:s3cr3t@db.example/historia\\''",
          "postgresql://db.example/postgresql%3A%2F%2Fbeacon%3As3cr3t%40db.example%2Fhistoria",
          "postgresql://db.example/historia?dbname=host%3Ddb.example%20sslpassword%3Ds3cr3t",
          // Any key's value that names one, read as a connection string or not.
          "host=db.example user='beacon password=s3cr3t'",
          "host=db.example application_name='PASSWORD =s3cr3t'"}) {
        SCOPED_TRACE(setting);
        const std::string message = refusal(setting);
        ASSERT_FALSE(message.empty());
        EXPECT_EQ(message.find("s3cr3t"), std::string::npos) << message;
        EXPECT_EQ(message.find("db.example"), std::string::npos) << message;
    }
    EXPECT_NE(refusal("postgresql://beacon:s3cr3t@db.example/historia").find("password="), std::string::npos);
    for (const char* setting :
         {"host=db.example dbname=historia", "service=historia",
          "host=/run/postgresql port=5433 user=beacon dbname=historia passfile=/etc/kesta/pgpass",
          "postgresql://beacon@db.example:5433/historia?sslmode=require", "",
          "host=db.example options='-c search_path=historia'", "dbname='host=db.example dbname=historia'",
          "host=db.example dbname='postgresql://beacon@db.example/historia'"}) {
        SCOPED_TRACE(setting);
        EXPECT_EQ(refusal(setting), "");
    }
}

class PostgresStore : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!cluster().available()) GTEST_SKIP() << cluster().skipReason();
        database = cluster().freshDatabase();
    }
    static PgTestCluster& cluster() { return PgTestCluster::instance(); }
    std::string connection(bool tcp = false) const { return cluster().connection(database, tcp); }
    std::string database;
};

TEST_F(PostgresStore, CredentialsComeFromThePasswordFileOnly) {
    const std::string withoutFile =
        "host=127.0.0.1 port=" + connection().substr(connection().find("port=") + 5, 5) +
        " user=kesta dbname=" + database;
    try {
        PostgresHistoryStore store(withoutFile, "serwer", StoreUse::Write);
        FAIL() << "connected without a password";
    } catch (const HistoryError& e) {
        EXPECT_NE(std::string(e.what()).find("nie można połączyć"), std::string::npos) << e.what();
    }
    // The right password in the setting is refused before any connection is tried.
    EXPECT_THROW(PostgresHistoryStore(connection() + " password=whatever", "serwer", StoreUse::Write),
                 HistoryError);
    for (bool tcp : {false, true}) {
        PostgresHistoryStore store(connection(tcp), "serwer", StoreUse::Write);
        store.append({record(t0)}, {1, tcp ? 2u : 1u});
    }
    EXPECT_EQ(cluster().scalar("SELECT count(*) FROM positions", database), "2");
}

TEST_F(PostgresStore, ServersStartingTogetherChangeTheSchemaOnce) {
    constexpr int servers = 8;
    std::barrier start(servers);
    std::vector<std::string> failures(servers);
    std::vector<std::thread> threads;
    for (int i = 0; i < servers; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            try {
                PostgresHistoryStore store(connection(), "serwer-" + std::to_string(i), StoreUse::Write);
                store.append({record(t0 + std::chrono::seconds(i))}, {1, 1});
            } catch (const std::exception& e) {
                failures[static_cast<std::size_t>(i)] = e.what();
            }
        });
    for (auto& t : threads)
        t.join();
    for (const auto& f : failures)
        EXPECT_EQ(f, "");
    EXPECT_EQ(cluster().scalar("SELECT count(*) || '/' || max(version) FROM history_schema", database),
              "1/" + std::to_string(PostgresSchemaSteps().size()));
    EXPECT_EQ(cluster().scalar("SELECT count(*) FROM servers", database), std::to_string(servers));
    EXPECT_EQ(cluster().scalar("SELECT count(*) FROM positions", database), std::to_string(servers));
}

TEST_F(PostgresStore, ASchemaItDoesNotKnowIsRefused) {
    try {
        PostgresHistoryStore reader(connection(), "", StoreUse::Read);
        ADD_FAILURE() << "read a database no server has written";
    } catch (const HistoryError& e) {
        EXPECT_NE(std::string(e.what()).find("wersji 0"), std::string::npos) << e.what();
    }
    { PostgresHistoryStore writer(connection(), "serwer", StoreUse::Write); }
    cluster().run("UPDATE history_schema SET version = 99", database);
    for (StoreUse use : {StoreUse::Write, StoreUse::Read})
        try {
            PostgresHistoryStore store(connection(), "serwer", use);
            ADD_FAILURE() << "opened a schema of version 99";
        } catch (const HistoryError& e) {
            EXPECT_NE(std::string(e.what()).find("99"), std::string::npos) << e.what();
        }
}

TEST_F(PostgresStore, AFailedMigrationStepLeavesTheDatabaseAsItWas) {
    PGconn* raw = PQconnectdb(connection().c_str());
    ASSERT_EQ(PQstatus(raw), CONNECTION_OK);
    const std::array<std::string_view, 2> steps = {"CREATE TABLE a (x integer)",
                                                   "CREATE TABLE b (x integer); SELECT no_such_function()"};
    try {
        MigratePostgres(raw, steps);
        ADD_FAILURE() << "a step that fails went through";
    } catch (const HistoryError& e) {
        EXPECT_NE(std::string(e.what()).find("no_such_function"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find_first_of("\r\n"), std::string::npos) << e.what();
    }
    PQfinish(raw);
    EXPECT_EQ(cluster().scalar(
                  "SELECT count(*) FROM pg_tables WHERE tablename IN ('a', 'b', 'history_schema')", database),
              "0");
}

TEST_F(PostgresStore, AServerThatIsNotThereIsAnErrorNotAHang) {
    const std::string nowhere = "host=127.0.0.1 port=1 dbname=historia connect_timeout=2";
    try {
        PostgresHistoryStore store(nowhere, "serwer", StoreUse::Write);
        FAIL();
    } catch (const HistoryError& e) {
        EXPECT_NE(std::string(e.what()).find("nie można połączyć"), std::string::npos) << e.what();
        // libpq's hint under the error joins it on the one line err.txt gives an entry.
        EXPECT_NE(std::string(e.what()).find("; Is the server running"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find_first_of("\r\n"), std::string::npos) << e.what();
    }
}

// Points come back in the order of receipt whatever plan the server picks: here a sequential scan,
// which returns rows as they lie, with a late batch (received earlier, stored later) after the rest.
TEST_F(PostgresStore, ARouteIsInTheOrderOfReceiptWithoutItsIndex) {
    { PostgresHistoryStore schema(connection(), "serwer", StoreUse::Write); }
    for (const char* plan : {"enable_indexscan", "enable_bitmapscan", "enable_indexonlyscan"})
        cluster().run("ALTER DATABASE " + database + " SET " + plan + " = off");
    PostgresHistoryStore store(connection(), "serwer", StoreUse::Write);
    store.append({record(t0 + 2min), record(t0 + 3min)}, {1, 1});
    store.append({record(t0), record(t0 + 1min)}, {1, 2});
    const auto points = store.route("WX1", t0, t0 + 1h);
    ASSERT_EQ(points.size(), 4u);
    for (std::size_t i = 0; i < points.size(); ++i)
        EXPECT_EQ(points[i].received, t0 + std::chrono::minutes(i)) << i;
}

TEST_F(PostgresStore, ALostConnectionFailsTheBatchAndANewOneGoesOn) {
    PostgresHistoryStore store(connection(), "serwer", StoreUse::Write);
    store.append({record(t0)}, {1, 1});
    cluster().run(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'Beaconhall' "
        "AND datname = '" +
        database + "'");
    EXPECT_THROW(store.append({record(t0 + 1s)}, {1, 2}), HistoryError);
    PostgresHistoryStore again(connection(), "serwer", StoreUse::Write);
    EXPECT_TRUE(again.holdsBatch({1, 1}));
    EXPECT_FALSE(again.holdsBatch({1, 2}));
    again.append({record(t0 + 1s)}, {1, 2});
    EXPECT_EQ(again.route("WX1", t0, t0 + 1min).size(), 2u);
}

} // namespace postgres_store_test
} // namespace
