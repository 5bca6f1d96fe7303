/*
 * Finds the stays of one vehicle in known places by a single pass over its points in order. Places
 * the vehicle is inside are held open in a map; a report outside closes them, and the end of the
 * points closes the rest. Closing works out the departure and drops mere drives through.
 */
#include "Visits.h"

#include <algorithm>
#include <map>

namespace {
namespace visits {
// Indices into the points: the report that opened the stay and the latest one still inside.
struct Open {
    std::size_t first;
    std::size_t lastInside;
};

} // namespace visits
} // namespace

using namespace visits;

std::vector<Visit> FindVisits(const std::vector<HistoryPoint>& P, const PlaceIndex& places,
                              const Movement& movement, const TripRules& rules) {
    std::vector<Visit> out;
    std::map<std::size_t, Open> open; // by place
    std::vector<std::size_t> inside;
    // leftAt is the first report outside; with stillThere it is not consulted, and the stay ends
    // at the last report inside.
    const auto close = [&](std::size_t place, const Open& o, std::size_t leftAt, bool stillThere) {
        const Place& p = places.places()[place];
        Visit v;
        v.placeId = p.id;
        v.place = p.name;
        v.first = o.first;
        v.arrival = P[o.first].received;
        // Left at the first report outside, unless a silence hides when.
        const bool seen = !stillThere && P[leftAt].received - P[o.lastInside].received <= rules.longestGap;
        // With a longest gap of 15 minutes, last inside at 10:00 and outside at 10:10 gives 10:10;
        // outside at 10:40 gives 10:00.
        v.last = seen ? leftAt : o.lastInside;
        v.departure = P[v.last].received;
        v.stillThere = stillThere;
        const bool stopped = std::any_of(movement.stops.begin(), movement.stops.end(), [&](const Stop& s) {
            return s.start >= v.arrival && s.start <= P[o.lastInside].received;
        });
        // With stopAfter at 300 s, four minutes inside without a stop is dropped and six are kept.
        if (!stopped && v.duration() < rules.stopAfter) return;
        v.driver = MostCommonDriver(P, o.first, o.lastInside);
        out.push_back(std::move(v));
    };
    for (std::size_t i = 0; i < P.size(); ++i) {
        // A report without a position neither closes a stay nor extends it.
        if (!HasFix(P[i])) continue;
        places.holding(*P[i].latitude, *P[i].longitude, inside);
        for (auto it = open.begin(); it != open.end();) {
            if (std::find(inside.begin(), inside.end(), it->first) == inside.end()) {
                close(it->first, it->second, i, false);
                it = open.erase(it);
            } else {
                it->second.lastInside = i;
                ++it;
            }
        }
        // try_emplace leaves a place already open untouched, so its first report inside stays the
        // arrival.
        for (std::size_t place : inside)
            open.try_emplace(place, Open{i, i});
    }
    for (const auto& [place, o] : open)
        close(place, o, o.lastInside, true);
    // The map yields stays in closing order, hence the sort; the name settles equal arrivals.
    std::sort(out.begin(), out.end(), [](const Visit& a, const Visit& b) {
        return a.arrival != b.arrival ? a.arrival < b.arrival : a.place < b.place;
    });
    return out;
}
