/*
 * Keeps places, drivers' names and vehicles' tank sizes in PostgreSQL tables and brings those
 * tables up to date step by step. The constructor settles the catalog's version first: a writer
 * migrates, a reader only looks. Listing methods check that version and return nothing when their
 * table does not exist yet. Changing methods refuse a reader, then check their input before the
 * first statement is sent. Lists are saved in one transaction, so one bad entry leaves the tables
 * as they were.
 */
#include "PostgresCatalog.h"

#include "PgQuery.h"

#include <algorithm>

namespace {
namespace pg_catalog {

// A step's place in the array is its version: the entry at index 0 takes an empty catalog to
// version 1. The database records only how many steps it has had, so new steps belong at the end;
// a step changed later would not run again where it has already been made. The number after each
// text is the step's compatibility, which PlanCatalog receives with the steps.
const std::array<CatalogStep, 3> pgCatalogSteps = {{
    // 1: places, drivers' names, vehicles' tanks.
    {R"sql(
CREATE TABLE places (
    id bigserial PRIMARY KEY,
    name text NOT NULL UNIQUE,
    latitude double precision NOT NULL,
    longitude double precision NOT NULL,
    radius_m double precision NOT NULL CHECK (radius_m BETWEEN 50 AND 5000));
CREATE TABLE drivers (
    identifier text PRIMARY KEY,
    name text NOT NULL);
CREATE TABLE vehicle_profiles (
    vehicle text PRIMARY KEY,
    tank_litres double precision);
)sql",
     0},
    // 2: the mileage log: where it begins, the trips' purposes, the months corrected or kept as
    // exported. A program of version 1 never reads these tables, so it goes on working.
    {R"sql(
CREATE TABLE mileage_starts (
    vehicle text PRIMARY KEY,
    first_day date NOT NULL,
    odometer_km double precision NOT NULL,
    last_day date);
CREATE TABLE trip_purposes (
    vehicle text NOT NULL,
    trip_start_us bigint NOT NULL,
    purpose text NOT NULL,
    PRIMARY KEY (vehicle, trip_start_us));
CREATE TABLE mileage_months (
    vehicle text NOT NULL,
    month date NOT NULL,
    corrected_end_km double precision,
    kept_us bigint,
    first_day date,
    last_day date,
    start_km double precision,
    end_km double precision,
    end_corrected boolean,
    km double precision,
    PRIMARY KEY (vehicle, month));
CREATE TABLE mileage_entries (
    vehicle text NOT NULL,
    month date NOT NULL,
    number integer NOT NULL,
    start_us bigint NOT NULL,
    end_us bigint NOT NULL,
    purpose text NOT NULL,
    from_place text NOT NULL,
    to_place text NOT NULL,
    km double precision NOT NULL,
    driver text NOT NULL,
    PRIMARY KEY (vehicle, month, number));
)sql",
     1},
    // 3: the events found in the reports, with their acknowledgement. A program of an earlier step
    // never reads this table, so it goes on working.
    {R"sql(
CREATE TABLE events (
    id bigserial PRIMARY KEY,
    server text NOT NULL,
    vehicle text NOT NULL,
    kind text NOT NULL,
    detail text NOT NULL,
    start_at timestamptz NOT NULL,
    end_at timestamptz,
    latitude double precision,
    longitude double precision,
    place text NOT NULL,
    speed_kmh double precision,
    limit_kmh integer,
    fuel_before double precision,
    fuel_after double precision,
    note text NOT NULL,
    acknowledged_at timestamptz,
    acknowledged_note text NOT NULL DEFAULT '');
CREATE INDEX events_start ON events (start_at);
CREATE INDEX events_vehicle ON events (vehicle, start_at);
CREATE INDEX events_open ON events (server) WHERE end_at IS NULL;
CREATE INDEX events_waiting ON events (server) WHERE acknowledged_at IS NULL;
)sql",
     1},
}};

// Returns version and compatibility, or {0, 0} when the table is absent or empty. to_regclass
// yields NULL for an unknown name, where selecting from a missing table would raise an error and
// abort the migration's transaction.
std::pair<int, int> catalogVersion(pg_conn* conn) {
    using namespace pg_store;
    const Result exists =
        pgExec(conn, "SELECT to_regclass('catalog_schema') IS NOT NULL", "baza historii: wersja katalogu");
    if (!exists.boolean(0, 0).value_or(false)) return {0, 0};
    const Result v =
        pgExec(conn, "SELECT version, compatible FROM catalog_schema", "baza historii: wersja katalogu");
    if (v.rows() == 0) return {0, 0};
    return {v.number<int>(0, 0).value_or(0), v.number<int>(0, 1).value_or(0)};
}

[[noreturn]] void tooNew(int version) {
    throw HistoryError("katalog miejsc i kierowców w bazie historii ma wersję " + std::to_string(version) +
                       ", z którą ten program nie umie pracować");
}

} // namespace pg_catalog
} // namespace

using namespace pg_store;
using namespace pg_catalog;

std::span<const CatalogStep> PostgresCatalogSteps() {
    return pgCatalogSteps;
}

void MigratePostgresCatalog(pg_conn* conn, std::span<const CatalogStep> steps) {
    inTransaction(conn, [&] {
        // Taken before the version is read: a second server waits here until the first commits,
        // then reads the new version and finds nothing left to do. The lock goes with the
        // transaction, so no path has to release it.
        execParams(conn, "SELECT pg_advisory_xact_lock($1::bigint)", {number(migrationLock)},
                   "baza historii: blokada schematu");
        const auto [version, compatible] = catalogVersion(conn);
        const CatalogPlan plan = PlanCatalog(version, compatible, steps);
        if (!plan.usable) tooNew(version);
        // Leaves only the lambda; inTransaction still commits, which releases the lock.
        if (plan.from == plan.to) return;
        pgExec(conn,
               "CREATE TABLE IF NOT EXISTS catalog_schema (version integer NOT NULL, compatible integer NOT "
               "NULL)",
               "baza historii: wersja katalogu");
        // With from 1 and to 3 this runs indexes 1 and 2, reported as steps 2 and 3. PostgreSQL's
        // DDL is transactional, so a failure in the later step also undoes the earlier one.
        for (int i = plan.from; i < plan.to; ++i)
            pgExec(conn, std::string(steps[static_cast<std::size_t>(i)].sql),
                   "baza historii: krok katalogu " + std::to_string(i + 1));
        // Clearing before inserting keeps the table at one row, the one catalogVersion reads.
        pgExec(conn, "DELETE FROM catalog_schema", "baza historii: wersja katalogu");
        execParams(conn, "INSERT INTO catalog_schema (version, compatible) VALUES ($1::integer, $2::integer)",
                   {number(std::int64_t(plan.to)), number(std::int64_t(plan.compatible))},
                   "baza historii: wersja katalogu");
    });
}

// The connection is borrowed, not closed here, and must outlive the catalog.
PostgresCatalog::PostgresCatalog(pg_conn* conn, StoreUse use) : m_conn(conn), m_use(use) {
    if (use == StoreUse::Write) {
        MigratePostgresCatalog(conn, pgCatalogSteps);
        // Set to the steps known here even if the database has had more, matching the reader's cap
        // below.
        m_version = static_cast<int>(pgCatalogSteps.size());
        return;
    }
    const auto [version, compatible] = catalogVersion(conn);
    if (!PlanCatalog(version, compatible, pgCatalogSteps).usable) tooNew(version);
    // A usable catalog with five steps counts as 3 here, one with a single step as 1, and a
    // database without a catalog as 0, which makes the listing methods return nothing.
    m_version = std::min(version, static_cast<int>(pgCatalogSteps.size()));
}

// Each changing method calls this first, so a reader fails before any statement is sent.
void PostgresCatalog::writable() const {
    if (m_use != StoreUse::Write) throw HistoryError("baza historii otwarta tylko do odczytu");
}

std::vector<Place> PostgresCatalog::places() {
    std::vector<Place> out;
    if (m_version < 1) return out;
    const Result r =
        pgExec(m_conn, "SELECT id, name, latitude, longitude, radius_m FROM places ORDER BY name, id",
               "baza historii: miejsca");
    for (int i = 0; i < r.rows(); ++i)
        out.push_back({r.number<std::int64_t>(i, 0).value_or(0), r.text(i, 1),
                       r.number<double>(i, 2).value_or(0), r.number<double>(i, 3).value_or(0),
                       r.number<double>(i, 4).value_or(0)});
    return out;
}

// Returns the ids in the order of the input. An id of 0 means a new place, any other an existing
// row to change.
std::vector<std::int64_t> PostgresCatalog::savePlaces(const std::vector<Place>& places) {
    writable();
    // The whole list is checked before the transaction begins.
    for (const Place& p : places)
        CheckPlace(p);
    std::vector<std::int64_t> ids;
    inTransaction(m_conn, [&] {
        for (const Place& p : places) {
            const std::vector<Param> values = {p.name, number(p.latitude), number(p.longitude),
                                               number(p.radiusM)};
            if (p.id != 0) {
                // Looks for another row with this name, so that a clash is reported by name
                // instead of as a violated UNIQUE constraint. Earlier places in the same list
                // already count with their new names.
                const Result taken =
                    execParams(m_conn, "SELECT 1 FROM places WHERE name = $1 AND id <> $2::bigint",
                               {p.name, number(p.id)}, "baza historii: miejsca");
                if (taken.rows() > 0) throw HistoryError("miejsce o nazwie " + p.name + " już jest");
                std::vector<Param> withId = values;
                withId.push_back(number(p.id));
                const Result changed =
                    execParams(m_conn,
                               "UPDATE places SET name = $1, latitude = $2::float8, longitude = $3::float8, "
                               "radius_m = $4::float8 WHERE id = $5::bigint",
                               withId, "baza historii: miejsca");
                // No row changed means the place has been deleted meanwhile; the throw undoes the
                // places saved before it too.
                if (changed.affected() == 0) throw HistoryError("miejsca " + p.name + " już nie ma w bazie");
                ids.push_back(p.id);
            } else {
                // A new place whose name is taken overwrites that row's position and radius and
                // gets its existing id. RETURNING gives the id in both cases, so two entries with
                // id 0 and the same name yield the same id twice, and the later values stay.
                const Result added =
                    execParams(m_conn,
                               "INSERT INTO places (name, latitude, longitude, radius_m) VALUES ($1, "
                               "$2::float8, $3::float8, "
                               "$4::float8) ON CONFLICT (name) DO UPDATE SET latitude = excluded.latitude, "
                               "longitude = excluded.longitude, radius_m = excluded.radius_m RETURNING id",
                               values, "baza historii: miejsca");
                ids.push_back(added.number<std::int64_t>(0, 0).value_or(0));
            }
        }
    });
    return ids;
}

// Removing an id that is not there succeeds silently, as the number of deleted rows is not looked
// at.
void PostgresCatalog::removePlace(std::int64_t id) {
    writable();
    execParams(m_conn, "DELETE FROM places WHERE id = $1::bigint", {number(id)}, "baza historii: miejsca");
}

std::vector<DriverName> PostgresCatalog::drivers() {
    std::vector<DriverName> out;
    if (m_version < 1) return out;
    const Result r =
        pgExec(m_conn, "SELECT identifier, name FROM drivers ORDER BY identifier", "baza historii: kierowcy");
    for (int i = 0; i < r.rows(); ++i)
        out.push_back({r.text(i, 0), r.text(i, 1)});
    return out;
}

// Adds or renames the drivers listed and leaves others untouched; if an identifier appears twice,
// the later name stays.
void PostgresCatalog::saveDrivers(const std::vector<DriverName>& drivers) {
    writable();
    for (const DriverName& d : drivers)
        CheckDriver(d);
    inTransaction(m_conn, [&] {
        for (const DriverName& d : drivers)
            execParams(m_conn,
                       "INSERT INTO drivers (identifier, name) VALUES ($1, $2) "
                       "ON CONFLICT (identifier) DO UPDATE SET name = excluded.name",
                       {d.identifier, d.name}, "baza historii: kierowcy");
    });
}

void PostgresCatalog::removeDriver(const std::string& identifier) {
    writable();
    execParams(m_conn, "DELETE FROM drivers WHERE identifier = $1", {identifier}, "baza historii: kierowcy");
}

// Keeps a NULL tank size as an empty optional instead of turning it into 0.
std::vector<VehicleProfile> PostgresCatalog::vehicleProfiles() {
    std::vector<VehicleProfile> out;
    if (m_version < 1) return out;
    const Result r = pgExec(m_conn, "SELECT vehicle, tank_litres FROM vehicle_profiles ORDER BY vehicle",
                            "baza historii: pojazdy");
    for (int i = 0; i < r.rows(); ++i)
        out.push_back({r.text(i, 0), r.number<double>(i, 1)});
    return out;
}

void PostgresCatalog::saveVehicleProfile(const VehicleProfile& profile) {
    writable();
    CheckVehicleProfile(profile);
    // The tank size is all a profile row holds besides its key, so saving a profile without one
    // deletes the row.
    if (!profile.tankLitres) {
        execParams(m_conn, "DELETE FROM vehicle_profiles WHERE vehicle = $1", {profile.vehicle},
                   "baza historii: pojazdy");
        return;
    }
    execParams(m_conn,
               "INSERT INTO vehicle_profiles (vehicle, tank_litres) VALUES ($1, $2::float8) "
               "ON CONFLICT (vehicle) DO UPDATE SET tank_litres = excluded.tank_litres",
               {profile.vehicle, number(*profile.tankLitres)}, "baza historii: pojazdy");
}
