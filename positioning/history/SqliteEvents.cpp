/*
 * Keeps fleet events in one table: new ones are inserted, known ones updated, and they are listed,
 * acknowledged, counted and pruned by age. Reads go through one shared column list and one row
 * reader, so listed events are built alike. Changes first pass the write check, while reads on a
 * file without the table answer empty or zero. An event's id is the link between calls: saving
 * hands it out, and later saves and the acknowledgement find the row by it.
 */
#include "SqliteEvents.h"

#include "SqliteStatement.h"

namespace {
namespace sqlite_events {

using namespace sqlite_store;

// The order is a contract with readEvent, which takes the values by position, 0 for id up to 16
// for acknowledged_note. A column put in the middle shifts every index after it.
constexpr const char* columns =
    "id, server, vehicle, kind, detail, start_us, end_us, latitude, longitude, place, speed_kmh, limit_kmh, "
    "fuel_before, fuel_after, note, acknowledged_us, acknowledged_note";

std::optional<std::int64_t> micros(const std::optional<Instant>& t) {
    if (!t) return std::nullopt;
    return sqliteMicros(*t);
}

std::optional<Instant> instant(const Statement& q, int c) {
    if (q.isNull(c)) return std::nullopt;
    return Instant(std::chrono::microseconds(q.integer(c)));
}

FleetEvent readEvent(const Statement& q) {
    FleetEvent e;
    e.id = q.integer(0);
    e.server = q.text(1);
    e.vehicle = q.text(2);
    // A kind name this program does not know becomes Urzadzenie, so one such row does not make the
    // whole list unreadable.
    e.kind = EventKindNamed(q.text(3)).value_or(EventKind::Urzadzenie);
    e.detail = q.text(4);
    e.start = Instant(std::chrono::microseconds(q.integer(5)));
    e.end = instant(q, 6);
    e.latitude = q.optional<double>(7);
    e.longitude = q.optional<double>(8);
    e.place = q.text(9);
    e.speedKmh = q.optional<double>(10);
    e.limitKmh = q.optional<int>(11);
    e.fuelBefore = q.optional<double>(12);
    e.fuelAfter = q.optional<double>(13);
    e.note = q.text(14);
    e.acknowledged = instant(q, 15);
    e.acknowledgedNote = q.text(16);
    return e;
}

std::vector<FleetEvent> readAll(Statement& q) {
    std::vector<FleetEvent> out;
    try {
        while (q.step())
            out.push_back(readEvent(q));
    } catch (...) {
        // The statement is reset on the way out too, so a row that fails to read does not leave
        // the query open on the shared connection.
        q.reset();
        throw;
    }
    q.reset();
    return out;
}

} // namespace sqlite_events
} // namespace

using namespace sqlite_events;

void SqliteEvents::writable() const {
    // Both conditions matter: a handle opened for writing is still refused when the table is not
    // there.
    if (m_use != StoreUse::Write || !m_present) throw HistoryError("baza historii otwarta tylko do odczytu");
}

void SqliteEvents::saveEvents(std::vector<FleetEvent>& events) {
    writable();
    Transaction transaction(m_db);
    Statement add(m_db,
                  "INSERT INTO events (server, vehicle, kind, detail, start_us, end_us, latitude, longitude, "
                  "place, speed_kmh, limit_kmh, fuel_before, fuel_after, note) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) RETURNING id");
    Statement change(m_db, "UPDATE events SET end_us = ?2, latitude = ?3, longitude = ?4, place = ?5, "
                           "speed_kmh = ?6, limit_kmh = ?7, fuel_before = ?8, fuel_after = ?9, note = ?10 "
                           "WHERE id = ?1");
    std::vector<std::int64_t> ids;
    ids.reserve(events.size());
    for (const FleetEvent& e : events) {
        // Id 0 marks an event not stored yet. For any other, only the end, position, place,
        // speeds, fuel and note are rewritten; server, vehicle, kind, detail, start and
        // acknowledgement stay as stored.
        if (e.id != 0) {
            change.bind(1, e.id)
                .bind(2, micros(e.end))
                .bind(3, e.latitude)
                .bind(4, e.longitude)
                .bind(5, e.place)
                .bind(6, e.speedKmh)
                .bind(7, e.limitKmh)
                .bind(8, e.fuelBefore)
                .bind(9, e.fuelAfter)
                .bind(10, e.note)
                .run();
            ids.push_back(e.id);
            continue;
        }
        add.bind(1, e.server)
            .bind(2, e.vehicle)
            .bind(3, EventKindName(e.kind))
            .bind(4, e.detail)
            .bind(5, sqliteMicros(e.start))
            .bind(6, micros(e.end))
            .bind(7, e.latitude)
            .bind(8, e.longitude)
            .bind(9, e.place)
            .bind(10, e.speedKmh)
            .bind(11, e.limitKmh)
            .bind(12, e.fuelBefore)
            .bind(13, e.fuelAfter)
            .bind(14, e.note);
        // RETURNING makes the insert yield one row, the new id, so it is stepped like a query and
        // reset before the next event is bound.
        if (!add.step()) throw HistoryError("baza historii: zdarzenie nie zostało zapisane");
        ids.push_back(add.integer(0));
        add.reset();
    }
    transaction.commit();
    // Only once all are in.
    for (std::size_t i = 0; i < events.size(); ++i)
        events[i].id = ids[i];
}

std::vector<FleetEvent> SqliteEvents::events(const EventQuery& query) {
    if (!m_present) return {};
    // The range takes in from and leaves out to, so adjoining ranges share no event. An empty
    // vehicle or server matches all of them. Limit 0 is bound as -1, which SQLite reads as no
    // limit.
    Statement q(m_db, std::string("SELECT ") + columns +
                          " FROM events WHERE start_us >= ?1 AND start_us < ?2 AND (?3 = '' OR vehicle = ?3) "
                          "AND (?4 = '' OR server = ?4) ORDER BY start_us DESC, id DESC LIMIT ?5");
    q.bind(1, sqliteMicros(query.from))
        .bind(2, sqliteMicros(query.to))
        .bind(3, query.vehicle)
        .bind(4, query.server)
        .bind(5, query.limit ? static_cast<std::int64_t>(query.limit) : std::int64_t(-1));
    return readAll(q);
}

std::vector<FleetEvent> SqliteEvents::openEvents(std::string_view server) {
    if (!m_present) return {};
    Statement q(m_db, std::string("SELECT ") + columns +
                          " FROM events WHERE server = ?1 AND end_us IS NULL ORDER BY start_us, id");
    q.bind(1, server);
    return readAll(q);
}

bool SqliteEvents::acknowledge(std::int64_t id, Instant at, const std::string& note) {
    writable();
    Transaction transaction(m_db);
    Statement find(m_db, "SELECT acknowledged_us IS NULL FROM events WHERE id = ?1");
    find.bind(1, id);
    if (!find.step()) throw HistoryError("zdarzenia " + std::to_string(id) + " nie ma w bazie historii");
    const bool waiting = find.integer(0) != 0;
    find.reset();
    // The first acknowledgement stands: a second call changes neither its time nor its note and
    // gets false. An id that is not there throws instead.
    if (!waiting) return false;
    Statement(m_db, "UPDATE events SET acknowledged_us = ?2, acknowledged_note = ?3 WHERE id = ?1")
        .bind(1, id)
        .bind(2, sqliteMicros(at))
        .bind(3, note)
        .run();
    transaction.commit();
    return true;
}

std::size_t SqliteEvents::unacknowledged(std::string_view server) {
    if (!m_present) return 0;
    Statement q(m_db, "SELECT count(*) FROM events WHERE server = ?1 AND acknowledged_us IS NULL");
    q.bind(1, server);
    q.step();
    return static_cast<std::size_t>(q.integer(0));
}

// Deletes at most limit events. Fewer than asked means none older are left: with limit 500 and 700
// old events, the first call deletes 500 and is not finished, the second deletes 200 and is.
PruneStep SqliteEvents::pruneEvents(Instant before, std::size_t limit) {
    writable();
    Statement(m_db, "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE start_us < ?1 LIMIT ?2)")
        .bind(1, sqliteMicros(before))
        .bind(2, static_cast<std::int64_t>(limit))
        .run();
    const auto deleted = static_cast<std::size_t>(sqlite3_changes(m_db));
    return {deleted, deleted < limit};
}
