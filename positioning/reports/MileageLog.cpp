/*
 * Builds a vehicle's mileage log month by month. MileageLog::months loads the log's start and the
 * stored month records, then walks forward from the earliest month that matters, carrying the
 * odometer from each month's end to the next one's start. A month comes either from its kept copy
 * or from ComputeMileageMonth, which turns points into trips and trips into entries. The editing
 * methods only save to the catalog, so months has to be called again to see their effect.
 */
#include "MileageLog.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {
namespace mileage_log {

// Readings and km are told to a tenth of a km (the counter's unit): less is no change.
bool sameKm(double a, double b) {
    return std::abs(a - b) < 0.05;
}

bool sameKm(const std::optional<double>& a, const std::optional<double>& b) {
    // Two unknown readings are the same; one known and one unknown are a change.
    if (!a || !b) return a.has_value() == b.has_value();
    return sameKm(*a, *b);
}

// Keeps each word once, in the order first found, however many entries differ.
void add(std::vector<std::string>& words, const char* word) {
    if (std::find(words.begin(), words.end(), word) == words.end()) words.emplace_back(word);
}

// The inProgress and outsideLog flags keep their false defaults, as keep stores only months that
// are over and in the log. The log's own days and changedSince are filled in by months.
MileageMonth fromKept(const std::string& vehicle, const DateTime& month, const KeptMileageMonth& kept) {
    MileageMonth m;
    m.vehicle = vehicle;
    m.month = month;
    m.firstDay = kept.firstDay;
    m.lastDay = kept.lastDay;
    m.startKm = kept.startKm;
    m.endKm = kept.endKm;
    m.endCorrected = kept.endCorrected;
    m.km = kept.km;
    m.entries = kept.entries;
    m.keptAt = kept.keptAt;
    return m;
}

// The trips at a month's edges are whole when the points reach this far past it.
constexpr int marginDays = 1;

} // namespace mileage_log
} // namespace

using namespace mileage_log;

bool Keepable(const MileageMonth& month) {
    return !month.inProgress && !month.outsideLog && !month.keptAt;
}

DateTime MonthOf(const DateTime& day) {
    return DateTime::fromParts(day.year(), day.month(), 1);
}

DateTime NextMonth(const DateTime& month) {
    return month.month() == 12 ? DateTime::fromParts(month.year() + 1, 1, 1)
                               : DateTime::fromParts(month.year(), month.month() + 1, 1);
}

std::string MonthName(const DateTime& month) {
    static constexpr std::array<const char*, 12> names = {"styczeń",  "luty",        "marzec",   "kwiecień",
                                                          "maj",      "czerwiec",    "lipiec",   "sierpień",
                                                          "wrzesień", "październik", "listopad", "grudzień"};
    return std::string(names[std::size_t(month.month() - 1)]) + " " + std::to_string(month.year());
}

// Trips are found in all the points and then filtered by their start, so the points may reach into
// the neighbouring months. The odometer fields stay empty here, because they depend on earlier
// months.
MileageMonth ComputeMileageMonth(const std::string& vehicle, const DateTime& month,
                                 const std::vector<HistoryPoint>& points, const ReportContext& context,
                                 const std::map<Instant, std::string>& purposes,
                                 const std::optional<MileageStart>& start, Instant now) {
    MileageMonth m;
    m.vehicle = vehicle;
    m.month = month;
    const DateTime next = NextMonth(month);
    m.firstDay = month;
    m.lastDay = next.addDays(-1);
    if (start) {
        // A log begun on 10 March makes March run from the 10th to the 31st, and trips before the
        // 10th are left out.
        m.firstDay = std::max(m.firstDay, start->firstDay);
        if (start->lastDay) m.lastDay = std::min(m.lastDay, *start->lastDay);
        // Set when the log begins in a later month or ended before this one began.
        m.outsideLog = start->firstDay >= next || (start->lastDay && *start->lastDay < month);
    }
    m.inProgress = InstantFromLocal(next) > now;
    if (m.inProgress) m.lastDay = std::min(m.lastDay, LocalFromInstant(now).date());
    if (m.outsideLog) {
        // The clamping above may have crossed the two days over, so a month outside the log shows
        // its full span and no entries.
        m.firstDay = month;
        m.lastDay = next.addDays(-1);
        return m;
    }
    // The end is the midnight after the last day, so that day counts whole.
    const Instant from = InstantFromLocal(m.firstDay), to = InstantFromLocal(m.lastDay.addDays(1));
    const Movement movement = FindMovement(points, context.rules);
    for (const Trip& t : movement.trips) {
        // Only the start decides: a trip begun at 23:50 on the last day belongs here with all its
        // km, and the next month skips it.
        if (t.start < from || t.start >= to) continue;
        MileageEntry e;
        // Numbers come from the entries taken, so trips filtered out leave no holes.
        e.number = int(m.entries.size()) + 1;
        e.start = t.start;
        e.end = t.end;
        // A purpose is matched by the exact start instant of the trip.
        if (const auto p = purposes.find(t.start); p != purposes.end()) e.purpose = p->second;
        e.from = SpotName(t.from, context.places);
        e.to = SpotName(t.to, context.places);
        e.km = t.metres / 1000;
        e.driver = t.driver.empty() ? std::string() : context.driverName(t.driver);
        m.km += e.km;
        m.entries.push_back(std::move(e));
    }
    return m;
}

std::vector<std::string> MileageChanges(const KeptMileageMonth& kept, const MileageMonth& now) {
    std::vector<std::string> words;
    const auto& a = kept.entries;
    const auto& b = now.entries;
    // The loop stops at the first difference, and unequal counts keep it from running, so b is
    // never read past its end.
    bool sameTrips = a.size() == b.size();
    for (std::size_t i = 0; sameTrips && i < a.size(); ++i)
        sameTrips = a[i].start == b[i].start && a[i].end == b[i].end && sameKm(a[i].km, b[i].km);
    // Once the trips differ, entries at the same index may be different journeys, so places,
    // drivers and purposes are compared only when the trips match.
    if (!sameTrips) {
        add(words, "przejazdy");
    } else {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].from != b[i].from || a[i].to != b[i].to) add(words, "miejsca");
            if (a[i].driver != b[i].driver) add(words, "kierowcy");
            if (a[i].purpose != b[i].purpose) add(words, "cele wyjazdów");
        }
    }
    if (!sameKm(kept.startKm, now.startKm) || !sameKm(kept.endKm, now.endKm)) add(words, "stan licznika");
    return words;
}

// The context is held by reference and must outlive the log. The moment is fixed here, so one
// object judges which months are over and stamps kept ones by the same time.
MileageLog::MileageLog(HistoryStore& store, const ReportContext& context, Instant now)
    : m_store(store), m_context(context), m_now(now) {}

MileageMonth MileageLog::computed(const std::string& vehicle, const DateTime& month,
                                  const std::optional<MileageStart>& start) {
    const DateTime next = NextMonth(month);
    const auto points = m_store.route(vehicle, InstantFromLocal(month.addDays(-marginDays)),
                                      InstantFromLocal(next.addDays(marginDays)));
    // The purposes need no margin, since only trips starting in the month become entries.
    std::map<Instant, std::string> purposes;
    for (const TripPurpose& p :
         m_store.catalog().tripPurposes(vehicle, InstantFromLocal(month), InstantFromLocal(next)))
        purposes[p.tripStart] = p.purpose;
    return ComputeMileageMonth(vehicle, month, points, m_context, purposes, start, m_now);
}

std::vector<MileageMonth> MileageLog::months(const std::string& vehicle, const DateTime& from,
                                             const DateTime& to) {
    HistoryCatalog& catalog = m_store.catalog();
    std::optional<MileageStart> start;
    for (const MileageStart& s : catalog.mileageStarts())
        if (s.vehicle == vehicle) start = s;
    std::map<DateTime, MileageMonthRecord> records;
    for (MileageMonthRecord& r : catalog.mileageMonths(vehicle))
        records[r.month] = std::move(r);

    const DateTime firstMonth = MonthOf(from);
    // The end is exclusive: up to 1 April 00:00 the last month is March. The max gives at least
    // the month of from when the range is empty.
    const DateTime lastMonth = MonthOf(std::max(from, to.addSeconds(-1)));
    // The odometer is carried from the log's start, or from the earliest month the office fixed.
    DateTime begin = firstMonth;
    if (start) {
        begin = std::min(begin, MonthOf(start->firstDay));
    } else {
        for (const auto& [month, r] : records)
            if (r.correctedEndKm || r.kept) begin = std::min(begin, month);
    }

    std::vector<MileageMonth> out;
    std::optional<double> carried;
    // Months before firstMonth are walked only for the odometer and are not returned.
    for (DateTime month = begin; month <= lastMonth; month = NextMonth(month)) {
        const bool shown = month >= firstMonth;
        const auto record = records.find(month);
        const MileageMonthRecord* fixed = record == records.end() ? nullptr : &record->second;
        // The reading entered for the start replaces whatever was carried so far; a correction of
        // the same month's end still overrides it below.
        if (start && month == MonthOf(start->firstDay)) carried = start->odometerKm;
        const std::optional<double> correction = fixed ? fixed->correctedEndKm : std::nullopt;
        // A month not shown whose end was corrected needs no trips.
        if (!shown && correction) {
            carried = correction;
            continue;
        }
        MileageMonth m;
        if (fixed && fixed->kept) {
            m = fromKept(vehicle, month, *fixed->kept);
            if (shown) {
                // The month is also made afresh, only to name what changed; the kept figures are
                // what is shown. It starts from the odometer as carried now, so a correction to an
                // earlier month appears as "stan licznika".
                MileageMonth now = computed(vehicle, month, start);
                now.startKm = now.outsideLog ? std::nullopt : carried;
                now.endKm = correction    ? correction
                            : now.startKm ? std::optional(*now.startKm + now.km)
                                          : std::nullopt;
                m.changedSince = MileageChanges(*fixed->kept, now);
            }
            // A correction comes first, then the end as kept, then the carried reading plus the
            // kept km. Thus 10000 km carried and 250 km kept give 10250 km when the kept month has
            // no end of its own.
            carried = correction ? correction
                      : m.endKm  ? m.endKm
                      : carried  ? std::optional(*carried + m.km)
                                 : std::nullopt;
        } else {
            m = computed(vehicle, month, start);
            // A month outside the log has no odometer and leaves the carried one untouched.
            if (!m.outsideLog) {
                m.startKm = carried;
                m.endKm = carried ? std::optional(*carried + m.km) : std::nullopt;
                if (correction) {
                    m.endKm = correction;
                    m.endCorrected = true;
                }
                // Without a start or a correction this stays unknown; the first correction met
                // gives the following months their start.
                carried = m.endKm;
            }
        }
        if (start) {
            m.logFirstDay = start->firstDay;
            m.logLastDay = start->lastDay;
        }
        if (shown) out.push_back(std::move(m));
    }
    return out;
}

int MileageLog::keep(const std::vector<MileageMonth>& months) {
    HistoryCatalog& catalog = m_store.catalog();
    int kept = 0;
    for (const MileageMonth& m : months) {
        if (!Keepable(m)) continue;
        MileageMonthRecord record{m.vehicle, m.month, std::nullopt, std::nullopt};
        // The stored record is taken over first, so that saving the kept copy carries along the
        // office's corrected end.
        for (const MileageMonthRecord& r : catalog.mileageMonths(m.vehicle))
            if (r.month == m.month) record = r;
        // The figures are copied from the month as it was shown, not computed again, so what is
        // kept equals what was exported.
        record.kept = KeptMileageMonth{m_now,   m.firstDay,     m.lastDay, m.startKm,
                                       m.endKm, m.endCorrected, m.km,      m.entries};
        catalog.saveMileageMonth(record);
        ++kept;
    }
    return kept;
}

void MileageLog::recompute(const std::string& vehicle, const DateTime& month) {
    HistoryCatalog& catalog = m_store.catalog();
    for (MileageMonthRecord r : catalog.mileageMonths(vehicle))
        if (r.month == month) {
            // Only the kept copy goes; a corrected end stays in the record. A month without a
            // record needs nothing.
            r.kept.reset();
            catalog.saveMileageMonth(r);
        }
}

void MileageLog::correctEnd(const std::string& vehicle, const DateTime& month, std::optional<double> endKm) {
    HistoryCatalog& catalog = m_store.catalog();
    // A month without a record gets a new one; an existing one keeps its kept copy, which goes on
    // showing the old end while later months start from the corrected one.
    MileageMonthRecord record{vehicle, month, std::nullopt, std::nullopt};
    for (const MileageMonthRecord& r : catalog.mileageMonths(vehicle))
        if (r.month == month) record = r;
    record.correctedEndKm = endKm;
    catalog.saveMileageMonth(record);
}

void MileageLog::setPurpose(const std::string& vehicle, Instant tripStart, const std::string& purpose) {
    m_store.catalog().saveTripPurpose({vehicle, tripStart, purpose});
}
