/*
 * Turns a vehicle's reports into trips and stops. Finder walks the points once and cuts them into
 * segments, treating a pause as a candidate until it has lasted long enough to be a stop.
 * FindMovement then measures the trip segments, folds tiny trips into the stops around them, and
 * fills the details of each Trip and Stop from the points. Segments refer to points by index, so
 * the points must be in time order and stay unchanged throughout.
 */
#include "Movement.h"

#include "RouteExport.h"
#include "RouteSummary.h"

#include <algorithm>
#include <map>

namespace {
namespace movement {

double speedOf(const HistoryPoint& p) {
    return p.speedKmh.value_or(0);
}

// Engine on and faster than walking: driving whatever the position says.
bool driving(const HistoryPoint& p, const TripRules& r) {
    // An engine state not reported counts as on, so the speed alone decides then.
    return p.engineOn.value_or(true) && speedOf(p) > r.movingKmh;
}

// Where a vehicle stands: the first fix and the first counter reading of its stop.
struct Anchor {
    std::optional<double> lat, lon;
    std::optional<int> counter;
    Instant counterAt{};

    // Called for each report of a stop, it fills only what is still missing. The reference stays
    // at the first values, so a slow creep adds up against it and does not drag it along.
    void take(const HistoryPoint& p) {
        if (!lat && HasFix(p)) {
            lat = p.latitude;
            lon = p.longitude;
        }
        if (!counter && p.distanceM) {
            counter = p.distanceM;
            counterAt = p.received;
        }
    }
};

// The report must have a fix, as its position is read unchecked.
double metresBetween(const HistoryPoint& p, double lat, double lon) {
    return GreatCircleMeters(lat, lon, *p.latitude, *p.longitude);
}

// Both ends are included, and neighbours share the point where one turns into the other, so no
// time falls between them.
struct Segment {
    bool trip;
    std::size_t first, last;
};

// Holds the state of one walk: whether it is in a trip, where the open segment starts, and what it
// is measured against. While in a trip, m_candidate is a pause that may become a stop; while
// standing, m_anchor is the spot. The call of segments hands its list away, so a Finder serves one
// run.
class Finder {
  public:
    Finder(const std::vector<HistoryPoint>& points, const TripRules& rules) : P(points), R(rules) {}

    std::vector<Segment> segments() {
        const std::size_t n = P.size();
        if (n == 0) return {};
        // The walk begins as if in a trip; when the first report stands still, a candidate opens
        // at once and closeTrip drops the empty trip before it.
        bool inTrip = true;
        std::size_t start = 0;
        if (!driving(P[0], R)) beginCandidate(0);
        for (std::size_t i = 1; i < n; ++i) {
            const HistoryPoint& p = P[i];
            const bool gap = p.received - P[i - 1].received > R.longestGap;
            if (inTrip) {
                if (gap && !movedDuring(i - 1, i)) {
                    // Silent where it stood: the trip ended there and the stop covers the silence.
                    const std::size_t end = m_candidate ? m_candidate->first : i - 1;
                    // There is no continue in this branch: the report after the silence is then
                    // judged as one of a standing vehicle, and may start the next trip itself.
                    closeTrip(start, end);
                    inTrip = false;
                    start = end;
                    m_anchor = {};
                    for (std::size_t k = end; k < i; ++k)
                        m_anchor.take(P[k]);
                    m_candidate.reset();
                } else {
                    if (gap) m_candidate.reset(); // it drove on through the silence
                    if (m_candidate) {
                        // It moved on. With sparse reports the pause may already have lasted
                        // stopAfter, and then it is a stop up to this report; a shorter one stays
                        // inside the trip.
                        if (motion(i, m_candidate->anchor)) {
                            if (p.received - P[m_candidate->first].received >= R.stopAfter) {
                                closeTrip(start, m_candidate->first);
                                closeStop(m_candidate->first, i);
                                start = i;
                            }
                            m_candidate.reset();
                        } else {
                            m_candidate->anchor.take(p);
                            // With stopAfter at 5 minutes, driving at 10:00 and standing at 10:02,
                            // 10:04 and 10:07 closes the trip at 10:02, and the stop starts there,
                            // not at 10:07 when it was recognised.
                            if (p.received - P[m_candidate->first].received >= R.stopAfter) {
                                closeTrip(start, m_candidate->first);
                                inTrip = false;
                                start = m_candidate->first;
                                m_anchor = m_candidate->anchor;
                                m_candidate.reset();
                                // Going on would open a candidate at this report although the
                                // vehicle is no longer in a trip.
                                continue;
                            }
                        }
                    }
                    // This also follows a pause just ended by a shift of position at low speed:
                    // the new spot may be the next place to stand.
                    if (!m_candidate && !driving(p, R)) beginCandidate(i);
                    continue;
                }
            }
            // Standing.
            if (motion(i, m_anchor)) {
                // Left during a silence: the trip takes the silence, since when it left is unknown.
                const std::size_t from = gap && movedDuring(i - 1, i) && i - 1 > start ? i - 1 : i;
                // The stop must keep at least one step, so when the silence follows its first
                // report directly, the stop covers the silence and the trip begins after it.
                closeStop(start, from);
                inTrip = true;
                start = from;
                if (!driving(p, R)) beginCandidate(i);
            } else {
                m_anchor.take(p);
            }
        }
        if (inTrip) {
            // Standing only a moment when the range ends: the trip ended where it stood, and that is
            // a stop only when it is long enough or nothing moved at all.
            const std::size_t end = m_candidate ? m_candidate->first : n - 1;
            const bool kept = closeTrip(start, end);
            // A short pause at the end of the range becomes no segment, and its reports belong to
            // neither trip nor stop.
            if (m_candidate && (!kept || P[n - 1].received - P[end].received >= R.stopAfter))
                closeStop(end, n - 1);
        } else {
            closeStop(start, n - 1);
        }
        return std::move(m_segments);
    }

  private:
    struct Candidate {
        std::size_t first;
        Anchor anchor;
    };

    void beginCandidate(std::size_t i) {
        m_candidate = Candidate{i, {}};
        m_candidate->anchor.take(P[i]);
    }

    bool closeTrip(std::size_t first, std::size_t last) {
        // A trip of no report before a stop that starts the range is no trip.
        if (last <= first && first == 0 && m_segments.empty()) return false;
        m_segments.push_back({true, first, last});
        return true;
    }
    void closeStop(std::size_t first, std::size_t last) { m_segments.push_back({false, first, last}); }

    // Moved away from where it stood: by the engine and speed, by the counter, or by a position
    // that the next fix confirms (one report off the spot is the receiver's jitter).
    bool motion(std::size_t i, const Anchor& anchor) const {
        // The evidence is tried in turn: driving, then a counter rise, then the position. A small
        // or unusable counter rise does not settle it, so the position is still looked at.
        const HistoryPoint& p = P[i];
        if (driving(p, R)) return true;
        if (anchor.counter && p.distanceM)
            if (const auto rise = CounterRise(*anchor.counter, anchor.counterAt, *p.distanceM, p.received, R);
                rise && *rise > R.awayM)
                return true;
        if (!HasFix(p) || !anchor.lat || metresBetween(p, *anchor.lat, *anchor.lon) <= R.awayM) return false;
        if (speedOf(p) > R.movingKmh) return true;
        // The first fix among the next eight reports decides. If none of them has one, the single
        // position is believed.
        for (std::size_t j = i + 1; j < P.size() && j <= i + 8; ++j)
            if (HasFix(P[j])) return metresBetween(P[j], *anchor.lat, *anchor.lon) > R.awayM;
        return true;
    }

    // Across a silence: the counter or the positions say whether it is elsewhere; when neither
    // can, it is taken to have stayed.
    bool movedDuring(std::size_t a, std::size_t b) const {
        const HistoryPoint &p = P[a], &q = P[b];
        // When both reports have a fix, the positions settle it and the counter is not asked.
        if (HasFix(p) && HasFix(q)) return metresBetween(q, *p.latitude, *p.longitude) > R.samePlaceM;
        if (p.distanceM && q.distanceM)
            if (const auto rise = CounterRise(*p.distanceM, p.received, *q.distanceM, q.received, R))
                return *rise > R.samePlaceM;
        return false;
    }

    const std::vector<HistoryPoint>& P;
    const TripRules& R;
    std::vector<Segment> m_segments;
    std::optional<Candidate> m_candidate;
    Anchor m_anchor;
};

// The report before a trip's first one, so that the way covered up to that first report is
// measured too; the first report of all has none before it.
std::size_t before(std::size_t first) {
    return first > 0 ? first - 1 : 0;
}

Spot firstFix(const std::vector<HistoryPoint>& P, std::size_t first, std::size_t last) {
    for (std::size_t k = first; k <= last && k < P.size(); ++k)
        if (HasFix(P[k])) return {P[k].latitude, P[k].longitude};
    return {};
}

Spot lastFix(const std::vector<HistoryPoint>& P, std::size_t first, std::size_t last) {
    // Counting down with the test before the decrement reaches index 0 without wrapping the
    // unsigned value: 0 to 2 visits 2, 1, 0 and ends.
    for (std::size_t k = last + 1; k-- > first;)
        if (HasFix(P[k])) return {P[k].latitude, P[k].longitude};
    return {};
}

} // namespace movement
} // namespace

using namespace movement;

double Trip::meanKmh() const {
    // A trip of 30 km in 45 minutes gives 40 km/h; one without duration gives 0 instead of a
    // division by zero.
    const double hours = std::chrono::duration<double, std::ratio<3600>>(duration()).count();
    return hours > 0 ? metres / 1000 / hours : 0;
}

std::string DriverOf(const HistoryPoint& p) {
    // The padding has to go first, or a padded "Brak ID" would pass as a driver's identifier.
    std::string d = p.driver;
    while (!d.empty() && (d.back() == ' ' || d.back() == '\0'))
        d.pop_back();
    while (!d.empty() && (d.front() == ' ' || d.front() == '\0'))
        d.erase(d.begin());
    return d == "Brak ID" ? std::string() : d;
}

std::string MostCommonDriver(const std::vector<HistoryPoint>& P, std::size_t first, std::size_t last) {
    std::map<std::string, int> count;
    // Reports without a driver are not counted, so one named report outweighs many unnamed. On a
    // tie the identifier first in sort order wins, as only a larger count replaces the best.
    for (std::size_t k = first; k <= last && k < P.size(); ++k)
        if (std::string d = DriverOf(P[k]); !d.empty()) ++count[d];
    std::string best;
    int most = 0;
    for (const auto& [d, c] : count)
        if (c > most) best = d, most = c;
    return best;
}

Movement FindMovement(const std::vector<HistoryPoint>& P, const TripRules& R) {
    std::vector<Segment> segments = Finder(P, R).segments();

    // Trips too short in time and in distance are part of the stop around them.
    std::vector<double> metres(segments.size(), 0);
    // Measured before merging, because the distance decides what is merged; the indices match
    // segments, not merged.
    for (std::size_t s = 0; s < segments.size(); ++s)
        if (segments[s].trip) metres[s] = MeasureKm(P, before(segments[s].first), segments[s].last, R).metres;
    std::vector<Segment> merged;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const Segment& seg = segments[s];
        const bool hasStopAfter = s + 1 < segments.size() && !segments[s + 1].trip;
        const bool hasStopBefore = !merged.empty() && !merged.back().trip;
        // Both limits must be undercut: a brief trip that went far remains a trip, and so does a
        // slow one that took long.
        const bool tiny = seg.trip && P[seg.last].received - P[seg.first].received < R.shortestTrip &&
                          metres[s] < R.shortestTripM;
        if (tiny && hasStopBefore) {
            // A stop, a tiny trip and a stop become one stop; the increment consumes the second
            // stop. The merged stop is then the one before the next segment, so a whole chain of
            // tiny trips folds into it.
            merged.back().last = hasStopAfter ? segments[++s].last : seg.last;
        } else if (tiny && hasStopAfter) {
            merged.push_back({false, seg.first, segments[++s].last});
        } else if (!seg.trip && hasStopBefore) {
            merged.back().last = seg.last;
        } else {
            // A tiny trip with no stop on either side has nothing to join and stays a trip.
            merged.push_back(seg);
        }
    }

    Movement m;
    for (std::size_t s = 0; s < merged.size(); ++s) {
        const Segment& seg = merged[s];
        if (!seg.trip) {
            Stop stop;
            stop.first = seg.first;
            stop.last = seg.last;
            stop.start = P[seg.first].received;
            stop.end = P[seg.last].received;
            // Its own reports: not the first of the trip that ends it.
            const std::size_t own = s + 1 == merged.size() || seg.last == seg.first ? seg.last : seg.last - 1;
            stop.where = firstFix(P, seg.first, own);
            // Each step with the engine on adds at most longestGap, so a silence does not count
            // whole as idling.
            for (std::size_t k = seg.first; k < seg.last; ++k)
                if (P[k].engineOn.value_or(false))
                    stop.idling += std::min<Duration>(P[k + 1].received - P[k].received, R.longestGap);
            stop.driver = MostCommonDriver(P, seg.first, own);
            m.stops.push_back(std::move(stop));
            continue;
        }
        Trip t;
        t.first = seg.first;
        t.last = seg.last;
        t.start = P[seg.first].received;
        t.end = P[seg.last].received;
        // For a trip over points 9 to 14 the first step is the one from 8 to 9, so steps may begin
        // before the trip's start time.
        const std::size_t from = before(seg.first);
        const KmAlong km = MeasureKm(P, from, seg.last, R);
        t.metres = km.metres;
        t.kmSource = km.source;
        for (std::size_t k = 0; k < km.steps.size(); ++k)
            t.steps.push_back({P[from + k].received, P[from + k + 1].received, km.steps[k]});
        const bool afterStop = s > 0 && !merged[s - 1].trip;
        // Stops are added in order, so the last one is the stop just before this trip. Starting
        // from its place makes the trip begin exactly where the stop stood; the trip's own first
        // fix serves when the stop had none.
        t.from = afterStop ? m.stops.back().where : firstFix(P, seg.first, seg.last);
        if (!t.from.known()) t.from = firstFix(P, seg.first, seg.last);
        t.to = lastFix(P, seg.first, seg.last);
        for (std::size_t k = seg.first; k <= seg.last; ++k) {
            const HistoryPoint& p = P[k];
            t.maxKmh = std::max(t.maxKmh, speedOf(p));
            // Texts without a readable level are passed over, so the start and end are the first
            // and last levels that could be read.
            if (const auto level = FuelPercent(p.fuel)) {
                if (!t.fuelStart) t.fuelStart = level;
                t.fuelEnd = level;
            }
        }
        for (std::size_t k = seg.first; k < seg.last; ++k) {
            const Duration step = P[k + 1].received - P[k].received;
            // A silence is counted as a gap and never as speeding, since the speed at its
            // beginning says nothing about the time that follows.
            if (step > R.longestGap) {
                ++t.gaps;
                t.gapTime += step;
            } else if (P[k].speedLimitKmh.value_or(0) > 0 && speedOf(P[k]) > *P[k].speedLimitKmh) {
                t.overLimit += step;
            }
        }
        t.driver = MostCommonDriver(P, seg.first, seg.last);
        m.trips.push_back(std::move(t));
    }
    return m;
}
