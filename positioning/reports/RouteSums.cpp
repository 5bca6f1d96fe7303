/*
 * Folds the trips and stops that FindMovement reports for the points into one summary.
 */
#include "RouteSums.h"

RouteSummary SumsByTrips(const std::vector<HistoryPoint>& points, const TripRules& rules) {
    const Movement m = FindMovement(points, rules);
    RouteSummary s;
    s.points = points.size();
    for (const Trip& t : m.trips) {
        s.distanceM += t.metres;
        // Each trip's time is cut to whole seconds before it is added, so two trips of 90.6 s
        // count 180 s, not 181.
        s.driving += std::chrono::duration_cast<std::chrono::seconds>(t.duration());
    }
    for (const Stop& stop : m.stops)
        s.stops.push_back({stop.start, stop.end, stop.where.latitude, stop.where.longitude});
    return s;
}
