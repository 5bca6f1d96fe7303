/*
 * Keeps fleet events as rows of one PostgreSQL table, over a connection that the class uses but
 * does not close. Writes pass writable() first and throw on a read-only store, while reads on a
 * database without the table return nothing. The SELECTs that return events share one column list,
 * which readAll turns into FleetEvent objects by position. An event's id ties memory to the table:
 * saveEvents inserts when it is 0 and updates when it is set, so a caller must keep the ids it
 * fills in.
 */
#include "PostgresEvents.h"

#include "PgQuery.h"

namespace {
namespace pg_events {

using namespace pg_store;

// Moments travel as microseconds since 1970 UTC, both ways.
constexpr const char* columns =
    "id, server, vehicle, kind, detail, (extract(epoch FROM start_at) * 1000000)::bigint, "
    "(extract(epoch FROM end_at) * 1000000)::bigint, latitude, longitude, place, speed_kmh, limit_kmh, "
    "fuel_before, fuel_after, note, (extract(epoch FROM acknowledged_at) * 1000000)::bigint, "
    "acknowledged_note";

// Builds the SQL that turns a bigint parameter into a timestamptz: at(5) gives the epoch plus $5
// microseconds. A NULL parameter makes the whole sum NULL, which is how an open event gets a NULL
// end_at.
std::string at(int parameter) {
    return "('epoch'::timestamptz + $" + std::to_string(parameter) + "::bigint * interval '1 microsecond')";
}

// An absent moment becomes an SQL NULL, not the epoch: end_at IS NULL is what openEvents looks
// for.
Param micros(const std::optional<Instant>& t) {
    if (!t) return std::nullopt;
    return number(pgMicros(*t));
}

std::optional<Instant> instant(const Result& r, int row, int c) {
    const auto v = r.number<std::int64_t>(row, c);
    if (!v) return std::nullopt;
    return Instant(std::chrono::microseconds(*v));
}

// The indexes follow the order of the columns constant: 0 is id, 6 is end_at, 16 is
// acknowledged_note. A column added or moved there must be moved here too, since nothing else ties
// the two together.
std::vector<FleetEvent> readAll(const Result& r) {
    std::vector<FleetEvent> out;
    out.reserve(static_cast<std::size_t>(r.rows()));
    for (int i = 0; i < r.rows(); ++i) {
        FleetEvent e;
        e.id = r.number<std::int64_t>(i, 0).value_or(0);
        e.server = r.text(i, 1);
        e.vehicle = r.text(i, 2);
        // A kind name this program does not know still loads, as Urzadzenie, so one odd row does
        // not fail the whole read.
        e.kind = EventKindNamed(r.text(i, 3)).value_or(EventKind::Urzadzenie);
        e.detail = r.text(i, 4);
        e.start = instant(r, i, 5).value_or(Instant{});
        e.end = instant(r, i, 6);
        e.latitude = r.number<double>(i, 7);
        e.longitude = r.number<double>(i, 8);
        e.place = r.text(i, 9);
        e.speedKmh = r.number<double>(i, 10);
        e.limitKmh = r.number<int>(i, 11);
        e.fuelBefore = r.number<double>(i, 12);
        e.fuelAfter = r.number<double>(i, 13);
        e.note = r.text(i, 14);
        e.acknowledged = instant(r, i, 15);
        e.acknowledgedNote = r.text(i, 16);
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace pg_events
} // namespace

using namespace pg_events;

void PostgresEvents::writable() const {
    if (m_use != StoreUse::Write || !m_present) throw HistoryError("baza historii otwarta tylko do odczytu");
}

// Saves the whole list in one transaction: a failure rolls everything back and is rethrown, and
// the caller's events then keep the ids they had.
void PostgresEvents::saveEvents(std::vector<FleetEvent>& events) {
    writable();
    const std::string add =
        "INSERT INTO events (server, vehicle, kind, detail, start_at, end_at, latitude, "
        "longitude, place, speed_kmh, limit_kmh, fuel_before, fuel_after, note) VALUES ($1, $2, "
        "$3, $4, " +
        at(5) + ", " + at(6) +
        ", $7::float8, $8::float8, $9, $10::float8, $11::integer, $12::float8, $13::float8, "
        "$14) RETURNING id";
    // An update leaves server, vehicle, kind, detail and start_at alone, so changes to those in
    // memory are not saved once the event has an id. The acknowledgement is not written here
    // either: that is acknowledge()'s work.
    const std::string change = "UPDATE events SET end_at = " + at(2) +
                               ", latitude = $3::float8, longitude = $4::float8, place = $5, speed_kmh = "
                               "$6::float8, limit_kmh = $7::integer, fuel_before = $8::float8, fuel_after = "
                               "$9::float8, note = $10 WHERE id = $1::bigint";
    // New ids wait here until the COMMIT. Written straight into events, an id from a rolled-back
    // insert would make the next save update a row that does not exist.
    std::vector<std::int64_t> ids;
    ids.reserve(events.size());
    try {
        pgExec(m_conn, "BEGIN", "baza historii");
        for (const FleetEvent& e : events) {
            if (e.id != 0) {
                execParams(m_conn, change,
                           {number(e.id), micros(e.end), optionalParam(e.latitude),
                            optionalParam(e.longitude), e.place, optionalParam(e.speedKmh),
                            optionalParam(e.limitKmh), optionalParam(e.fuelBefore),
                            optionalParam(e.fuelAfter), e.note},
                           "baza historii: zdarzenia");
                ids.push_back(e.id);
                continue;
            }
            const Result id = execParams(m_conn, add,
                                         {e.server, e.vehicle, std::string(EventKindName(e.kind)), e.detail,
                                          number(pgMicros(e.start)), micros(e.end), optionalParam(e.latitude),
                                          optionalParam(e.longitude), e.place, optionalParam(e.speedKmh),
                                          optionalParam(e.limitKmh), optionalParam(e.fuelBefore),
                                          optionalParam(e.fuelAfter), e.note},
                                         "baza historii: zdarzenia");
            ids.push_back(id.number<std::int64_t>(0, 0).value_or(0));
        }
        pgExec(m_conn, "COMMIT", "baza historii: zapis nieudany");
    } catch (...) {
        pgRollback(m_conn);
        throw;
    }
    for (std::size_t i = 0; i < events.size(); ++i)
        events[i].id = ids[i];
}

std::vector<FleetEvent> PostgresEvents::events(const EventQuery& query) {
    if (!m_present) return {};
    // The range is half-open: an event starting exactly at from is found, one starting at to is
    // not. An empty vehicle or server switches its filter off, and the id gives events with equal
    // start times a fixed order.
    const std::string sql =
        std::string("SELECT ") + columns + " FROM events WHERE start_at >= " + at(1) + " AND start_at < " +
        at(2) +
        " AND ($3 = '' OR vehicle = $3) AND ($4 = '' OR server = $4) ORDER BY start_at DESC, "
        "id DESC LIMIT $5::bigint";
    // timestamptz ends at the year 294276: the open end of a range stands a little before it.
    const Instant latest = Instant(std::chrono::sys_days{std::chrono::year{200000} / 1 / 1});
    // A limit of 0 goes as NULL, which PostgreSQL reads as no limit; LIMIT 0 would return no rows.
    const Result r =
        execParams(m_conn, sql,
                   {number(pgMicros(query.from)), number(pgMicros(std::min(query.to, latest))), query.vehicle,
                    query.server, query.limit ? Param(std::to_string(query.limit)) : Param(std::nullopt)},
                   "baza historii: zdarzenia");
    return readAll(r);
}

std::vector<FleetEvent> PostgresEvents::openEvents(std::string_view server) {
    if (!m_present) return {};
    const Result r = execParams(m_conn,
                                std::string("SELECT ") + columns +
                                    " FROM events WHERE server = $1 AND end_at IS NULL ORDER BY start_at, id",
                                {std::string(server)}, "baza historii: zdarzenia");
    return readAll(r);
}

bool PostgresEvents::acknowledge(std::int64_t id, Instant when, const std::string& note) {
    writable();
    // The first acknowledgement wins. Testing acknowledged_at inside the UPDATE makes check and
    // write one step, so of two callers at the same moment only one gets true.
    const Result r =
        execParams(m_conn,
                   "UPDATE events SET acknowledged_at = " + at(2) +
                       ", acknowledged_note = $3 WHERE id = $1::bigint AND acknowledged_at IS NULL",
                   {number(id), number(pgMicros(when)), note}, "baza historii: zdarzenia");
    if (r.affected() > 0) return true;
    // No changed row means either an event already acknowledged or an id that is not there. This
    // query tells them apart: the first returns false, the second throws.
    const Result exists = execParams(m_conn, "SELECT 1 FROM events WHERE id = $1::bigint", {number(id)},
                                     "baza historii: zdarzenia");
    if (exists.rows() == 0)
        throw HistoryError("zdarzenia " + std::to_string(id) + " nie ma w bazie historii");
    return false;
}

std::size_t PostgresEvents::unacknowledged(std::string_view server) {
    if (!m_present) return 0;
    const Result r =
        execParams(m_conn, "SELECT count(*) FROM events WHERE server = $1 AND acknowledged_at IS NULL",
                   {std::string(server)}, "baza historii: zdarzenia");
    return r.number<std::size_t>(0, 0).value_or(0);
}

PruneStep PostgresEvents::pruneEvents(Instant before, std::size_t limit) {
    writable();
    // PostgreSQL's DELETE has no LIMIT, so the subquery picks the ids. Only start_at counts: open
    // and unacknowledged events go as well.
    const Result r =
        execParams(m_conn,
                   "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE start_at < " + at(1) +
                       " LIMIT $2::bigint)",
                   {number(pgMicros(before)), number(std::int64_t(limit))}, "baza historii: zdarzenia");
    // Fewer rows than the limit means no old ones are left: with a limit of 500, 500 deleted asks
    // for another step and 120 deleted ends the work.
    return {r.affected(), r.affected() < limit};
}
