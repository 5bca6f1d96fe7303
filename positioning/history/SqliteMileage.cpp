// The mileage log's tables in the embedded history's file.
#include "SqliteCatalog.h"

#include "SqliteStatement.h"

namespace {
namespace sqlite_mileage {

using namespace sqlite_store;

// The catalog version that brings these tables. A reader may meet an older file, so each query
// here checks it first and answers empty, where preparing the statement would fail for want of the
// table.
constexpr int sqliteMileageVersion = 2;

Instant sqliteInstant(std::int64_t us) {
    return Instant(std::chrono::microseconds(us));
}

// Days are kept as ISO text. One that does not parse stops the read with an error, so a damaged
// date does not pass for a real one.
DateTime sqliteDay(const std::string& text) {
    const auto day = DateTime::parseDate(text);
    if (!day) throw HistoryError("baza historii: nieoczekiwana data " + text);
    return *day;
}

std::optional<DateTime> sqliteOptionalDay(const Statement& q, int c) {
    if (q.isNull(c)) return std::nullopt;
    return sqliteDay(q.text(c));
}

// The counterpart of sqliteOptionalDay: no day is stored as NULL, not as empty text, which
// sqliteDay would have to parse.
std::optional<std::string> sqliteDayText(const std::optional<DateTime>& day) {
    if (!day) return std::nullopt;
    return day->isoDate();
}

} // namespace sqlite_mileage
} // namespace

using namespace sqlite_mileage;

std::vector<MileageStart> SqliteCatalog::mileageStarts() {
    std::vector<MileageStart> out;
    if (m_version < sqliteMileageVersion) return out;
    Statement q(m_db,
                "SELECT vehicle, first_day, odometer_km, last_day FROM mileage_starts ORDER BY vehicle");
    while (q.step())
        out.push_back({q.text(0), sqliteDay(q.text(1)), q.real(2), sqliteOptionalDay(q, 3)});
    return out;
}

// A vehicle has one start. Saving again replaces the day, the odometer and the last day together,
// so a last day left empty clears the stored one.
void SqliteCatalog::saveMileageStart(const MileageStart& start) {
    writable();
    // Checked before any SQL runs, so a start that is refused leaves the stored one as it was.
    CheckMileageStart(start);
    Statement(
        m_db,
        "INSERT INTO mileage_starts (vehicle, first_day, odometer_km, last_day) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (vehicle) DO UPDATE SET first_day = excluded.first_day, "
        "odometer_km = excluded.odometer_km, last_day = excluded.last_day")
        .bind(1, start.vehicle)
        .bind(2, start.firstDay.isoDate())
        .bind(3, start.odometerKm)
        .bind(4, sqliteDayText(start.lastDay))
        .run();
}

void SqliteCatalog::removeMileageStart(const std::string& vehicle) {
    writable();
    Statement(m_db, "DELETE FROM mileage_starts WHERE vehicle = ?1").bind(1, vehicle).run();
}

// The range is half-open, from included and to left out, so a trip starting exactly at to belongs
// to the next range.
std::vector<TripPurpose> SqliteCatalog::tripPurposes(const std::string& vehicle, Instant from, Instant to) {
    std::vector<TripPurpose> out;
    if (m_version < sqliteMileageVersion) return out;
    Statement q(m_db,
                "SELECT trip_start_us, purpose FROM trip_purposes WHERE vehicle = ?1 AND trip_start_us >= ?2 "
                "AND trip_start_us < ?3 ORDER BY trip_start_us");
    q.bind(1, vehicle).bind(2, sqliteMicros(from)).bind(3, sqliteMicros(to));
    while (q.step())
        out.push_back({vehicle, sqliteInstant(q.integer(0)), q.text(1)});
    return out;
}

void SqliteCatalog::saveTripPurpose(const TripPurpose& purpose) {
    writable();
    CheckTripPurpose(purpose);
    // No purpose is kept as no row: saving an empty one deletes what was there, and doing so for a
    // trip without one changes nothing.
    if (purpose.purpose.empty()) {
        Statement(m_db, "DELETE FROM trip_purposes WHERE vehicle = ?1 AND trip_start_us = ?2")
            .bind(1, purpose.vehicle)
            .bind(2, sqliteMicros(purpose.tripStart))
            .run();
        return;
    }
    // The trip is known by its vehicle and its start to the microsecond, so only a save with
    // exactly the same start replaces the purpose; another start makes a second row.
    Statement(m_db, "INSERT INTO trip_purposes (vehicle, trip_start_us, purpose) VALUES (?1, ?2, ?3) "
                    "ON CONFLICT (vehicle, trip_start_us) DO UPDATE SET purpose = excluded.purpose")
        .bind(1, purpose.vehicle)
        .bind(2, sqliteMicros(purpose.tripStart))
        .bind(3, purpose.purpose)
        .run();
}

// Reads in two passes: first the vehicle's months, then the entries of those that were kept. ISO
// dates sort as text in calendar order, so 2024-02-01 comes before 2024-10-01.
std::vector<MileageMonthRecord> SqliteCatalog::mileageMonths(const std::string& vehicle) {
    std::vector<MileageMonthRecord> out;
    if (m_version < sqliteMileageVersion) return out;
    Statement q(m_db, "SELECT month, corrected_end_km, kept_us, first_day, last_day, start_km, end_km, "
                      "end_corrected, km FROM mileage_months WHERE vehicle = ?1 ORDER BY month");
    q.bind(1, vehicle);
    while (q.step()) {
        MileageMonthRecord r{vehicle, sqliteDay(q.text(0)), q.optional<double>(1), std::nullopt};
        // kept_us tells whether the month was kept. When it is NULL the columns after it are not
        // read, as sqliteDay would fail on their missing dates.
        if (!q.isNull(2))
            r.kept = KeptMileageMonth{sqliteInstant(q.integer(2)),
                                      sqliteDay(q.text(3)),
                                      sqliteDay(q.text(4)),
                                      q.optional<double>(5),
                                      q.optional<double>(6),
                                      q.integer(7) != 0,
                                      q.real(8),
                                      {}};
        out.push_back(std::move(r));
    }
    // One statement serves all the months and is reset after each, before the next month is bound.
    Statement entries(m_db, "SELECT number, start_us, end_us, purpose, from_place, to_place, km, driver "
                            "FROM mileage_entries WHERE vehicle = ?1 AND month = ?2 ORDER BY number");
    for (MileageMonthRecord& r : out) {
        if (!r.kept) continue;
        entries.bind(1, vehicle).bind(2, r.month.isoDate());
        while (entries.step())
            r.kept->entries.push_back({int(entries.integer(0)), sqliteInstant(entries.integer(1)),
                                       sqliteInstant(entries.integer(2)), entries.text(3), entries.text(4),
                                       entries.text(5), entries.real(6), entries.text(7)});
        entries.reset();
    }
    return out;
}

// Replaces the month as a whole: the old entries and the old row are deleted, then the new ones
// are written. All of it is one transaction, so a failure half-way does not leave a month without
// its entries.
void SqliteCatalog::saveMileageMonth(const MileageMonthRecord& record) {
    writable();
    CheckMileageMonth(record);
    const std::string month = record.month.isoDate();
    Transaction transaction(m_db);
    Statement(m_db, "DELETE FROM mileage_entries WHERE vehicle = ?1 AND month = ?2")
        .bind(1, record.vehicle)
        .bind(2, month)
        .run();
    Statement(m_db, "DELETE FROM mileage_months WHERE vehicle = ?1 AND month = ?2")
        .bind(1, record.vehicle)
        .bind(2, month)
        .run();
    // A record with neither a corrected end nor a kept month writes nothing back, so saving one
    // removes the month.
    if (record.correctedEndKm || record.kept) {
        const KeptMileageMonth* k = record.kept ? &*record.kept : nullptr;
        Statement add(m_db,
                      "INSERT INTO mileage_months (vehicle, month, corrected_end_km, kept_us, first_day, "
                      "last_day, start_km, end_km, end_corrected, km) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        // SQLite takes parameters that were never bound as NULL. For a month with only a corrected
        // end, 4 to 10 stay unbound, and mileageMonths reads the NULL kept_us as not kept.
        add.bind(1, record.vehicle).bind(2, month).bind(3, record.correctedEndKm);
        if (k)
            add.bind(4, sqliteMicros(k->keptAt))
                .bind(5, k->firstDay.isoDate())
                .bind(6, k->lastDay.isoDate())
                .bind(7, k->startKm)
                .bind(8, k->endKm)
                .bind(9, std::int64_t(k->endCorrected))
                .bind(10, k->km);
        add.run();
        Statement entry(m_db,
                        "INSERT INTO mileage_entries (vehicle, month, number, start_us, end_us, purpose, "
                        "from_place, to_place, km, driver) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        // The entry's own number is stored and not its place in the list, since mileageMonths
        // orders by it when reading back.
        if (k)
            for (const MileageEntry& e : k->entries)
                entry.bind(1, record.vehicle)
                    .bind(2, month)
                    .bind(3, std::int64_t(e.number))
                    .bind(4, sqliteMicros(e.start))
                    .bind(5, sqliteMicros(e.end))
                    .bind(6, e.purpose)
                    .bind(7, e.from)
                    .bind(8, e.to)
                    .bind(9, e.km)
                    .bind(10, e.driver)
                    .run();
    }
    transaction.commit();
}
