// The office's places, drivers and vehicles in both stores, against a real SQLite file and a real
// PostgreSQL server; and a server of the version before, which knows only the positions, working on
// the same database.
#include "PostgresCatalog.h"
#include "PostgresHistoryStore.h"
#include "SqliteCatalog.h"
#include "SqliteHistoryStore.h"

#include "ScratchFolder.h"
#include "history_PgCluster.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <array>
#include <barrier>
#include <cmath>
#include <functional>
#include <thread>

namespace {
namespace catalog_store_test {

using namespace std::chrono_literals;

// The parameter that runs each Catalog test twice. The fixture's helpers branch on it wherever the
// two databases need different handling.
enum class Kind { Sqlite, Postgres };

// The id keeps its default, so savePlaces goes by the name: an unknown name is added and a known
// one is changed in place. To change a place by its id, a test starts from one that places()
// returned.
Place place(const std::string& name, double lat, double lon, double radius) {
    Place p;
    p.name = name;
    p.latitude = lat;
    p.longitude = lon;
    p.radiusM = radius;
    return p;
}

// Sets just the vehicle, the time of receipt and a position. That is enough for append() to store
// the record and for route() to find it.
HistoryRecord record(Instant received) {
    HistoryRecord r;
    r.vehicle = "WX1";
    r.received = received;
    r.latitude = 52.1;
    r.longitude = 21.0;
    return r;
}

// 07:00 UTC on 1 March 2026. The other times of these tests are offsets from it, so ranges can be
// checked by hand.
const Instant t0 = Instant(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 7h);

// Every test works on a database of its own: the scratch folder and, for PostgreSQL, a new
// database. Stores opened within one test share that database, which is how a second store proves
// that something was really written and not just held by the first.
class Catalog : public ::testing::TestWithParam<Kind> {
  protected:
    // A skip in SetUp keeps the test's body from running, so without a PostgreSQL server the
    // SQLite half still runs. The database name is set for PostgreSQL alone and stays empty for
    // SQLite, where file() takes its place.
    void SetUp() override {
        if (GetParam() == Kind::Postgres) {
            if (!PgTestCluster::instance().available())
                GTEST_SKIP() << PgTestCluster::instance().skipReason();
            database = PgTestCluster::instance().freshDatabase();
        }
    }

    // Each call makes a new store over the same database, under the same server name. Opening for
    // writing also brings the catalog's tables up to date, so a test that needs an older or a
    // missing catalog has to prepare it before its first writing open().
    std::unique_ptr<HistoryStore> open(StoreUse use = StoreUse::Write) {
        if (GetParam() == Kind::Sqlite) return std::make_unique<SqliteHistoryStore>(file(), "serwer-A", use);
        return std::make_unique<PostgresHistoryStore>(PgTestCluster::instance().connection(database),
                                                      "serwer-A", use);
    }
    // The one path for both the store and the raw sqlite3 connections below, so what is prepared
    // behind the store's back is what the store opens.
    std::filesystem::path file() const { return folder.path() / "Historia.sqlite"; }

    // The database as a server of the version before leaves it: the positions' schema alone, which
    // that version makes and checks at every start.
    void startAsThePreviousVersion() {
        if (GetParam() == Kind::Sqlite) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
            // Only the positions' steps run here, none of the catalog's. A test may call this
            // again once the catalog exists, and then it has to find nothing left to do.
            MigrateSqlite(db, SqliteSchemaSteps());
            // The schema's version is the number of its steps. On the second call this also shows
            // that making the catalog did not move the positions' version.
            EXPECT_EQ(SqliteSchemaVersion(db), int(SqliteSchemaSteps().size()));
            sqlite3_close(db);
        } else {
            // The connection is opened and finished here, so the stores opened afterwards find the
            // schema already in place and no other session on the database.
            PGconn* conn = PQconnectdb(PgTestCluster::instance().connection(database).c_str());
            ASSERT_EQ(PQstatus(conn), CONNECTION_OK);
            MigratePostgres(conn, PostgresSchemaSteps());
            PQfinish(conn);
        }
    }
    // What the database holds as the catalog's version and the oldest one it works with.
    void setCatalogVersion(int version, int compatible) {
        // There is no WHERE, since catalog_schema holds a single row; the last test of this file
        // checks that count for PostgreSQL.
        const std::string sql = "UPDATE catalog_schema SET version = " + std::to_string(version) +
                                ", compatible = " + std::to_string(compatible);
        if (GetParam() == Kind::Postgres) return PgTestCluster::instance().run(sql, database);
        sqlite3* db = nullptr;
        // A failed ASSERT leaves this helper alone and not the test that called it; the failure is
        // recorded and the test goes on.
        ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    // A member of the fixture, so it outlives the stores, which are locals of a test's body and
    // close before the folder goes.
    ScratchFolder folder{"catalog_store_test"};
    std::string database;
};

TEST_P(Catalog, PlacesAreAddedChangedImportedByNameAndRemoved) {
    auto store = open();
    HistoryCatalog& c = store->catalog();
    EXPECT_TRUE(c.places().empty());
    // The ids come back in the order the places were given, while places() lists by name. So
    // ids[0] belongs to the Łódź store, which places() returns second.
    const auto ids =
        c.savePlaces({place("Magazyn Łódź", 51.7592, 19.456, 300), place("Klient A", 52.1, 21.0, 50)});
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
    auto places = c.places();
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0].name, "Klient A") << "by name";
    EXPECT_EQ(places[0].id, ids[1]);
    // Compares the whole place with its id, so a figure rounded on its way through the database
    // would show.
    EXPECT_EQ(places[1], (Place{ids[0], "Magazyn Łódź", 51.7592, 19.456, 300}));

    // Changed by its id: renamed and moved.
    Place moved = places[0];
    // The copy keeps the id it was read with, and that makes the save below a change. The
    // longitude is left alone, and 5000 m is the largest radius accepted: the next test has 5000.1
    // refused.
    moved.name = "Klient A (nowy adres)";
    moved.latitude = 52.2;
    moved.radiusM = 5000;
    EXPECT_EQ(c.savePlaces({moved}), std::vector<std::int64_t>{moved.id});
    // An import names places only: a known name is changed in place, a new one added.
    const auto imported =
        c.savePlaces({place("Magazyn Łódź", 51.76, 19.46, 400), place("Klient B", 50.0, 20.0, 100)});
    // The import carried no id, yet the known name gives back its first one, so whatever refers to
    // the place by id still holds after an import.
    EXPECT_EQ(imported[0], ids[0]);
    places = c.places();
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[0], moved);
    EXPECT_EQ(places[1].name, "Klient B");
    EXPECT_EQ(places[2], (Place{ids[0], "Magazyn Łódź", 51.76, 19.46, 400}));

    c.removePlace(ids[0]);
    EXPECT_EQ(c.places().size(), 2u);
    // A copy read before the removal, still carrying the removed id. Saving it must throw; adding
    // it anew would bring back a place that someone else has just deleted.
    Place gone = places[2];
    EXPECT_THROW(c.savePlaces({gone}), HistoryError) << "a place removed meanwhile";
    EXPECT_EQ(open(StoreUse::Read)->catalog().places().size(), 2u) << "kept and seen by a reader";
}

TEST_P(Catalog, WhatIsRefusedLeavesEveryPlaceAsItWas) {
    auto store = open();
    HistoryCatalog& c = store->catalog();
    c.savePlaces({place("Baza", 52.0, 21.0, 200), place("Klient", 52.1, 21.1, 200)});
    // The state that each refused save must leave behind, ids included.
    const auto before = c.places();
    Place renamed = before[1];
    // The second place keeps its own id and asks for the first one's name. Because the id is set
    // this is a rename, not an import by name, so it must be refused and not change the other
    // place.
    renamed.name = "Baza";
    struct Case {
        const char* what;
        std::vector<Place> places;
    };
    // Both radii lie just outside the limits; 50 and 5000 themselves are accepted in the test
    // above. The C1 character is U+0085 written as the two UTF-8 bytes C2 85, so a check of single
    // bytes below 0x20 would miss it. The pair of a good and a bad place shows that one refusal
    // undoes the whole call, whatever the order.
    const Case cases[] = {
        {"radius below 50 m", {place("Nowe", 52.0, 21.0, 49.9)}},
        {"radius above 5000 m", {place("Nowe", 52.0, 21.0, 5000.1)}},
        {"no name", {place("  ", 52.0, 21.0, 100)}},
        {"a control character", {place("Nowe\nmiejsce", 52.0, 21.0, 100)}},
        {"a delete character", {place("Nowe\x7F", 52.0, 21.0, 100)}},
        {"a C1 control character", {place("Nowe\xC2\x85", 52.0, 21.0, 100)}},
        {"off the Earth", {place("Nowe", 95.0, 21.0, 100)}},
        {"a good place before a bad one", {place("Dobre", 52.0, 21.0, 100), place("Złe", 52.0, 21.0, 10)}},
        {"a rename onto a name taken", {renamed}},
    };
    // The places are compared after each case, not once at the end, so a save that leaves
    // something behind is reported under its own name.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_THROW(c.savePlaces(k.places), HistoryError);
        EXPECT_EQ(c.places(), before);
    }
}

TEST_P(Catalog, DriversAndVehiclesAreKeptByIdentifierAndName) {
    auto store = open();
    HistoryCatalog& c = store->catalog();
    c.saveDrivers({{"ABC", "Jan Kowalski"}, {"X1Z", "Anna Nowak"}});
    // The same identifier again replaces the name and adds no second driver.
    c.saveDrivers({{"ABC", "Jan Kowalski-Wiśniewski"}});
    // The order counts in this comparison: Jan comes before Anna, so the list does not go by name.
    EXPECT_EQ(c.drivers(),
              (std::vector<DriverName>{{"ABC", "Jan Kowalski-Wiśniewski"}, {"X1Z", "Anna Nowak"}}));
    // The first driver is good and the second has no identifier. Had "Q" been written before the
    // check of the second, the count below would be 3.
    EXPECT_THROW(c.saveDrivers({{"Q", "Ktoś"}, {"", "Bez identyfikatora"}}), HistoryError);
    EXPECT_EQ(c.drivers().size(), 2u) << "all or none";
    c.removeDriver("ABC");
    EXPECT_EQ(c.drivers(), (std::vector<DriverName>{{"X1Z", "Anna Nowak"}}));

    c.saveVehicleProfile({"WX1", 400.0});
    c.saveVehicleProfile({"WX2", 60.0});
    // One profile for each vehicle: the second save for WX2 replaces 60 with 80.
    c.saveVehicleProfile({"WX2", 80.0});
    EXPECT_EQ(c.vehicleProfiles(), (std::vector<VehicleProfile>{{"WX1", 400.0}, {"WX2", 80.0}}));
    // Saving no value is how a profile is removed; there is no call of its own for it in this
    // test.
    c.saveVehicleProfile({"WX1", std::nullopt});
    EXPECT_EQ(c.vehicleProfiles(), (std::vector<VehicleProfile>{{"WX2", 80.0}}));
    EXPECT_THROW(c.saveVehicleProfile({"WX2", -5.0}), HistoryError);
    // Zero is refused like a negative value, so a vehicle without a figure has to be saved as
    // std::nullopt and not as 0.
    EXPECT_THROW(c.saveVehicleProfile({"WX2", 0.0}), HistoryError);
}

TEST_P(Catalog, OutsideTextsAreValuesNeverSql) {
    auto store = open();
    // Pasted into a statement, the quote would end the text and the rest would run as a second
    // statement. Bound as a value, it comes back byte for byte.
    const std::string name = "x'); DROP TABLE places; --";
    store->catalog().savePlaces({place(name, 52, 21, 100)});
    store->catalog().saveDrivers({{"';--", "O'Brien \"Szybki\""}});
    // Read with at(0), so a missing row or table ends the test with an exception and not with a
    // read past the end.
    EXPECT_EQ(store->catalog().places().at(0).name, name);
    EXPECT_EQ(store->catalog().drivers().at(0), (DriverName{"';--", "O'Brien \"Szybki\""}));
}

TEST_P(Catalog, AReaderWritesNothing) {
    // The store is a temporary and closes at the end of this statement, so the reader opens a
    // database that no writer holds.
    open()->catalog().savePlaces({place("Baza", 52, 21, 100)});
    auto reader = open(StoreUse::Read);
    EXPECT_EQ(reader->catalog().places().size(), 1u);
    EXPECT_THROW(reader->catalog().savePlaces({place("Inne", 52, 21, 100)}), HistoryError);
    // The id is read first so that it names a place that exists; the refusal then comes from the
    // reader's role and not from an unknown id.
    EXPECT_THROW(reader->catalog().removePlace(reader->catalog().places()[0].id), HistoryError);
    EXPECT_THROW(reader->catalog().saveDrivers({{"ABC", "Jan"}}), HistoryError);
    EXPECT_THROW(reader->catalog().saveVehicleProfile({"WX1", 50.0}), HistoryError);
    // Counted through a new writer, so the answer comes from the database and not from anything
    // the reader keeps.
    EXPECT_EQ(open()->catalog().places().size(), 1u);
}

TEST_P(Catalog, TheMileageLogsBeginningsPurposesAndMonthsAreKept) {
    auto store = open();
    HistoryCatalog& c = store->catalog();
    const DateTime march = DateTime::fromParts(2026, 3, 1);
    // A vehicle has one beginning: the third save replaces WX1's day and its 12345.6 with 5 March
    // and 12400. An odometer of 0 is a good value here, unlike the 0 of a vehicle profile.
    c.saveMileageStart({"WX1", march, 12345.6, std::nullopt});
    c.saveMileageStart({"WX2", march, 0, DateTime::fromParts(2026, 6, 30)});
    c.saveMileageStart({"WX1", DateTime::fromParts(2026, 3, 5), 12400, std::nullopt});
    EXPECT_EQ(c.mileageStarts(),
              (std::vector<MileageStart>{{"WX1", DateTime::fromParts(2026, 3, 5), 12400, std::nullopt},
                                         {"WX2", march, 0, DateTime::fromParts(2026, 6, 30)}}));
    c.removeMileageStart("WX2");
    EXPECT_EQ(c.mileageStarts().size(), 1u);

    // A purpose belongs to a vehicle and the start of its trip. The fourth save meets the same
    // pair as the second and replaces its text, while WX2's purpose lies inside the range asked
    // for below and must not be returned.
    c.saveTripPurpose({"WX1", t0, "Dostawa; klient \"A\""});
    c.saveTripPurpose({"WX1", t0 + 2h, "Serwis"});
    c.saveTripPurpose({"WX2", t0 + 1h, "Inny pojazd"});
    c.saveTripPurpose({"WX1", t0 + 2h, "Serwis opon"});
    EXPECT_EQ(
        c.tripPurposes("WX1", t0, t0 + 3h),
        (std::vector<TripPurpose>{{"WX1", t0, "Dostawa; klient \"A\""}, {"WX1", t0 + 2h, "Serwis opon"}}));
    // Both of WX1's purposes fall just outside: the one at t0 is a second before the range and the
    // one at t0 + 2h is exactly at its end.
    EXPECT_EQ(c.tripPurposes("WX1", t0 + 1s, t0 + 2h).size(), 0u) << "the range holds its start, not its end";
    c.saveTripPurpose({"WX1", t0, ""});
    EXPECT_EQ(c.tripPurposes("WX1", t0, t0 + 3h).size(), 1u) << "an empty purpose is none";

    // The figures agree with each other: 12420.0 - 12345.6 = 74.4, and the two entries add up to
    // it, 15.25 + 59.15 = 74.4. The second entry has an empty purpose and coordinates in place of
    // a name, both of which must come back unchanged.
    KeptMileageMonth kept{t0 + 24h * 31,
                          march,
                          DateTime::fromParts(2026, 3, 31),
                          12345.6,
                          12420.0,
                          false,
                          74.4,
                          {{1, t0, t0 + 30min, "Dostawa", "Baza", "Klient A", 15.25, "Jan Kowalski"},
                           {2, t0 + 2h, t0 + 3h, "", "52,20000 N 21,00000 E", "Baza", 59.15, "ABC"}}};
    // A month's corrected end and its kept copy are independent: March is saved with the copy
    // alone and April with the correction alone. WX2's March shares the month but not the vehicle.
    c.saveMileageMonth({"WX1", march, std::nullopt, kept});
    c.saveMileageMonth({"WX1", DateTime::fromParts(2026, 4, 1), 12600.0, std::nullopt});
    c.saveMileageMonth({"WX2", march, 100.0, std::nullopt});
    const auto months = c.mileageMonths("WX1");
    ASSERT_EQ(months.size(), 2u);
    EXPECT_EQ(months[0], (MileageMonthRecord{"WX1", march, std::nullopt, kept}));
    EXPECT_EQ(months[1], (MileageMonthRecord{"WX1", DateTime::fromParts(2026, 4, 1), 12600.0, std::nullopt}));
    EXPECT_EQ(open(StoreUse::Read)->catalog().mileageMonths("WX1"), months) << "seen by a reader";

    // Kept again with other entries: the month holds only the new ones; a record of nothing goes.
    kept.entries.pop_back();
    // Changes a flag besides the entries, so the comparison below shows that the month's own row
    // is rewritten too.
    kept.endCorrected = true;
    c.saveMileageMonth({"WX1", march, 12500.0, kept});
    EXPECT_EQ(c.mileageMonths("WX1")[0], (MileageMonthRecord{"WX1", march, 12500.0, kept}));
    // With neither a correction nor a kept copy there is nothing left to hold, so the record goes.
    // April of WX1 and March of WX2 stay, which shows that the removal goes by vehicle and month
    // together.
    c.saveMileageMonth({"WX1", march, std::nullopt, std::nullopt});
    EXPECT_EQ(c.mileageMonths("WX1").size(), 1u);
    EXPECT_EQ(c.mileageMonths("WX2").size(), 1u);
}

TEST_P(Catalog, AMileageValueThatIsNoneIsRefusedAndChangesNothing) {
    auto store = open();
    HistoryCatalog& c = store->catalog();
    const DateTime march = DateTime::fromParts(2026, 3, 1);
    // One good beginning and one good month come first, so a refused save that overwrites them is
    // noticed as well as one that adds a row.
    c.saveMileageStart({"WX1", march, 100, std::nullopt});
    c.saveMileageMonth({"WX1", march, 150.0, std::nullopt});
    // Apart from the control character in the entry's purpose the month is plausible, 2.0 - 1.0 =
    // 1.0, so the refusal shows that the texts of the entries are checked too.
    KeptMileageMonth badEntry{t0,  march, march, 1.0,
                              2.0, false, 1.0,   {{1, t0, t0, "Cel\x01", "A", "B", 1.0, "X"}}};
    struct Case {
        const char* what;
        std::function<void()> save;
    };
    // Each save runs later, in the loop, and captures by reference the locals declared above. The
    // case of no number matters because every ordered comparison with NaN is false, so a test such
    // as "less than zero" lets it through.
    const Case cases[] = {
        {"a negative odometer",
         [&] {
             c.saveMileageStart({"WX1", march, -1, std::nullopt});
         }},
        {"an odometer past 100 million km",
         [&] {
             c.saveMileageStart({"WX1", march, 1e9, std::nullopt});
         }},
        {"the last day before the first",
         [&] {
             c.saveMileageStart({"WX1", march, 1, march.addDays(-1)});
         }},
        {"a first day with a time",
         [&] {
             c.saveMileageStart({"WX1", march.addSeconds(60), 1, std::nullopt});
         }},
        {"a purpose with a control character",
         [&] {
             c.saveTripPurpose({"WX1", t0, "Cel\nwyjazdu"});
         }},
        {"a purpose of 501 bytes",
         [&] {
             c.saveTripPurpose({"WX1", t0, std::string(501, 'x')});
         }},
        {"a month not on its first day",
         [&] {
             c.saveMileageMonth({"WX1", march.addDays(1), 1.0, std::nullopt});
         }},
        {"a corrected end that is no number",
         [&] {
             c.saveMileageMonth({"WX1", march, std::nan(""), std::nullopt});
         }},
        {"a kept entry with a control character",
         [&] {
             c.saveMileageMonth({"WX1", march, std::nullopt, badEntry});
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_THROW(k.save(), HistoryError);
        EXPECT_EQ(c.mileageStarts(), (std::vector<MileageStart>{{"WX1", march, 100, std::nullopt}}));
        // The range from t0 to t0 + 1s holds the very start that both purpose cases use.
        EXPECT_EQ(c.tripPurposes("WX1", t0, t0 + 1s).size(), 0u);
        EXPECT_EQ(c.mileageMonths("WX1"),
                  (std::vector<MileageMonthRecord>{{"WX1", march, 150.0, std::nullopt}}));
    }
    // This purpose is a good one, so only the reader's role can be the reason for the refusal.
    EXPECT_THROW(open(StoreUse::Read)->catalog().saveTripPurpose({"WX1", t0, "Cel"}), HistoryError);
}

// A catalog of version 1 gets the mileage log's tables with its places kept; a reader of it before
// then sees the places and no log.
TEST_P(Catalog, TheMileageLogComesToACatalogOfTheVersionBefore) {
    // Takes the first step alone, which makes a catalog of version 1. The parameter is auto so
    // that one lambda serves the step lists of both stores.
    const auto firstStep = [&](auto steps) { return steps.first(1); };
    if (GetParam() == Kind::Sqlite) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
        MigrateSqlite(db, SqliteSchemaSteps());
        MigrateSqliteCatalog(db, firstStep(SqliteCatalogSteps()));
        // The place is written with plain SQL because a store opened for writing would bring the
        // catalog up to date first, and there would be no old one left to test.
        ASSERT_EQ(sqlite3_exec(
                      db,
                      "INSERT INTO places (name, latitude, longitude, radius_m) VALUES ('Baza', 52, 21, 100)",
                      nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    } else {
        PGconn* conn = PQconnectdb(PgTestCluster::instance().connection(database).c_str());
        ASSERT_EQ(PQstatus(conn), CONNECTION_OK);
        MigratePostgres(conn, PostgresSchemaSteps());
        MigratePostgresCatalog(conn, firstStep(PostgresCatalogSteps()));
        // The result is not looked at here; an insert that failed would show below, where the
        // reader expects one place.
        PQclear(PQexec(
            conn, "INSERT INTO places (name, latitude, longitude, radius_m) VALUES ('Baza', 52, 21, 100)"));
        PQfinish(conn);
    }
    {
        // The reader has to come before any writer. It cannot make the missing tables itself, so
        // it must answer with empty lists and not with an error.
        auto reader = open(StoreUse::Read);
        EXPECT_EQ(reader->catalog().places().size(), 1u);
        EXPECT_TRUE(reader->catalog().mileageStarts().empty());
        EXPECT_TRUE(reader->catalog().mileageMonths("WX1").empty());
    }
    // Opening for writing runs the remaining steps over the old catalog; the place from version 1
    // has to survive them.
    auto writer = open();
    EXPECT_EQ(writer->catalog().places().size(), 1u);
    writer->catalog().saveMileageStart({"WX1", DateTime::fromParts(2026, 3, 1), 5, std::nullopt});
    EXPECT_EQ(open(StoreUse::Read)->catalog().mileageStarts().size(), 1u);
}

// The catalog comes to a database the version before made, and that version goes on with it: it
// finds the positions' schema at the version it knows, migrates nothing and writes its positions.
TEST_P(Catalog, ComesBesideAServerOfTheVersionBefore) {
    startAsThePreviousVersion();
    // The catalog's tables do not exist yet at this point, and the reader must take that for an
    // empty catalog.
    EXPECT_TRUE(open(StoreUse::Read)->catalog().places().empty()) << "a reader before the catalog is made";
    open()->catalog().savePlaces({place("Baza", 52, 21, 100)});
    startAsThePreviousVersion(); // the old server starting again: its check and migration pass
    auto reader = open(StoreUse::Read);
    EXPECT_EQ(reader->catalog().places().size(), 1u);
    auto writer = open();
    // Positions are still written and read once the catalog is there. The record lies at t0, the
    // first instant of the range asked for.
    writer->append({record(t0)}, {1, 1});
    EXPECT_EQ(reader->route("WX1", t0, t0 + 1s).size(), 1u);
}

TEST_P(Catalog, ANewerCatalogIsUsedWhileItSaysItStillWorksWithThisOne) {
    open()->catalog().savePlaces({place("Baza", 52, 21, 100)});
    // The newest version this program knows is the number of its catalog steps.
    const int known =
        GetParam() == Kind::Sqlite ? int(SqliteCatalogSteps().size()) : int(PostgresCatalogSteps().size());
    // The version decides nothing by itself; what counts is the oldest version the catalog still
    // works with. If known were 3, a catalog of 4 that works with 3 would open, while the 5 that
    // works with 4 set further down would not.
    setCatalogVersion(known + 1, known);
    EXPECT_EQ(open()->catalog().places().size(), 1u);
    EXPECT_EQ(open(StoreUse::Read)->catalog().places().size(), 1u);
    setCatalogVersion(known + 2, known + 1);
    for (StoreUse use : {StoreUse::Write, StoreUse::Read})
        try {
            // The constructor is what must throw, for a writer and a reader alike; the line after
            // it is reached only when the store opened.
            open(use);
            ADD_FAILURE() << "opened a catalog that no longer works with this program";
        } catch (const HistoryError& e) {
            // The message has to name the version found in the database, so that the user can tell
            // which side is the older one.
            EXPECT_NE(std::string(e.what()).find(std::to_string(known + 2)), std::string::npos) << e.what();
        }
}

// The lambda gives the two runs readable names in place of the indexes 0 and 1. GoogleTest takes
// only letters, digits and underscores here.
INSTANTIATE_TEST_SUITE_P(Stores, Catalog, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return info.param == Kind::Sqlite ? "Sqlite" : "Postgres"; });

// Six writers open one empty database at the same moment, each with a store of its own. All must
// succeed, though each of them may find the schema missing and set out to make it.
TEST(PostgresCatalog, ServersStartingTogetherMakeItOnce) {
    PgTestCluster& cluster = PgTestCluster::instance();
    if (!cluster.available()) GTEST_SKIP() << cluster.skipReason();
    const std::string database = cluster.freshDatabase();
    constexpr int servers = 6;
    std::barrier start(servers);
    // One slot for each thread, sized before any of them starts, so the threads write without a
    // lock. They are read only after the joins.
    std::vector<std::string> failures(servers);
    std::vector<std::thread> threads;
    for (int i = 0; i < servers; ++i)
        threads.emplace_back([&, i] {
            // Holds each thread until all six have arrived; without it the first could finish its
            // migration before the last had started.
            start.arrive_and_wait();
            // An exception that leaves a thread's function ends the whole process, so its text is
            // kept and reported by the main thread.
            try {
                PostgresHistoryStore store(cluster.connection(database), "serwer-" + std::to_string(i),
                                           StoreUse::Write);
                // The identifiers D0 to D5 differ, so the final count of six shows that no
                // server's write was lost.
                store.catalog().saveDrivers({{"D" + std::to_string(i), "Kierowca"}});
            } catch (const std::exception& e) {
                failures[static_cast<std::size_t>(i)] = e.what();
            }
        });
    for (auto& t : threads)
        t.join();
    for (const auto& f : failures)
        EXPECT_EQ(f, "");
    // Expects one row that holds the full number of steps: a second server that had also recorded
    // its migration would give 2 before the slash.
    EXPECT_EQ(cluster.scalar("SELECT count(*) || '/' || max(version) FROM catalog_schema", database),
              "1/" + std::to_string(PostgresCatalogSteps().size()));
    EXPECT_EQ(cluster.scalar("SELECT max(version) FROM history_schema", database),
              std::to_string(PostgresSchemaSteps().size()))
        << "the positions' version, which a server of the version before checks, stays";
    EXPECT_EQ(cluster.scalar("SELECT count(*) FROM drivers", database), std::to_string(servers));
}

} // namespace catalog_store_test
} // namespace
