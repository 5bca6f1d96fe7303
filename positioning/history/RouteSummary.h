#pragma once

#include "HistoryRecord.h"

#include <chrono>
#include <optional>
#include <vector>

// How a route is read. Between two reports the vehicle counts as driving when the first report's
// speed is at least movingKmh (the grid's "Jazda") and the reports are at most longestGap apart; a
// longer silence is not counted as driving, since nothing says what the vehicle did meanwhile.
struct RouteRules {
    double movingKmh = 1.0;
    std::chrono::seconds longestGap = std::chrono::minutes(15);
    // Stops longer than this are listed.
    std::chrono::seconds shortestStop = std::chrono::minutes(5);
};

struct RouteStop {
    Instant from;
    Instant to;
    // Where the vehicle stood: the first report of the stop that has a position.
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::chrono::seconds duration() const {
        return std::chrono::duration_cast<std::chrono::seconds>(to - from);
    }
};

struct RouteSummary {
    std::size_t points = 0;
    // Along the reported positions with a GPS fix, point to point on the Earth's surface.
    double distanceM = 0;
    std::chrono::seconds driving{0};
    std::vector<RouteStop> stops;
};

// The points in order of receipt.
RouteSummary SummarizeRoute(const std::vector<HistoryPoint>& points, const RouteRules& rules = {});
// The great-circle distance in metres between two positions in degrees.
double GreatCircleMeters(double lat1, double lon1, double lat2, double lon2);
