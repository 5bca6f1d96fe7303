/*
 * Checks how a list of history points is reduced to a distance, a driving time and a list of
 * stops. The tests describe routes as short tables of reports in minutes after t0, and route()
 * turns them into the points that SummarizeRoute takes. Distance depends on position and fix,
 * while driving and stops depend on time and speed, so the two are tested in separate tables. The
 * last test covers where a stop is placed and how a changed rule affects it.
 */
#include "RouteSummary.h"

#include <gtest/gtest.h>

namespace {
namespace route_summary_test {

using namespace std::chrono_literals;

const Instant t0 = Instant(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 6h);
// About 111195 m, the length of one degree on a sphere of this radius in metres.
const double metresPerDegree = 6371008.8 * 3.14159265358979323846 / 180; // on a great circle

// Position and fix have defaults, so the cases about time give only a minute and a speed. An empty
// fix means that the device never reported one, which is not the same as false.
struct Report {
    int minute;
    std::optional<double> speed;
    std::optional<double> lat = 52.0;
    std::optional<double> lon = 19.0;
    std::optional<bool> fix = true;
};

std::vector<HistoryPoint> route(const std::vector<Report>& reports) {
    std::vector<HistoryPoint> points;
    for (const Report& r : reports) {
        HistoryPoint p;
        p.received = t0 + std::chrono::minutes(r.minute);
        p.speedKmh = r.speed;
        p.latitude = r.lat;
        p.longitude = r.lon;
        p.gpsFix = r.fix;
        points.push_back(p);
    }
    return points;
}

TEST(RouteSummary, DistanceRunsAlongThePositionsThatHaveAFix) {
    EXPECT_NEAR(GreatCircleMeters(0, 0, 1, 0), metresPerDegree, 0.01);
    EXPECT_NEAR(GreatCircleMeters(0, 10, 0, 11), metresPerDegree, 0.01);
    EXPECT_NEAR(GreatCircleMeters(52.2297, 21.0122, 52.2297, 21.0122), 0, 1e-9);
    struct Case {
        const char* what;
        std::vector<Report> reports;
        double metres;
    };
    // A report that is passed over breaks no leg: the distance goes straight from the report
    // before it to the one after. With 10°,10° skipped, the way from 0° to 1° is one degree, not a
    // detour of many.
    const Case cases[] = {
        {"no reports", {}, 0},
        {"one report", {{0, 50, 52, 19}}, 0},
        {"along a meridian and back", {{0, 50, 0, 0}, {2, 50, 1, 0}, {4, 50, 0, 0}}, 2 * metresPerDegree},
        {"a report without a fix is passed over",
         {{0, 50, 0, 0}, {2, 50, 10, 10, false}, {4, 50, 1, 0}},
         metresPerDegree},
        {"a report without a position is passed over",
         {{0, 50, 0, 0}, {2, 50, std::nullopt, std::nullopt}, {4, 50, 1, 0}},
         metresPerDegree},
        {"a fix never reported counts as one", {{0, 50, 0, 0}, {2, 50, 1, 0, std::nullopt}}, metresPerDegree},
        // Away from 0°,0° a degree of latitude and one of longitude differ.
        {"north along the meridian of 19°E", {{0, 50, 52, 19}, {2, 50, 53, 19}}, metresPerDegree},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RouteSummary s = SummarizeRoute(route(c.reports));
        // All reports count as points, even those the distance passes over.
        EXPECT_EQ(s.points, c.reports.size());
        EXPECT_NEAR(s.distanceM, c.metres, 0.01);
    }
}

TEST(RouteSummary, DrivingTimeAndStopsLongerThanTheLimit) {
    struct Case {
        const char* what;
        std::vector<Report> reports;
        std::chrono::minutes driving;
        std::vector<std::pair<int, int>> stops; // from and to, minutes after t0
    };
    // The time between two reports belongs to the speed of the earlier one. In the first case 0 to
    // 4 and 12 to 14 are driving, 6 minutes, and the stop runs from 4 to 12. A gap longer than 15
    // minutes counts as standing whatever the speed, so the silence from 2 to 62 becomes a stop.
    const Case cases[] = {
        {"a stop of eight minutes between two drives",
         {{0, 50}, {2, 50}, {4, 0}, {6, 0}, {8, 0}, {10, 0}, {12, 40}, {14, 40}},
         6min,
         {{4, 12}}},
        {"a stop of exactly five minutes is not longer than five",
         {{0, 50}, {4, 0}, {9, 50}, {10, 50}},
         5min,
         {}},
        {"below 1 km/h the vehicle stands, as the grid's Postoj",
         {{0, 0.99}, {10, 1.0}, {12, 1.0}},
         2min,
         {{0, 10}}},
        {"an unknown speed counts as standing", {{0, std::nullopt}, {6, 50}, {8, 50}}, 2min, {{0, 6}}},
        {"a silence longer than the longest gap is not driving",
         {{0, 50}, {2, 50}, {62, 50}, {64, 50}},
         4min,
         {{2, 62}}},
        {"a stop that lasts to the end of the route", {{0, 50}, {2, 0}, {4, 0}, {20, 0}}, 2min, {{2, 20}}},
        {"reports exactly the longest gap apart are driving", {{0, 50}, {15, 50}}, 15min, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RouteSummary s = SummarizeRoute(route(c.reports));
        EXPECT_EQ(s.driving, c.driving);
        // Stops the test here if the counts differ, since the loop below indexes both lists.
        ASSERT_EQ(s.stops.size(), c.stops.size());
        for (std::size_t i = 0; i < c.stops.size(); ++i) {
            EXPECT_EQ(s.stops[i].from, t0 + std::chrono::minutes(c.stops[i].first));
            EXPECT_EQ(s.stops[i].to, t0 + std::chrono::minutes(c.stops[i].second));
        }
    }
}

TEST(RouteSummary, AStopStandsWhereItsFirstLocatedReportIs) {
    // The stop begins at minute 2 without a position, so its place comes from minute 4, at 2,2.
    // Neither the drive before it at 1,1 nor the later report at 3,3 may be used. It lasts until
    // the drive at minute 12, hence 10 minutes.
    auto points =
        route({{0, 50, 1, 1}, {2, 0, std::nullopt, std::nullopt}, {4, 0, 2, 2}, {10, 0, 3, 3}, {12, 30}});
    const RouteSummary s = SummarizeRoute(points);
    ASSERT_EQ(s.stops.size(), 1u);
    EXPECT_EQ(s.stops[0].latitude, 2.0);
    EXPECT_EQ(s.stops[0].longitude, 2.0);
    EXPECT_EQ(s.stops[0].duration(), 10min);
    RouteRules rules;
    // With the limit raised to 15 minutes the same stop of 10 minutes is too short to be listed.
    rules.shortestStop = 15min;
    EXPECT_TRUE(SummarizeRoute(points, rules).stops.empty());
}

} // namespace route_summary_test
} // namespace
