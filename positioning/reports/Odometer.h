#pragma once

#include "TripRules.h"

#include <cstddef>
#include <optional>
#include <vector>

// Where the km of a trip come from: the device's distance counter, the positions it reported, or
// the counter with the positions standing in where it was reset.
enum class KmSource { Counter, Positions, Mixed };

struct KmAlong {
    // Metres of each step from one point to the next, first to last.
    std::vector<double> steps;
    double metres = 0;
    KmSource source = KmSource::Positions;
};

// The counter (units of 100 m, wrapping after 999.9 km) from one report to a later one: the metres
// it rose, or nothing when it went back or rose faster than a vehicle drives (reset, replaced).
std::optional<double> CounterRise(int fromM, Instant fromAt, int toM, Instant toAt, const TripRules& rules);

// The distance from points[first] to points[last]: by the counter when every point has one and it
// rises steadily, else along the positions with a fix.
KmAlong MeasureKm(const std::vector<HistoryPoint>& points, std::size_t first, std::size_t last,
                  const TripRules& rules);

bool HasFix(const HistoryPoint& p);
