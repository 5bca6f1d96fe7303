#include "SqliteHistoryStore.h"

#include "Clock.h"
#include "SetAside.h"
#include "SqliteCatalog.h"
#include "SqliteEvents.h"
#include "SqliteStatement.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace sqlite_store {

const std::array<std::string_view, 1> sqliteSteps = {
    // 1: servers, vehicles and their positions, found by vehicle and time of receipt.
    R"sql(
CREATE TABLE servers (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    last_run INTEGER,
    last_batch INTEGER);
CREATE TABLE vehicles (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE);
CREATE TABLE positions (
    vehicle_id INTEGER NOT NULL,
    received_us INTEGER NOT NULL,
    server_id INTEGER NOT NULL,
    device_time TEXT,
    latitude REAL,
    longitude REAL,
    speed_kmh REAL,
    speed_limit_kmh INTEGER,
    driver TEXT,
    gps_fix INTEGER,
    engine_on INTEGER,
    fuel TEXT,
    distance_m INTEGER);
CREATE INDEX positions_route ON positions (vehicle_id, received_us);
)sql",
};

std::filesystem::path besideDatabase(const std::filesystem::path& file, const char* suffix) {
    return std::filesystem::path(file.string() + suffix);
}

constexpr const char* logSuffixes[] = {"-wal", "-shm"};

// A write-ahead log at the place of a database that is not there belongs to none that could be
// opened there: SQLite would replay it into the new file.
void setAsideOrphanLog(const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec) || ec) return;
    for (const char* suffix : logSuffixes) {
        const std::filesystem::path log = besideDatabase(file, suffix);
        if (!std::filesystem::exists(std::filesystem::symlink_status(log, ec))) continue;
        try {
            MoveAside(log, SystemClock().now());
        } catch (const std::exception& e) {
            throw HistoryError("baza historii " + file.string() + ": pozostały po niej plik " + log.string() +
                               " nie dał się odłożyć (" + e.what() + ")");
        }
    }
}

// Turning the log on takes the file for a moment without asking the busy handler, so a second
// writer opening the same new file then (the events beside the history's writer) is told the
// database is locked: asked again for as long as the busy timeout would wait.
void turnOnWriteAheadLog(sqlite3* db) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        try {
            sqliteExec(db, "PRAGMA journal_mode = WAL", "baza historii: tryb WAL");
            return;
        } catch (const HistoryError&) {
            if ((sqlite3_errcode(db) & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() > until)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace sqlite_store

using namespace sqlite_store;

struct SqliteHistoryStore::Statements {
    explicit Statements(sqlite3* db)
        : insert(db, "INSERT INTO positions (vehicle_id, received_us, server_id, device_time, latitude, "
                     "longitude, speed_kmh, speed_limit_kmh, driver, gps_fix, engine_on, fuel, distance_m) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"),
          addVehicle(db, "INSERT INTO vehicles (name) VALUES (?1) ON CONFLICT (name) DO NOTHING"),
          findVehicle(db, "SELECT id FROM vehicles WHERE name = ?1"),
          markBatch(db, "UPDATE servers SET last_run = ?2, last_batch = ?3 WHERE id = ?1"),
          lastBatch(db, "SELECT last_run, last_batch FROM servers WHERE name = ?1"),
          route(db, "SELECT p.received_us, s.name, p.device_time, p.latitude, p.longitude, p.speed_kmh, "
                    "p.speed_limit_kmh, p.driver, p.gps_fix, p.engine_on, p.fuel, p.distance_m "
                    "FROM positions p JOIN servers s ON s.id = p.server_id "
                    "WHERE p.vehicle_id = (SELECT id FROM vehicles WHERE name = ?1) "
                    "AND p.received_us >= ?2 AND p.received_us < ?3 ORDER BY p.received_us, p.rowid"),
          vehicles(db, "SELECT name FROM vehicles ORDER BY name"),
          nextVehicle(db, "SELECT id FROM vehicles WHERE id > ?1 ORDER BY id LIMIT 1"),
          prune(db, "DELETE FROM positions WHERE rowid IN (SELECT rowid FROM positions "
                    "WHERE vehicle_id = ?1 AND received_us < ?2 LIMIT ?3)") {}
    Statement insert, addVehicle, findVehicle, markBatch, lastBatch, route, vehicles, nextVehicle, prune;
};

std::span<const std::string_view> SqliteSchemaSteps() {
    return sqliteSteps;
}

int SqliteSchemaVersion(sqlite3* db) {
    Statement version(db, "PRAGMA user_version");
    version.step();
    return static_cast<int>(version.integer(0));
}

void MigrateSqlite(sqlite3* db, std::span<const std::string_view> steps) {
    Transaction transaction(db);
    const int version = SqliteSchemaVersion(db);
    const int known = static_cast<int>(steps.size());
    if (version > known)
        throw HistoryError("baza historii ma schemat w wersji " + std::to_string(version) +
                           ", nowszy niż znany temu programowi (" + std::to_string(known) + ")");
    if (version == known) return;
    for (int i = version; i < known; ++i)
        sqliteExec(db, std::string(steps[static_cast<std::size_t>(i)]),
                   ("baza historii: krok schematu " + std::to_string(i + 1)).c_str());
    sqliteExec(db, "PRAGMA user_version = " + std::to_string(known), "baza historii: wersja schematu");
    transaction.commit();
}

SqliteHistoryStore::SqliteHistoryStore(std::filesystem::path file, std::string serverName, StoreUse use)
    : m_file(std::move(file)), m_serverName(std::move(serverName)) {
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (use == StoreUse::Write ? SQLITE_OPEN_CREATE : 0);
    if (use == StoreUse::Write) setAsideOrphanLog(m_file);
    if (sqlite3_open_v2(m_file.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        const std::string message = m_db ? sqlite3_errmsg(m_db) : "brak pamięci";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw HistoryError("nie można otworzyć bazy historii " + m_file.string() + ": " + message);
    }
    try {
        sqlite3_extended_result_codes(m_db, 1);
        sqlite3_busy_timeout(m_db, 10000);
        if (use == StoreUse::Write) {
            // Readers (the export) go on beside the writer; a commit counts once it is on disk.
            turnOnWriteAheadLog(m_db);
            sqliteExec(m_db, "PRAGMA synchronous = FULL", "baza historii: synchronous");
            MigrateSqlite(m_db, sqliteSteps);
        } else if (const int version = SqliteSchemaVersion(m_db); version != int(sqliteSteps.size())) {
            throw HistoryError("baza historii " + m_file.string() + " ma schemat w wersji " +
                               std::to_string(version) + ", a program zna wersję " +
                               std::to_string(sqliteSteps.size()));
        }
        m_statements = std::make_unique<Statements>(m_db);
        auto catalog = std::make_unique<SqliteCatalog>(m_db, use);
        m_events = std::make_unique<SqliteEvents>(m_db, use, catalog->version() >= 3);
        m_catalog = std::move(catalog);
        if (use == StoreUse::Write) {
            Statement add(m_db, "INSERT INTO servers (name) VALUES (?1) ON CONFLICT (name) DO NOTHING");
            add.bind(1, m_serverName).run();
            Statement find(m_db, "SELECT id FROM servers WHERE name = ?1");
            find.bind(1, m_serverName);
            if (!find.step()) throw HistoryError("baza historii: serwer nie został zapisany");
            m_serverId = find.integer(0);
            // Open since sqlite3_open_v2, and the log since the first transaction.
            m_database = identityOf(m_file);
            m_wal = identityOf(besideDatabase(m_file, "-wal"));
            m_shm = identityOf(besideDatabase(m_file, "-shm"));
        }
    } catch (...) {
        m_events.reset();
        m_catalog.reset();
        m_statements.reset();
        sqlite3_close(m_db);
        throw;
    }
}

SqliteHistoryStore::~SqliteHistoryStore() {
    m_events.reset();
    m_catalog.reset();
    m_statements.reset();
    sqlite3_close(m_db);
    // SQLite leaves the log of a moved database where it was.
    if (m_database && identityOf(m_file) != m_database) setAsideOwnLog();
}

HistoryCatalog& SqliteHistoryStore::catalog() {
    return *m_catalog;
}

HistoryEvents& SqliteHistoryStore::events() {
    return *m_events;
}

std::string SqliteHistoryStore::describe() const {
    return "SQLite " + m_file.string();
}

std::optional<SqliteHistoryStore::Identity>
SqliteHistoryStore::identityOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

std::string SqliteHistoryStore::displaced() {
    if (!m_database) return {};
    struct stat st {};
    if (::stat(m_file.c_str(), &st) != 0)
        return errno == ENOENT
                   ? "plik " + m_file.string() + " został usunięty; zapis idzie dalej do nowego pliku"
                   : std::string();
    if (Identity{st.st_dev, st.st_ino} == *m_database) return {};
    return "plik " + m_file.string() +
           " został zastąpiony innym; zapis idzie dalej do pliku, który jest teraz "
           "na jego miejscu";
}

void SqliteHistoryStore::setAsideOwnLog() const {
    const bool databaseThere = identityOf(m_file).has_value();
    for (const auto& [suffix, own] : {std::pair{"-wal", m_wal}, std::pair{"-shm", m_shm}}) {
        const std::filesystem::path log = besideDatabase(m_file, suffix);
        const auto found = identityOf(log);
        // One brought with the database now there is that database's own.
        if (!found || (databaseThere && found != own)) continue;
        try {
            MoveAside(log, SystemClock().now());
        } catch (const std::exception&) {
            // Left in place: a later writer sets aside one that lies beside no database.
        }
    }
}

std::int64_t SqliteHistoryStore::vehicleId(const std::string& name,
                                           std::map<std::string, std::int64_t>& added) {
    if (auto it = m_vehicleIds.find(name); it != m_vehicleIds.end()) return it->second;
    if (auto it = added.find(name); it != added.end()) return it->second;
    m_statements->addVehicle.bind(1, name).run();
    Statement& find = m_statements->findVehicle;
    find.bind(1, name);
    if (!find.step()) throw HistoryError("baza historii: pojazd nie został zapisany");
    const std::int64_t id = find.integer(0);
    find.reset();
    added.emplace(name, id);
    return id;
}

void SqliteHistoryStore::append(const std::vector<HistoryRecord>& batch, BatchToken token) {
    if (m_serverId == 0) throw HistoryError("baza historii otwarta tylko do odczytu");
    // Vehicles added by this transaction are known only once it is committed.
    std::map<std::string, std::int64_t> added;
    Transaction transaction(m_db);
    Statement& insert = m_statements->insert;
    for (const HistoryRecord& r : batch) {
        insert.bind(1, vehicleId(r.vehicle, added))
            .bind(2, sqliteMicros(r.received))
            .bind(3, m_serverId)
            .bind(4, r.deviceTime ? std::optional<std::string>(r.deviceTime->isoDateTime()) : std::nullopt)
            .bind(5, r.latitude)
            .bind(6, r.longitude)
            .bind(7, r.speedKmh)
            .bind(8, r.speedLimitKmh)
            .bind(9, r.driver)
            .bind(10, r.gpsFix)
            .bind(11, r.engineOn)
            .bind(12, r.fuel)
            .bind(13, r.distanceM)
            .run();
    }
    m_statements->markBatch.bind(1, m_serverId)
        .bind(2, static_cast<std::int64_t>(token.run))
        .bind(3, static_cast<std::int64_t>(token.seq))
        .run();
    transaction.commit();
    m_vehicleIds.merge(added);
}

bool SqliteHistoryStore::holdsBatch(BatchToken token) {
    Statement& last = m_statements->lastBatch;
    last.bind(1, m_serverName);
    const bool held = last.step() && !last.isNull(0) &&
                      static_cast<std::uint64_t>(last.integer(0)) == token.run &&
                      static_cast<std::uint64_t>(last.integer(1)) >= token.seq;
    last.reset();
    return held;
}

std::vector<HistoryPoint> SqliteHistoryStore::route(std::string_view vehicle, Instant from, Instant to) {
    Statement& q = m_statements->route;
    q.bind(1, vehicle).bind(2, sqliteMicros(from)).bind(3, sqliteMicros(to));
    std::vector<HistoryPoint> points;
    try {
        while (q.step()) {
            HistoryPoint p;
            p.vehicle = std::string(vehicle);
            p.received = Instant(std::chrono::microseconds(q.integer(0)));
            p.server = q.text(1);
            if (!q.isNull(2)) p.deviceTime = DateTime::parseDateTime(q.text(2));
            p.latitude = q.optional<double>(3);
            p.longitude = q.optional<double>(4);
            p.speedKmh = q.optional<double>(5);
            p.speedLimitKmh = q.optional<int>(6);
            p.driver = q.text(7);
            p.gpsFix = q.optional<bool>(8);
            p.engineOn = q.optional<bool>(9);
            p.fuel = q.text(10);
            p.distanceM = q.optional<int>(11);
            points.push_back(std::move(p));
        }
    } catch (...) {
        q.reset();
        throw;
    }
    q.reset();
    return points;
}

std::vector<std::string> SqliteHistoryStore::vehicles() {
    Statement& q = m_statements->vehicles;
    std::vector<std::string> names;
    while (q.step())
        names.push_back(q.text(0));
    q.reset();
    return names;
}

PruneStep SqliteHistoryStore::pruneStep(Instant before, std::size_t limit) {
    PruneStep result;
    Transaction transaction(m_db);
    std::int64_t cursor = m_pruneAfter;
    while (result.deleted < limit) {
        Statement& next = m_statements->nextVehicle;
        next.bind(1, cursor);
        if (!next.step()) {
            next.reset();
            result.finished = true;
            break;
        }
        const std::int64_t vehicle = next.integer(0);
        next.reset();
        const std::size_t room = limit - result.deleted;
        m_statements->prune.bind(1, vehicle)
            .bind(2, sqliteMicros(before))
            .bind(3, static_cast<std::int64_t>(room))
            .run();
        const auto deleted = static_cast<std::size_t>(sqlite3_changes(m_db));
        result.deleted += deleted;
        if (deleted < room) cursor = vehicle; // this vehicle is done
    }
    transaction.commit();
    m_pruneAfter = result.finished ? 0 : cursor;
    return result;
}
