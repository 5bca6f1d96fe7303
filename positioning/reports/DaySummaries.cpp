/*
 * Adds up what vehicles or drivers did on each local day. A call of add takes one vehicle's trips
 * and stops, cuts their time at local midnight through m_days.split and adds the parts to the rows
 * in m_rows, held by key and day. Calls accumulate, so a driver who used several vehicles gets one
 * row a day that names them all. The movement must come from the same points that are passed in,
 * since its trips and stops index into them.
 */
#include "DaySummaries.h"

#include <algorithm>

namespace {
namespace day_summaries {
double seconds(Duration d) {
    return std::chrono::duration<double>(d).count();
}

// The total stays empty until a first value comes, so a day without a measured use is told apart
// from one that used nothing.
void addFuel(std::optional<double>& total, double value) {
    total = total.value_or(0) + value;
}
} // namespace day_summaries
} // namespace

using namespace day_summaries;

DayRow& DaySummaries::row(const std::string& key, const LocalDays::Day& day, const std::string& vehicle) {
    DayRow& r = m_rows[{key, day.date.secondsSinceEpoch()}];
    // An empty key is also the lawful key of "no driver", so the empty vehicle set is needed to
    // tell a row just made by the map.
    if (r.key.empty() && r.vehicles.empty()) {
        r.key = key;
        r.day = day.date;
    }
    r.vehicles.insert(vehicle);
    return r;
}

void DaySummaries::add(const std::string& vehicle, const std::vector<HistoryPoint>& P,
                       const Movement& movement, std::optional<double> tankLitres, const TripRules& rules) {
    const auto keyOf = [&](const std::string& driver) { return m_by == By::Vehicle ? vehicle : driver; };
    for (const Trip& t : movement.trips) {
        const std::string key = keyOf(t.driver);
        // Counted apart from the split below, which calls nothing for a trip that starts and ends
        // at the same instant.
        row(key, m_days.of(t.start), vehicle).figures.trips += 1;
        m_days.split(t.start, t.end, [&](const LocalDays::Day& d, Instant a, Instant b) {
            row(key, d, vehicle).figures.driving += b - a;
        });
        // Km as the steps fell, a step across midnight shared by its time; fuel as the km.
        std::map<std::int64_t, double> metresByDay;
        for (const TripStep& s : t.steps) {
            if (s.metres <= 0) continue;
            // A step without length in time cannot be shared out, and dividing by it would fail,
            // so its metres go whole to the day of its end.
            if (s.to <= s.from) {
                const auto& d = m_days.of(s.to);
                row(key, d, vehicle).figures.metres += s.metres;
                metresByDay[d.date.secondsSinceEpoch()] += s.metres;
                continue;
            }
            const double whole = seconds(s.to - s.from);
            m_days.split(s.from, s.to, [&](const LocalDays::Day& d, Instant a, Instant b) {
                // A step of 1200 m from 23:50 to 00:10 gives 600 m to each day.
                const double share = s.metres * seconds(b - a) / whole;
                row(key, d, vehicle).figures.metres += share;
                metresByDay[d.date.secondsSinceEpoch()] += share;
            });
        }
        // Only a fall in level is a use; a trip that ends with as much or more, as after
        // refuelling, adds no fuel.
        if (t.fuelStart && t.fuelEnd && *t.fuelStart > *t.fuelEnd && t.metres > 0) {
            const double used = *t.fuelStart - *t.fuelEnd;
            for (const auto& [day, metres] : metresByDay) {
                DayFigures& f = m_rows[{key, day}].figures;
                // With 10 per cent used over 40 km, a day with 30 of them gets 7.5 per cent, which
                // is 6 litres of an 80 litre tank. The row exists already, made when its metres
                // were added.
                addFuel(f.fuelPercent, used * metres / t.metres);
                if (tankLitres) addFuel(f.fuelLitres, used * metres / t.metres * *tankLitres / 100);
            }
        }
        for (std::size_t k = t.first; k <= t.last && k < P.size(); ++k) {
            DayFigures& f = row(key, m_days.of(P[k].received), vehicle).figures;
            f.maxKmh = std::max(f.maxKmh, P[k].speedKmh.value_or(0));
            // The last point still counts for the top speed, but no step of this trip begins at
            // it.
            if (k == t.last) break;
            const Duration step = P[k + 1].received - P[k].received;
            const int limit = P[k].speedLimitKmh.value_or(0);
            if (step <= rules.longestGap && limit > 0 && P[k].speedKmh.value_or(0) > limit)
                m_days.split(P[k].received, P[k + 1].received,
                             [&](const LocalDays::Day& d, Instant a, Instant b) {
                                 row(key, d, vehicle).figures.overLimit += b - a;
                             });
        }
    }
    for (const Stop& s : movement.stops) {
        const std::string key = keyOf(s.driver);
        m_days.split(s.start, s.end, [&](const LocalDays::Day& d, Instant a, Instant b) {
            row(key, d, vehicle).figures.stopped += b - a;
        });
        // A step with the engine on counts for at most longestGap, since nothing is known of the
        // engine during a long silence.
        for (std::size_t k = s.first; k < s.last && k + 1 < P.size(); ++k)
            if (P[k].engineOn.value_or(false))
                m_days.split(P[k].received, std::min(P[k + 1].received, P[k].received + rules.longestGap),
                             [&](const LocalDays::Day& d, Instant a, Instant b) {
                                 row(key, d, vehicle).figures.idling += b - a;
                             });
    }
}

std::vector<DayRow> DaySummaries::rows() const {
    std::vector<DayRow> out;
    out.reserve(m_rows.size());
    for (const auto& [key, r] : m_rows)
        out.push_back(r);
    return out;
}
