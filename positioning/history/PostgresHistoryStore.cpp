#include "PostgresHistoryStore.h"

#include "PgQuery.h"
#include "PostgresCatalog.h"
#include "PostgresEvents.h"

#include <array>
#include <cctype>
#include <charconv>
#include <memory>
#include <optional>

namespace {
namespace pg_history {

const std::array<std::string_view, 1> pgSteps = {
    // 1: servers, vehicles and their positions, found by vehicle and time of receipt.
    R"sql(
CREATE TABLE servers (
    id smallserial PRIMARY KEY,
    name text NOT NULL UNIQUE,
    last_run bigint,
    last_batch bigint);
CREATE TABLE vehicles (
    id serial PRIMARY KEY,
    name text NOT NULL UNIQUE);
CREATE TABLE positions (
    vehicle_id integer NOT NULL,
    received_at timestamptz NOT NULL,
    server_id smallint NOT NULL,
    device_time timestamp,
    latitude double precision,
    longitude double precision,
    speed_kmh real,
    speed_limit_kmh integer,
    driver text,
    gps_fix boolean,
    engine_on boolean,
    fuel text,
    distance_m integer);
CREATE INDEX positions_route ON positions (vehicle_id, received_at);
)sql",
};

// Received times travel as microseconds since 1970 UTC and become timestamptz in the query.
constexpr const char* instantOf2 = "('epoch'::timestamptz + $2::bigint * interval '1 microsecond')";
constexpr const char* instantOf3 = "('epoch'::timestamptz + $3::bigint * interval '1 microsecond')";

constexpr std::size_t columnsPerRow = 13;
// A batch goes in as statements of this many rows, largest first.
constexpr std::array<std::size_t, 3> chunkSizes = {128, 16, 1};

bool startsWithNoCase(std::string_view text, std::string_view start) {
    if (text.size() < start.size()) return false;
    for (std::size_t i = 0; i < start.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != start[i]) return false;
    return true;
}

// "password=" anywhere, blanks allowed before the '=': libpq's word for it in a text that a key's
// value may hold (another connection string, an address's query), and sslpassword= alike.
bool namesAPassword(std::string_view value) {
    for (std::size_t at = 0; at < value.size(); ++at) {
        if (!startsWithNoCase(value.substr(at), "password")) continue;
        std::size_t after = at + 8;
        while (after < value.size() && (value[after] == ' ' || value[after] == '\t'))
            ++after;
        if (after < value.size() && value[after] == '=') return true;
    }
    return false;
}

// What libpq takes as a connection string where it expands one (the value of dbname).
bool readsAsConnectionString(std::string_view value) {
    return value.starts_with("postgresql://") || value.starts_with("postgres://") ||
           value.find('=') != std::string_view::npos;
}

struct ParsedConnection {
    explicit ParsedConnection(const char* text) {
        char* error = nullptr;
        options = PQconninfoParse(text, &error);
        // libpq's own words could quote a part of the setting: they are not repeated.
        PQfreemem(error);
    }
    ~ParsedConnection() { PQconninfoFree(options); }
    ParsedConnection(const ParsedConnection&) = delete;
    ParsedConnection& operator=(const ParsedConnection&) = delete;
    PQconninfoOption* options = nullptr;
};

// Where a secret stands among the options ("password=", "sslpassword=", "password= w dbname"); empty
// when nowhere. Every key's value is looked at, and one that reads as a connection string is
// parsed and looked into as well.
std::string secretIn(const PQconninfoOption* options, int depth) {
    for (const PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val) continue;
        const std::string_view keyword = o->keyword;
        if (keyword == "password" || keyword == "sslpassword") return std::string(keyword) + "=";
        if (namesAPassword(o->val)) return "password= w " + std::string(keyword);
        if (depth >= 4 || !readsAsConnectionString(o->val)) continue;
        const ParsedConnection inner(o->val);
        if (!inner.options) continue;
        if (const std::string secret = secretIn(inner.options, depth + 1); !secret.empty())
            return secret + " w " + std::string(keyword);
    }
    return {};
}

std::string insertSql(std::size_t rows) {
    std::string sql =
        "INSERT INTO positions (vehicle_id, received_at, server_id, device_time, latitude, longitude, "
        "speed_kmh, speed_limit_kmh, driver, gps_fix, engine_on, fuel, distance_m) VALUES ";
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t b = r * columnsPerRow;
        auto p = [&](std::size_t i) { return "$" + std::to_string(b + i); };
        sql += (r ? ", (" : "(") + p(1) + ", 'epoch'::timestamptz + " + p(2) +
               "::bigint * interval '1 microsecond', " + p(3);
        for (std::size_t i = 4; i <= columnsPerRow; ++i)
            sql += ", " + p(i);
        sql += ")";
    }
    return sql;
}

} // namespace pg_history
} // namespace

using namespace pg_store;
using namespace pg_history;

std::span<const std::string_view> PostgresSchemaSteps() {
    return pgSteps;
}

void CheckConnectionSetting(const std::string& connection) {
    const ParsedConnection parsed(connection.c_str());
    if (!parsed.options)
        throw HistoryError("ustawienie Baza w serwer.ini nie jest poprawnym opisem połączenia z PostgreSQL");
    const std::string secret = secretIn(parsed.options, 0);
    if (!secret.empty())
        throw HistoryError("ustawienie Baza w serwer.ini zawiera hasło (" + secret +
                           "): odrzucone; hasło podaje się w pliku haseł PostgreSQL (~/.pgpass, PGPASSFILE "
                           "lub passfile=) albo w pliku usług (service=), nigdy w serwer.ini");
}

void MigratePostgres(pg_conn* conn, std::span<const std::string_view> steps) {
    const int known = static_cast<int>(steps.size());
    try {
        pgExec(conn, "BEGIN", "baza historii");
        execParams(conn, "SELECT pg_advisory_xact_lock($1::bigint)", {number(migrationLock)},
                   "baza historii: blokada schematu");
        pgExec(conn, "CREATE TABLE IF NOT EXISTS history_schema (version integer NOT NULL)",
               "baza historii: wersja schematu");
        const Result v = pgExec(conn, "SELECT coalesce(max(version), 0) FROM history_schema",
                                "baza historii: wersja schematu");
        const int version = v.number<int>(0, 0).value_or(0);
        if (version > known)
            throw HistoryError("baza historii ma schemat w wersji " + std::to_string(version) +
                               ", nowszy niż znany temu programowi (" + std::to_string(known) + ")");
        for (int i = version; i < known; ++i)
            pgExec(conn, std::string(steps[static_cast<std::size_t>(i)]),
                   "baza historii: krok schematu " + std::to_string(i + 1));
        if (version < known) {
            pgExec(conn, "DELETE FROM history_schema", "baza historii: wersja schematu");
            execParams(conn, "INSERT INTO history_schema (version) VALUES ($1::integer)",
                       {number(std::int64_t(known))}, "baza historii: wersja schematu");
        }
        pgExec(conn, "COMMIT", "baza historii: zmiana schematu");
    } catch (...) {
        pgRollback(conn);
        throw;
    }
}

PostgresHistoryStore::PostgresHistoryStore(const std::string& connection, std::string serverName,
                                           StoreUse use)
    : m_serverName(std::move(serverName)) {
    CheckConnectionSetting(connection);
    // Defaults the setting may override: a dead server or network is noticed within about a minute,
    // so the writer queues and retries instead of hanging.
    const std::array<const char*, 8> keys = {
        "fallback_application_name", "connect_timeout",  "keepalives_idle", "keepalives_interval",
        "keepalives_count",          "tcp_user_timeout", "dbname",          nullptr};
    const std::array<const char*, 8> values = {"Beaconhall",       "10",   "30", "10", "3", "60000",
                                               connection.c_str(), nullptr};
    m_conn = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
        const std::string message = m_conn ? oneLine(PQerrorMessage(m_conn)) : "brak pamięci";
        PQfinish(m_conn);
        throw HistoryError("nie można połączyć się z bazą historii PostgreSQL: " + message);
    }
    // The server's notes ("already exists, skipping") are not for the people watching Beaconhall.
    PQsetNoticeProcessor(
        m_conn, [](void*, const char*) {}, nullptr);
    m_where = std::string("PostgreSQL baza ") + PQdb(m_conn) + " na " + PQhost(m_conn) + ":" + PQport(m_conn);
    try {
        if (use == StoreUse::Write) {
            MigratePostgres(m_conn, pgSteps);
            execParams(m_conn, "INSERT INTO servers (name) VALUES ($1) ON CONFLICT (name) DO NOTHING",
                       {m_serverName}, "baza historii: serwer");
            const Result id = execParams(m_conn, "SELECT id FROM servers WHERE name = $1", {m_serverName},
                                         "baza historii: serwer");
            if (id.rows() != 1) throw HistoryError("baza historii: serwer nie został zapisany");
            m_serverId = id.number<std::int64_t>(0, 0).value_or(0);
            for (std::size_t size : chunkSizes)
                checked(m_conn,
                        PQprepare(m_conn, ("insert" + std::to_string(size)).c_str(), insertSql(size).c_str(),
                                  0, nullptr),
                        "baza historii: przygotowanie zapisu");
        } else {
            const Result exists = pgExec(m_conn, "SELECT to_regclass('history_schema') IS NOT NULL",
                                         "baza historii: wersja schematu");
            const Result v = pgExec(m_conn,
                                    exists.boolean(0, 0).value_or(false)
                                        ? "SELECT coalesce(max(version), 0) FROM history_schema"
                                        : "SELECT 0",
                                    "baza historii: wersja schematu");
            const int version = v.number<int>(0, 0).value_or(0);
            if (version != int(pgSteps.size()))
                throw HistoryError(m_where + " ma schemat w wersji " + std::to_string(version) +
                                   ", a program zna wersję " + std::to_string(pgSteps.size()));
        }
        auto catalog = std::make_unique<PostgresCatalog>(m_conn, use);
        m_events = std::make_unique<PostgresEvents>(m_conn, use, catalog->version() >= 3);
        m_catalog = std::move(catalog);
    } catch (...) {
        PQfinish(m_conn);
        throw;
    }
}

PostgresHistoryStore::~PostgresHistoryStore() {
    m_events.reset();
    m_catalog.reset();
    PQfinish(m_conn);
}

HistoryCatalog& PostgresHistoryStore::catalog() {
    return *m_catalog;
}

HistoryEvents& PostgresHistoryStore::events() {
    return *m_events;
}

std::string PostgresHistoryStore::describe() const {
    return m_where;
}

std::int64_t PostgresHistoryStore::vehicleId(const std::string& name,
                                             std::map<std::string, std::int64_t>& added) {
    if (auto it = m_vehicleIds.find(name); it != m_vehicleIds.end()) return it->second;
    if (auto it = added.find(name); it != added.end()) return it->second;
    // Another server may add the same vehicle at the same moment: its insert is waited for, then read.
    execParams(m_conn, "INSERT INTO vehicles (name) VALUES ($1) ON CONFLICT (name) DO NOTHING", {name},
               "baza historii: pojazd");
    const Result id =
        execParams(m_conn, "SELECT id FROM vehicles WHERE name = $1", {name}, "baza historii: pojazd");
    if (id.rows() != 1) throw HistoryError("baza historii: pojazd nie został zapisany");
    const std::int64_t value = id.number<std::int64_t>(0, 0).value_or(0);
    added.emplace(name, value);
    return value;
}

void PostgresHistoryStore::insertRows(const std::vector<HistoryRecord>& batch, std::size_t first,
                                      std::size_t count, const std::vector<std::int64_t>& vehicleIds) {
    const std::string name = "insert" + std::to_string(count);
    std::vector<Param> params;
    params.reserve(count * columnsPerRow);
    for (std::size_t i = first; i < first + count; ++i) {
        const HistoryRecord& r = batch[i];
        params.push_back(number(vehicleIds[i]));
        params.push_back(number(pgMicros(r.received)));
        params.push_back(number(m_serverId));
        params.push_back(r.deviceTime ? Param(r.deviceTime->isoDateTime()) : std::nullopt);
        params.push_back(optionalParam(r.latitude));
        params.push_back(optionalParam(r.longitude));
        params.push_back(optionalParam(r.speedKmh));
        params.push_back(optionalParam(r.speedLimitKmh));
        params.push_back(r.driver);
        params.push_back(optionalParam(r.gpsFix));
        params.push_back(optionalParam(r.engineOn));
        params.push_back(r.fuel);
        params.push_back(optionalParam(r.distanceM));
    }
    const auto values = pointers(params);
    PGresult* result = PQexecPrepared(m_conn, name.c_str(), static_cast<int>(values.size()), values.data(),
                                      nullptr, nullptr, 0);
    checked(m_conn, result, "baza historii: zapis nieudany");
}

void PostgresHistoryStore::append(const std::vector<HistoryRecord>& batch, BatchToken token) {
    if (m_serverId == 0) throw HistoryError("baza historii otwarta tylko do odczytu");
    std::map<std::string, std::int64_t> added;
    try {
        pgExec(m_conn, "BEGIN", "baza historii");
        std::vector<std::int64_t> ids;
        ids.reserve(batch.size());
        for (const HistoryRecord& r : batch)
            ids.push_back(vehicleId(r.vehicle, added));
        std::size_t done = 0;
        for (std::size_t size : chunkSizes)
            while (batch.size() - done >= size) {
                insertRows(batch, done, size, ids);
                done += size;
            }
        execParams(
            m_conn,
            "UPDATE servers SET last_run = $2::bigint, last_batch = $3::bigint WHERE id = $1::smallint",
            {number(m_serverId), number(static_cast<std::int64_t>(token.run)),
             number(static_cast<std::int64_t>(token.seq))},
            "baza historii: zapis nieudany");
        pgExec(m_conn, "COMMIT", "baza historii: zapis nieudany");
    } catch (...) {
        pgRollback(m_conn);
        throw;
    }
    m_vehicleIds.merge(added);
}

bool PostgresHistoryStore::holdsBatch(BatchToken token) {
    const Result last = execParams(m_conn, "SELECT last_run, last_batch FROM servers WHERE name = $1",
                                   {m_serverName}, "baza historii");
    if (last.rows() != 1 || last.isNull(0, 0)) return false;
    return static_cast<std::uint64_t>(*last.number<std::int64_t>(0, 0)) == token.run &&
           static_cast<std::uint64_t>(*last.number<std::int64_t>(0, 1)) >= token.seq;
}

std::vector<HistoryPoint> PostgresHistoryStore::route(std::string_view vehicle, Instant from, Instant to) {
    const std::string sql =
        std::string("SELECT (extract(epoch FROM p.received_at) * 1000000)::bigint, s.name, "
                    "to_char(p.device_time, 'YYYY-MM-DD HH24:MI:SS'), p.latitude, p.longitude, p.speed_kmh, "
                    "p.speed_limit_kmh, p.driver, p.gps_fix, p.engine_on, p.fuel, p.distance_m "
                    "FROM positions p JOIN servers s ON s.id = p.server_id "
                    "WHERE p.vehicle_id = (SELECT id FROM vehicles WHERE name = $1) AND p.received_at >= ") +
        instantOf2 + " AND p.received_at < " + instantOf3 + " ORDER BY p.received_at";
    const Result r =
        execParams(m_conn, sql, {std::string(vehicle), number(pgMicros(from)), number(pgMicros(to))},
                   "baza historii: odczyt trasy");
    std::vector<HistoryPoint> points;
    points.reserve(static_cast<std::size_t>(r.rows()));
    for (int i = 0; i < r.rows(); ++i) {
        HistoryPoint p;
        p.vehicle = std::string(vehicle);
        p.received = Instant(std::chrono::microseconds(r.number<std::int64_t>(i, 0).value_or(0)));
        p.server = r.text(i, 1);
        if (!r.isNull(i, 2)) p.deviceTime = DateTime::parseDateTime(r.text(i, 2));
        p.latitude = r.number<double>(i, 3);
        p.longitude = r.number<double>(i, 4);
        p.speedKmh = r.number<double>(i, 5);
        p.speedLimitKmh = r.number<int>(i, 6);
        p.driver = r.text(i, 7);
        p.gpsFix = r.boolean(i, 8);
        p.engineOn = r.boolean(i, 9);
        p.fuel = r.text(i, 10);
        p.distanceM = r.number<int>(i, 11);
        points.push_back(std::move(p));
    }
    return points;
}

std::vector<std::string> PostgresHistoryStore::vehicles() {
    const Result r = pgExec(m_conn, "SELECT name FROM vehicles ORDER BY name", "baza historii");
    std::vector<std::string> names;
    for (int i = 0; i < r.rows(); ++i)
        names.push_back(r.text(i, 0));
    return names;
}

PruneStep PostgresHistoryStore::pruneStep(Instant before, std::size_t limit) {
    PruneStep result;
    std::int64_t cursor = m_pruneAfter;
    const std::string prune =
        std::string("DELETE FROM positions WHERE ctid = ANY (ARRAY(SELECT ctid FROM positions "
                    "WHERE vehicle_id = $1::integer AND received_at < ") +
        instantOf2 + " LIMIT $3::bigint))";
    try {
        pgExec(m_conn, "BEGIN", "baza historii");
        while (result.deleted < limit) {
            const Result next =
                execParams(m_conn, "SELECT id FROM vehicles WHERE id > $1::integer ORDER BY id LIMIT 1",
                           {number(cursor)}, "baza historii: porządki");
            if (next.rows() == 0) {
                result.finished = true;
                break;
            }
            const std::int64_t vehicle = next.number<std::int64_t>(0, 0).value_or(0);
            const std::size_t room = limit - result.deleted;
            const Result deleted = execParams(
                m_conn, prune, {number(vehicle), number(pgMicros(before)), number(std::int64_t(room))},
                "baza historii: porządki");
            result.deleted += deleted.affected();
            if (deleted.affected() < room) cursor = vehicle;
        }
        pgExec(m_conn, "COMMIT", "baza historii: porządki");
    } catch (...) {
        pgRollback(m_conn);
        throw;
    }
    m_pruneAfter = result.finished ? 0 : cursor;
    return result;
}
