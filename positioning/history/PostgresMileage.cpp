// The mileage log's tables in the PostgreSQL history, shared by every server of the database.
#include "PostgresCatalog.h"

#include "PgQuery.h"

namespace {
namespace pg_mileage {

using namespace pg_store;

// From this catalog version on the mileage tables are taken to exist. The reads below return an
// empty list for an older one, where their SELECTs would name tables that are not there.
constexpr int pgMileageVersion = 2;

Instant pgInstant(std::int64_t us) {
    return Instant(std::chrono::microseconds(us));
}

// Expects the YYYY-MM-DD text that the queries make with to_char, which does not depend on the
// session's date style. Text that does not parse throws, so a wrong day never gets into the log.
DateTime pgDay(const Result& r, int row, int c) {
    const auto day = DateTime::parseDate(r.text(row, c));
    if (!day) throw HistoryError("baza historii: nieoczekiwana data " + r.text(row, c));
    return *day;
}

// For columns where NULL has a meaning, such as the last_day of a start. NULL must be tested
// first, because pgDay treats whatever it cannot parse as an error.
std::optional<DateTime> pgOptionalDay(const Result& r, int row, int c) {
    if (r.isNull(row, c)) return std::nullopt;
    return pgDay(r, row, c);
}

Param dayParam(const std::optional<DateTime>& day) {
    if (!day) return std::nullopt;
    return day->isoDate();
}

// A missing value reads as 0, so where NULL means something the caller must ask isNull first, as
// mileageMonths does for kept_us.
std::int64_t pgWhole(const Result& r, int row, int c) {
    return r.number<std::int64_t>(row, c).value_or(0);
}

} // namespace pg_mileage
} // namespace

using namespace pg_mileage;

std::vector<MileageStart> PostgresCatalog::mileageStarts() {
    std::vector<MileageStart> out;
    if (m_version < pgMileageVersion) return out;
    const Result r = pgExec(m_conn,
                            "SELECT vehicle, to_char(first_day, 'YYYY-MM-DD'), odometer_km, "
                            "to_char(last_day, 'YYYY-MM-DD') FROM mileage_starts ORDER BY vehicle",
                            "baza historii: ewidencja przebiegu");
    for (int i = 0; i < r.rows(); ++i)
        out.push_back(
            {r.text(i, 0), pgDay(r, i, 1), r.number<double>(i, 2).value_or(0), pgOptionalDay(r, i, 3)});
    return out;
}

void PostgresCatalog::saveMileageStart(const MileageStart& start) {
    // Both calls come before the SQL, so if either throws the table stays as it was.
    writable();
    CheckMileageStart(start);
    // A vehicle has one start, and saving it again replaces all three values; without a last day,
    // an earlier one is cleared to NULL. ON CONFLICT (vehicle) needs a unique index on that
    // column.
    execParams(m_conn,
               "INSERT INTO mileage_starts (vehicle, first_day, odometer_km, last_day) VALUES ($1, $2::date, "
               "$3::float8, $4::date) ON CONFLICT (vehicle) DO UPDATE SET first_day = excluded.first_day, "
               "odometer_km = excluded.odometer_km, last_day = excluded.last_day",
               {start.vehicle, start.firstDay.isoDate(), number(start.odometerKm), dayParam(start.lastDay)},
               "baza historii: ewidencja przebiegu");
}

void PostgresCatalog::removeMileageStart(const std::string& vehicle) {
    writable();
    // A vehicle that has no start is not an error: the statement simply deletes nothing.
    execParams(m_conn, "DELETE FROM mileage_starts WHERE vehicle = $1", {vehicle},
               "baza historii: ewidencja przebiegu");
}

std::vector<TripPurpose> PostgresCatalog::tripPurposes(const std::string& vehicle, Instant from, Instant to) {
    std::vector<TripPurpose> out;
    if (m_version < pgMileageVersion) return out;
    // Trip starts are stored as plain microseconds, so they compare exactly with what
    // saveTripPurpose wrote. A trip starting at from is included, one starting at to is not.
    const Result r =
        execParams(m_conn,
                   "SELECT trip_start_us, purpose FROM trip_purposes WHERE vehicle = $1 AND "
                   "trip_start_us >= $2::bigint AND trip_start_us < $3::bigint ORDER BY trip_start_us",
                   {vehicle, number(pgMicros(from)), number(pgMicros(to))}, "baza historii: cele wyjazdów");
    for (int i = 0; i < r.rows(); ++i)
        out.push_back({vehicle, pgInstant(pgWhole(r, i, 0)), r.text(i, 1)});
    return out;
}

void PostgresCatalog::saveTripPurpose(const TripPurpose& purpose) {
    writable();
    CheckTripPurpose(purpose);
    // An empty purpose means none: the row is deleted instead of storing an empty text, and
    // tripPurposes then has no entry for that trip. Clearing a purpose that was never set changes
    // nothing.
    if (purpose.purpose.empty()) {
        execParams(m_conn, "DELETE FROM trip_purposes WHERE vehicle = $1 AND trip_start_us = $2::bigint",
                   {purpose.vehicle, number(pgMicros(purpose.tripStart))}, "baza historii: cele wyjazdów");
        return;
    }
    // The key is the vehicle and the exact start. A trip whose start shifts by even a microsecond
    // counts as another trip and does not find the purpose saved before.
    execParams(m_conn,
               "INSERT INTO trip_purposes (vehicle, trip_start_us, purpose) VALUES ($1, $2::bigint, $3) "
               "ON CONFLICT (vehicle, trip_start_us) DO UPDATE SET purpose = excluded.purpose",
               {purpose.vehicle, number(pgMicros(purpose.tripStart)), purpose.purpose},
               "baza historii: cele wyjazdów");
}

std::vector<MileageMonthRecord> PostgresCatalog::mileageMonths(const std::string& vehicle) {
    std::vector<MileageMonthRecord> out;
    if (m_version < pgMileageVersion) return out;
    const Result r =
        execParams(m_conn,
                   "SELECT to_char(month, 'YYYY-MM-DD'), corrected_end_km, kept_us, "
                   "to_char(first_day, 'YYYY-MM-DD'), to_char(last_day, 'YYYY-MM-DD'), start_km, "
                   "end_km, end_corrected, km FROM mileage_months WHERE vehicle = $1 ORDER BY month",
                   {vehicle}, "baza historii: ewidencja przebiegu");
    for (int i = 0; i < r.rows(); ++i) {
        MileageMonthRecord m{vehicle, pgDay(r, i, 0), r.number<double>(i, 1), std::nullopt};
        // kept_us decides whether the month has a kept part; when it is NULL, the columns after it
        // are not read. The list of entries starts empty and is filled by the second query.
        if (!r.isNull(i, 2))
            m.kept = KeptMileageMonth{pgInstant(pgWhole(r, i, 2)),
                                      pgDay(r, i, 3),
                                      pgDay(r, i, 4),
                                      r.number<double>(i, 5),
                                      r.number<double>(i, 6),
                                      r.boolean(i, 7).value_or(false),
                                      r.number<double>(i, 8).value_or(0),
                                      {}};
        out.push_back(std::move(m));
    }
    // One query brings the entries of all the vehicle's months. They arrive ordered by month and
    // number, so appending them gives each month its entries in order without a sort here.
    const Result e =
        execParams(m_conn,
                   "SELECT to_char(month, 'YYYY-MM-DD'), number, start_us, end_us, purpose, from_place, "
                   "to_place, km, driver FROM mileage_entries WHERE vehicle = $1 ORDER BY month, number",
                   {vehicle}, "baza historii: ewidencja przebiegu");
    for (int i = 0; i < e.rows(); ++i) {
        const DateTime month = pgDay(e, i, 0);
        // An entry whose month has no record, or a record without a kept part, is passed over:
        // there is nowhere to put it.
        for (MileageMonthRecord& m : out)
            if (m.month == month && m.kept)
                m.kept->entries.push_back({int(pgWhole(e, i, 1)), pgInstant(pgWhole(e, i, 2)),
                                           pgInstant(pgWhole(e, i, 3)), e.text(i, 4), e.text(i, 5),
                                           e.text(i, 6), e.number<double>(i, 7).value_or(0), e.text(i, 8)});
    }
    return out;
}

void PostgresCatalog::saveMileageMonth(const MileageMonthRecord& record) {
    writable();
    CheckMileageMonth(record);
    const std::string month = record.month.isoDate();
    // The month is replaced whole: old rows are deleted, then the record is written, so entries no
    // longer in it disappear. The transaction keeps a failure halfway from losing the earlier
    // month.
    inTransaction(m_conn, [&] {
        const std::string what = "baza historii: ewidencja przebiegu";
        execParams(m_conn, "DELETE FROM mileage_entries WHERE vehicle = $1 AND month = $2::date",
                   {record.vehicle, month}, what);
        execParams(m_conn, "DELETE FROM mileage_months WHERE vehicle = $1 AND month = $2::date",
                   {record.vehicle, month}, what);
        // A record with neither a corrected end nor a kept part amounts to a removal. The return
        // leaves only the lambda, after the two deletes, and mileageMonths then no longer lists
        // the month.
        if (!record.correctedEndKm && !record.kept) return;
        const KeptMileageMonth* k = record.kept ? &*record.kept : nullptr;
        // Without a kept part the seven columns from kept_us to km go in as NULL, which is how
        // mileageMonths recognises a month that has only a corrected end.
        execParams(
            m_conn,
            "INSERT INTO mileage_months (vehicle, month, corrected_end_km, kept_us, first_day, last_day, "
            "start_km, end_km, end_corrected, km) VALUES ($1, $2::date, $3::float8, $4::bigint, $5::date, "
            "$6::date, $7::float8, $8::float8, $9::boolean, $10::float8)",
            {record.vehicle, month, optionalParam(record.correctedEndKm),
             k ? number(pgMicros(k->keptAt)) : Param(), k ? Param(k->firstDay.isoDate()) : Param(),
             k ? Param(k->lastDay.isoDate()) : Param(), k ? optionalParam(k->startKm) : Param(),
             k ? optionalParam(k->endKm) : Param(),
             k ? optionalParam(std::optional<bool>(k->endCorrected)) : Param(), k ? number(k->km) : Param()},
            what);
        // Entries belong to the kept part, so a month with only a corrected end is complete at
        // this point.
        if (!k) return;
        // The number comes from the entry itself, not from its place in the list, and
        // mileageMonths sorts by it when reading back.
        for (const MileageEntry& e : k->entries)
            execParams(
                m_conn,
                "INSERT INTO mileage_entries (vehicle, month, number, start_us, end_us, purpose, from_place, "
                "to_place, km, driver) VALUES ($1, $2::date, $3::integer, $4::bigint, $5::bigint, $6, $7, "
                "$8, "
                "$9::float8, $10)",
                {record.vehicle, month, number(std::int64_t(e.number)), number(pgMicros(e.start)),
                 number(pgMicros(e.end)), e.purpose, e.from, e.to, number(e.km), e.driver},
                what);
    });
}
