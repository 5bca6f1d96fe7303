#include "RouteSummary.h"

#include <cmath>
#include <numbers>

namespace {
namespace route_summary {
bool located(const HistoryPoint& p) {
    return p.latitude && p.longitude && p.gpsFix.value_or(true);
}
} // namespace route_summary
} // namespace

using namespace route_summary;

double GreatCircleMeters(double lat1, double lon1, double lat2, double lon2) {
    constexpr double earthRadius = 6371008.8; // mean radius
    constexpr double rad = std::numbers::pi / 180;
    const double dLat = (lat2 - lat1) * rad;
    const double dLon = (lon2 - lon1) * rad;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * earthRadius * std::asin(std::min(1.0, std::sqrt(a)));
}

RouteSummary SummarizeRoute(const std::vector<HistoryPoint>& points, const RouteRules& rules) {
    RouteSummary s;
    s.points = points.size();
    const HistoryPoint* lastLocated = nullptr;
    std::optional<RouteStop> stop;
    const auto endStop = [&](Instant at) {
        if (!stop) return;
        stop->to = at;
        if (stop->duration() > rules.shortestStop) s.stops.push_back(*stop);
        stop.reset();
    };
    for (std::size_t i = 0; i < points.size(); ++i) {
        const HistoryPoint& p = points[i];
        if (located(p)) {
            if (lastLocated)
                s.distanceM += GreatCircleMeters(*lastLocated->latitude, *lastLocated->longitude, *p.latitude,
                                                 *p.longitude);
            lastLocated = &p;
            if (stop && !stop->latitude) {
                stop->latitude = p.latitude;
                stop->longitude = p.longitude;
            }
        }
        if (i + 1 == points.size()) break;
        const auto gap = points[i + 1].received - p.received;
        const bool driving = p.speedKmh.value_or(0) >= rules.movingKmh && gap <= rules.longestGap;
        if (driving) {
            s.driving += std::chrono::duration_cast<std::chrono::seconds>(gap);
            endStop(p.received);
        } else if (!stop) {
            stop = RouteStop{p.received, p.received, std::nullopt, std::nullopt};
            if (located(p)) {
                stop->latitude = p.latitude;
                stop->longitude = p.longitude;
            }
        }
    }
    if (!points.empty()) endStop(points.back().received);
    return s;
}
