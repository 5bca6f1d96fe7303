/*
 * Stores places, drivers' names and vehicles' tank sizes in an SQLite database and keeps the
 * catalog's tables at the version this program knows. Opening for writing applies the steps still
 * needed in one transaction; opening for reading changes nothing and only notes how many steps can
 * be relied on. The reading methods use that number to return an empty list where their table does
 * not exist yet. The changing methods first require write mode, and the saving ones check their
 * input before any SQL runs.
 */
#include "SqliteCatalog.h"

#include "SqliteStatement.h"

#include <algorithm>
#include <array>

namespace sqlite_store {

// A step's position is its version: the entry at index 0 leads to version 1, and the array's size
// is the version this program knows. Steps already applied are not run again, so a changed table
// needs a new entry at the end; editing an old one would not reach existing databases. The UNIQUE
// name of places is also what the ON CONFLICT clause in savePlaces relies on. The partial indexes
// on events hold just the rows whose end or acknowledgement is still null.
const std::array<CatalogStep, 3> sqliteCatalogSteps = {{
    // 1: places, drivers' names, vehicles' tanks.
    {R"sql(
CREATE TABLE places (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    latitude REAL NOT NULL,
    longitude REAL NOT NULL,
    radius_m REAL NOT NULL CHECK (radius_m BETWEEN 50 AND 5000));
CREATE TABLE drivers (
    identifier TEXT PRIMARY KEY,
    name TEXT NOT NULL);
CREATE TABLE vehicle_profiles (
    vehicle TEXT PRIMARY KEY,
    tank_litres REAL);
)sql",
     0},
    // 2: the mileage log: where it begins, the trips' purposes, the months corrected or kept as
    // exported. A program of version 1 never reads these tables, so it goes on working.
    {R"sql(
CREATE TABLE mileage_starts (
    vehicle TEXT PRIMARY KEY,
    first_day TEXT NOT NULL,
    odometer_km REAL NOT NULL,
    last_day TEXT);
CREATE TABLE trip_purposes (
    vehicle TEXT NOT NULL,
    trip_start_us INTEGER NOT NULL,
    purpose TEXT NOT NULL,
    PRIMARY KEY (vehicle, trip_start_us));
CREATE TABLE mileage_months (
    vehicle TEXT NOT NULL,
    month TEXT NOT NULL,
    corrected_end_km REAL,
    kept_us INTEGER,
    first_day TEXT,
    last_day TEXT,
    start_km REAL,
    end_km REAL,
    end_corrected INTEGER,
    km REAL,
    PRIMARY KEY (vehicle, month));
CREATE TABLE mileage_entries (
    vehicle TEXT NOT NULL,
    month TEXT NOT NULL,
    number INTEGER NOT NULL,
    start_us INTEGER NOT NULL,
    end_us INTEGER NOT NULL,
    purpose TEXT NOT NULL,
    from_place TEXT NOT NULL,
    to_place TEXT NOT NULL,
    km REAL NOT NULL,
    driver TEXT NOT NULL,
    PRIMARY KEY (vehicle, month, number));
)sql",
     1},
    // 3: the events found in the reports, with their acknowledgement. A program of an earlier step
    // never reads this table, so it goes on working.
    {R"sql(
CREATE TABLE events (
    id INTEGER PRIMARY KEY,
    server TEXT NOT NULL,
    vehicle TEXT NOT NULL,
    kind TEXT NOT NULL,
    detail TEXT NOT NULL,
    start_us INTEGER NOT NULL,
    end_us INTEGER,
    latitude REAL,
    longitude REAL,
    place TEXT NOT NULL,
    speed_kmh REAL,
    limit_kmh INTEGER,
    fuel_before REAL,
    fuel_after REAL,
    note TEXT NOT NULL,
    acknowledged_us INTEGER,
    acknowledged_note TEXT NOT NULL DEFAULT '');
CREATE INDEX events_start ON events (start_us);
CREATE INDEX events_vehicle ON events (vehicle, start_us);
CREATE INDEX events_open ON events (server) WHERE end_us IS NULL;
CREATE INDEX events_waiting ON events (server) WHERE acknowledged_us IS NULL;
)sql",
     1},
}};

// Asked of sqlite_master because a SELECT on a missing catalog_schema would already fail when
// prepared.
bool catalogTableExists(sqlite3* db) {
    Statement q(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'catalog_schema'");
    return q.step();
}

// version, compatible; 0, 0 without a catalog.
std::pair<int, int> catalogVersion(sqlite3* db) {
    if (!catalogTableExists(db)) return {0, 0};
    Statement q(db, "SELECT version, compatible FROM catalog_schema");
    // A version table without a row counts as no catalog.
    if (!q.step()) return {0, 0};
    return {static_cast<int>(q.integer(0)), static_cast<int>(q.integer(1))};
}

} // namespace sqlite_store

using namespace sqlite_store;

std::span<const CatalogStep> SqliteCatalogSteps() {
    return sqliteCatalogSteps;
}

// The version is read inside the transaction, so the plan and the steps work on the same state.
// SQLite's CREATE TABLE is transactional as well, and commit comes last: if a step throws, neither
// its tables nor the new version are committed.
void MigrateSqliteCatalog(sqlite3* db, std::span<const CatalogStep> steps) {
    Transaction transaction(db);
    const auto [version, compatible] = catalogVersion(db);
    const CatalogPlan plan = PlanCatalog(version, compatible, steps);
    if (!plan.usable)
        throw HistoryError("katalog miejsc i kierowców w bazie historii ma wersję " +
                           std::to_string(version) + ", z którą ten program nie umie pracować");
    // Nothing to apply, and nothing was written, so there is nothing to commit.
    if (plan.from == plan.to) return;
    // IF NOT EXISTS serves both cases: a new database gets the table, one with earlier steps
    // already has it.
    sqliteExec(
        db,
        "CREATE TABLE IF NOT EXISTS catalog_schema (version INTEGER NOT NULL, compatible INTEGER NOT NULL)",
        "baza historii: wersja katalogu");
    // With plan.from 1 and plan.to 3 the steps at index 1 and 2 run, and an error names them 2 and
    // 3, as the comments in the list do.
    for (int i = plan.from; i < plan.to; ++i)
        sqliteExec(db, std::string(steps[static_cast<std::size_t>(i)].sql),
                   ("baza historii: krok katalogu " + std::to_string(i + 1)).c_str());
    // Deleting before inserting keeps a single row, which catalogVersion counts on when it reads
    // just the first.
    sqliteExec(db, "DELETE FROM catalog_schema", "baza historii: wersja katalogu");
    Statement set(db, "INSERT INTO catalog_schema (version, compatible) VALUES (?1, ?2)");
    set.bind(1, std::int64_t(plan.to)).bind(2, std::int64_t(plan.compatible)).run();
    transaction.commit();
}

// In write mode the tables are brought up to date first, so m_version is the full number of steps;
// that is why the changing methods need not test it.
SqliteCatalog::SqliteCatalog(sqlite3* db, StoreUse use) : m_db(db), m_use(use) {
    if (use == StoreUse::Write) {
        MigrateSqliteCatalog(db, sqliteCatalogSteps);
        m_version = static_cast<int>(sqliteCatalogSteps.size());
        return;
    }
    const auto [version, compatible] = catalogVersion(db);
    const CatalogPlan plan = PlanCatalog(version, compatible, sqliteCatalogSteps);
    if (!plan.usable)
        throw HistoryError("katalog miejsc i kierowców w bazie historii ma wersję " +
                           std::to_string(version) + ", z którą ten program nie umie pracować");
    // The smaller number wins: a usable database at version 5 still counts as 3 here, since this
    // program knows three steps, and one at version 1 counts as 1, so later tables are not taken
    // for granted.
    m_version = std::min(version, static_cast<int>(sqliteCatalogSteps.size()));
}

// Called first in each method that changes data, so a catalog opened for reading fails with a
// clear message before a statement is prepared.
void SqliteCatalog::writable() const {
    if (m_use != StoreUse::Write) throw HistoryError("baza historii otwarta tylko do odczytu");
}

std::vector<Place> SqliteCatalog::places() {
    std::vector<Place> out;
    // Without step 1 the table is missing and preparing the query would throw; a reader sees an
    // empty catalog instead.
    if (m_version < 1) return out;
    Statement q(m_db, "SELECT id, name, latitude, longitude, radius_m FROM places ORDER BY name, id");
    while (q.step())
        out.push_back({q.integer(0), q.text(1), q.real(2), q.real(3), q.real(4)});
    return out;
}

// Saves all the places or none, and returns their ids in the order given. An id of 0 means a new
// place; another id must exist already. Places in the database but not in the list are left alone.
std::vector<std::int64_t> SqliteCatalog::savePlaces(const std::vector<Place>& places) {
    writable();
    for (const Place& p : places)
        CheckPlace(p);
    Transaction transaction(m_db);
    // Looks for another row holding the name, so a clash is reported by name and not as a failed
    // constraint. It sees the changes made earlier in the same call: a name must be given up by
    // one place before a later one in the list can take it.
    Statement taken(m_db, "SELECT 1 FROM places WHERE name = ?1 AND id <> ?2");
    Statement change(
        m_db, "UPDATE places SET name = ?2, latitude = ?3, longitude = ?4, radius_m = ?5 WHERE id = ?1");
    // A new place whose name is already stored overwrites that row's position and radius.
    // RETURNING gives the id in both cases, whether the row was inserted or updated.
    Statement add(m_db, "INSERT INTO places (name, latitude, longitude, radius_m) VALUES (?1, ?2, ?3, ?4) "
                        "ON CONFLICT (name) DO UPDATE SET latitude = excluded.latitude, "
                        "longitude = excluded.longitude, radius_m = excluded.radius_m RETURNING id");
    std::vector<std::int64_t> ids;
    for (const Place& p : places) {
        if (p.id != 0) {
            taken.bind(1, p.name).bind(2, p.id);
            const bool clash = taken.step();
            // SQLite refuses to bind to a statement that has been stepped and not reset, so this
            // must happen before the next place uses it.
            taken.reset();
            if (clash) throw HistoryError("miejsce o nazwie " + p.name + " już jest");
            change.bind(1, p.id)
                .bind(2, p.name)
                .bind(3, p.latitude)
                .bind(4, p.longitude)
                .bind(5, p.radiusM)
                .run();
            // SQLite counts a matched row even when its values stay the same, so 0 means that the
            // id is gone, not that nothing differed.
            if (sqlite3_changes(m_db) == 0) throw HistoryError("miejsca " + p.name + " już nie ma w bazie");
            ids.push_back(p.id);
        } else {
            add.bind(1, p.name).bind(2, p.latitude).bind(3, p.longitude).bind(4, p.radiusM);
            if (!add.step()) throw HistoryError("baza historii: miejsce nie zostało zapisane");
            ids.push_back(add.integer(0));
            // The id must be read before this reset, which ends the row and frees the statement
            // for the next place.
            add.reset();
        }
    }
    transaction.commit();
    return ids;
}

void SqliteCatalog::removePlace(std::int64_t id) {
    writable();
    // Deleting an id that does not exist matches no row and is no error in SQLite. A single
    // statement is atomic by itself, so no transaction is opened.
    Statement(m_db, "DELETE FROM places WHERE id = ?1").bind(1, id).run();
}

std::vector<DriverName> SqliteCatalog::drivers() {
    std::vector<DriverName> out;
    if (m_version < 1) return out;
    // Identifiers are text and sort as text: "10" comes before "9".
    Statement q(m_db, "SELECT identifier, name FROM drivers ORDER BY identifier");
    while (q.step())
        out.push_back({q.text(0), q.text(1)});
    return out;
}

// Adds or renames the drivers listed and keeps the others. If an identifier occurs twice, the
// later name stays. All entries are checked before the transaction begins.
void SqliteCatalog::saveDrivers(const std::vector<DriverName>& drivers) {
    writable();
    for (const DriverName& d : drivers)
        CheckDriver(d);
    Transaction transaction(m_db);
    Statement add(m_db, "INSERT INTO drivers (identifier, name) VALUES (?1, ?2) "
                        "ON CONFLICT (identifier) DO UPDATE SET name = excluded.name");
    for (const DriverName& d : drivers)
        add.bind(1, d.identifier).bind(2, d.name).run();
    transaction.commit();
}

void SqliteCatalog::removeDriver(const std::string& identifier) {
    writable();
    Statement(m_db, "DELETE FROM drivers WHERE identifier = ?1").bind(1, identifier).run();
}

std::vector<VehicleProfile> SqliteCatalog::vehicleProfiles() {
    std::vector<VehicleProfile> out;
    if (m_version < 1) return out;
    // tank_litres may be null in the table, so it is read as an optional.
    Statement q(m_db, "SELECT vehicle, tank_litres FROM vehicle_profiles ORDER BY vehicle");
    while (q.step())
        out.push_back({q.text(0), q.optional<double>(1)});
    return out;
}

void SqliteCatalog::saveVehicleProfile(const VehicleProfile& profile) {
    writable();
    CheckVehicleProfile(profile);
    // The tank size is all a profile stores besides its key, so a profile without one is kept as
    // no row at all; saving it clears an earlier value.
    if (!profile.tankLitres) {
        Statement(m_db, "DELETE FROM vehicle_profiles WHERE vehicle = ?1").bind(1, profile.vehicle).run();
        return;
    }
    // Inserts the vehicle's first tank size or replaces the one stored, so there is one row per
    // vehicle.
    Statement(m_db, "INSERT INTO vehicle_profiles (vehicle, tank_litres) VALUES (?1, ?2) "
                    "ON CONFLICT (vehicle) DO UPDATE SET tank_litres = excluded.tank_litres")
        .bind(1, profile.vehicle)
        .bind(2, *profile.tankLitres)
        .run();
}
