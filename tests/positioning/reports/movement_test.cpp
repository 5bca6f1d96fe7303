// The trip rules on days made report by report: stops, traffic lights, the distance counter's wrap
// and resets, no fix, an engine bit that never shows the engine on, a parked vehicle's jitter, short
// trips, silences, midnight.
#include "Movement.h"

#include "reports_DrivenDay.h"

#include <gtest/gtest.h>

#include <functional>

namespace {
namespace movement_test {

using namespace std::chrono_literals;

const Instant morning = Instant(std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + 6h);

struct TripSeen {
    double km;
    KmSource source;
    int gaps;
};

struct Case {
    const char* what;
    std::function<void(DrivenDay&)> day;
    std::vector<TripSeen> trips;
    std::size_t stops;
};

TEST(Movement, TripsAndStopsFollowTheRules) {
    const Case cases[] = {
        {"a drive between two stops",
         [](DrivenDay& d) { d.stand(30min).drive(12000, 60).stand(30min); },
         {{12.0, KmSource::Counter, 0}},
         2},
        {"a traffic light of two minutes is no stop",
         [](DrivenDay& d) { d.stand(20min).drive(5000, 50).stand(2min, true).drive(5000, 50).stand(20min); },
         {{10.0, KmSource::Counter, 0}},
         2},
        {"five minutes standing is a stop",
         [](DrivenDay& d) { d.stand(20min).drive(5000, 50).stand(6min, true).drive(5000, 50).stand(20min); },
         {{5.0, KmSource::Counter, 0}, {5.0, KmSource::Counter, 0}},
         3},
        {"the counter wraps after 999.9 km",
         [](DrivenDay& d) { d.counterAt(997500).stand(10min).drive(8000, 70).stand(10min); },
         {{8.0, KmSource::Counter, 0}},
         2},
        {"a counter back by 100 m over a night's silence is no drive round the counter",
         [](DrivenDay& d) {
             d.stand(10min).drive(5000, 60).stand(10min).silent(8h);
             d.counterBack(100).stand(10min).drive(5000, 60).stand(10min);
         },
         {{5.0, KmSource::Counter, 0}, {5.0, KmSource::Counter, 0}},
         3},
        {"a counter reset mid-way: the positions stand in for that step",
         [](DrivenDay& d) {
             d.stand(10min).drive(6000, 60);
             d.counterAt(0).drive(6000, 60).stand(10min);
         },
         {{12.0, KmSource::Mixed, 0}},
         2},
        {"no counter: along the positions",
         [](DrivenDay& d) {
             d.withCounter = false;
             d.stand(10min).drive(9000, 60).stand(10min);
         },
         {{9.0, KmSource::Positions, 0}},
         2},
        {"a counter that never moves: along the positions",
         [](DrivenDay& d) {
             d.stand(10min).drive(3000, 60);
             d.points.back().distanceM = d.points.front().distanceM;
             d.drive(3000, 60).stand(10min);
             for (auto& p : d.points)
                 p.distanceM = 5000;
         },
         {{6.0, KmSource::Positions, 0}},
         2},
        {"no fix for part of the way: the counter and the engine carry it",
         [](DrivenDay& d) {
             d.stand(10min).drive(4000, 60);
             d.gpsFix = false;
             d.drive(4000, 60);
             d.gpsFix = true;
             d.drive(4000, 60).stand(10min);
         },
         {{12.0, KmSource::Counter, 0}},
         2},
        {"no fix and no speed: the counter's rise is motion",
         [](DrivenDay& d) {
             d.stand(10min).drive(2000, 60);
             d.gpsFix = false;
             const std::size_t from = d.points.size();
             d.drive(8000, 60);
             for (std::size_t i = from; i < d.points.size(); ++i)
                 d.points[i].speedKmh = 0;
             d.gpsFix = true;
             d.drive(2000, 60).stand(10min);
         },
         {{12.0, KmSource::Counter, 0}},
         2},
        {"an engine bit that never shows the engine on: the positions move",
         [](DrivenDay& d) {
             d.engineBitWorks = false;
             d.stand(20min).drive(10000, 60).stand(20min);
         },
         {{10.0, KmSource::Counter, 0}},
         2},
        {"rolling with the engine off and no speed: far from the stop, then standing again",
         [](DrivenDay& d) {
             d.stand(20min);
             for (int i = 0; i < 10; ++i)
                 d.shift(400, 0).report(0, false).silent(60s);
             d.stand(20min);
         },
         {{4.0, KmSource::Positions, 0}},
         2},
        {"a parked vehicle's jitter makes no trip",
         [](DrivenDay& d) {
             d.every = 10min;
             d.stand(2h);
             // Scattered within 60 m, and once in a while one report 150-250 m off.
             const double offsets[][2] = {{30, -20},    {-40, 10}, {180, 90}, {-20, -50}, {10, 40},
                                          {-160, -150}, {50, 0},   {-10, 20}, {0, 240},   {20, -30}};
             for (const auto& o : offsets) {
                 d.shift(o[0], o[1]).report(0, false).silent(10min);
                 d.shift(-o[0], -o[1]);
             }
             d.stand(2h);
         },
         {},
         1},
        {"a trip shorter than 5 minutes and 500 m is part of the stop",
         [](DrivenDay& d) { d.stand(30min).drive(400, 10).stand(30min); },
         {},
         1},
        {"a short trip that is long in metres stays a trip",
         [](DrivenDay& d) { d.stand(30min).drive(3000, 60).stand(30min); },
         {{3.0, KmSource::Counter, 0}},
         2},
        {"a silence while driving on: the trip goes on through it, marked",
         [](DrivenDay& d) {
             d.stand(20min).drive(10000, 60).silent(20min, 20000).drive(10000, 60).stand(20min);
         },
         {{40.0, KmSource::Counter, 1}},
         2},
        {"a silence where it stood: the trip ends there",
         [](DrivenDay& d) {
             d.stand(20min).drive(10000, 60).report(0, false).silent(40min).drive(10000, 60).stand(20min);
         },
         {{10.0, KmSource::Counter, 0}, {10.0, KmSource::Counter, 0}},
         3},
        {"left during a silence: the trip takes the silence",
         [](DrivenDay& d) { d.stand(20min).silent(30min, 15000).drive(5000, 60).stand(20min); },
         {{20.0, KmSource::Counter, 1}},
         2},
        {"the range starts while driving and ends while driving",
         [](DrivenDay& d) { d.drive(5000, 60).stand(30min).drive(5000, 60); },
         {{5.0, KmSource::Counter, 0}, {4.0, KmSource::Counter, 0}}, // as far as its last report
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrivenDay day(morning);
        c.day(day);
        const Movement m = FindMovement(day.points, TripRules{});
        ASSERT_EQ(m.trips.size(), c.trips.size());
        EXPECT_EQ(m.stops.size(), c.stops);
        for (std::size_t i = 0; i < c.trips.size(); ++i) {
            SCOPED_TRACE("trip " + std::to_string(i + 1));
            EXPECT_NEAR(m.trips[i].metres / 1000, c.trips[i].km, 0.1 + c.trips[i].km * 0.01);
            EXPECT_EQ(m.trips[i].kmSource, c.trips[i].source);
            EXPECT_EQ(m.trips[i].gaps, c.trips[i].gaps);
        }
        // Trips and stops take turns and share their ends, so their times add up to the range.
        std::vector<std::pair<Instant, Instant>> spans;
        for (const Trip& t : m.trips)
            spans.push_back({t.start, t.end});
        for (const Stop& s : m.stops)
            spans.push_back({s.start, s.end});
        std::sort(spans.begin(), spans.end());
        for (std::size_t i = 1; i < spans.size(); ++i)
            EXPECT_EQ(spans[i].first, spans[i - 1].second) << "segment " << i;
    }
}

TEST(Movement, ATripTellsItsTimesPlacesSpeedsDriverAndFuel) {
    DrivenDay day(morning);
    day.stand(30min);
    const Instant leaves = day.now();
    day.fuel = "Plywak-60 %";
    day.drive(10000, 60);
    day.speedLimit = 50;
    day.fuel = "Sonda-52 %";
    day.drive(10000, 80);
    const Instant arrives = day.now();
    day.stand(30min, true); // idling at the customer
    const Movement m = FindMovement(day.points, TripRules{});
    ASSERT_EQ(m.trips.size(), 1u);
    ASSERT_EQ(m.stops.size(), 2u);
    const Trip& t = m.trips[0];
    EXPECT_EQ(t.start, leaves);
    EXPECT_NEAR(std::chrono::duration<double>(t.end - arrives).count(), 0, 60) << "the first report standing";
    EXPECT_NEAR(t.metres, 20000, 200);
    EXPECT_DOUBLE_EQ(t.maxKmh, 80);
    EXPECT_NEAR(t.meanKmh(), 68.6, 3);
    EXPECT_NEAR(std::chrono::duration<double>(t.overLimit).count(), 7.5 * 60, 61)
        << "80 km/h past a limit of 50";
    EXPECT_EQ(t.driver, "ABC");
    EXPECT_EQ(t.fuelStart, 60);
    EXPECT_EQ(t.fuelEnd, 52);
    ASSERT_TRUE(t.from.known());
    EXPECT_DOUBLE_EQ(*t.from.latitude, *m.stops[0].where.latitude);
    EXPECT_NEAR(*t.to.latitude - *t.from.latitude, 20000 / DrivenDay::MetresPerDegree, 0.002);
    EXPECT_EQ(m.stops[0].idling, Duration(0));
    EXPECT_NEAR(std::chrono::duration<double>(m.stops[1].idling).count(), 30 * 60, 61);
}

TEST(Movement, DriversArePickedByMostReportsAndBrakIdIsNone) {
    DrivenDay day(morning);
    day.driver = "Brak ID";
    day.stand(20min);
    day.driver = "XYZ";
    day.drive(2000, 60);
    day.driver = "ABC";
    day.drive(8000, 60).stand(20min);
    const Movement m = FindMovement(day.points, TripRules{});
    ASSERT_EQ(m.trips.size(), 1u);
    EXPECT_EQ(m.trips[0].driver, "ABC");
    EXPECT_EQ(m.stops[0].driver, "");
}

TEST(Movement, NoPointsNoMovementAndOneReportIsAStandstill) {
    EXPECT_TRUE(FindMovement({}, TripRules{}).trips.empty());
    DrivenDay day(morning);
    day.report(0, false);
    const Movement m = FindMovement(day.points, TripRules{});
    EXPECT_TRUE(m.trips.empty());
    EXPECT_EQ(m.stops.size(), 1u);
}

TEST(Movement, ShorterRulesFindTheSameOnACompressedDay) {
    // The same day played 400 times faster with the rules 400 times shorter.
    DrivenDay day(morning);
    day.every = std::chrono::seconds(0);
    TripRules r;
    r.stopAfter = 750ms;
    r.shortestTrip = 750ms;
    r.longestGap = 2250ms;
    r.fastestKmh = 250 * 400;
    std::vector<HistoryPoint> points;
    DrivenDay real(morning);
    real.stand(10min).drive(10000, 60).stand(2min, true).drive(5000, 60).stand(30min);
    for (HistoryPoint p : real.points) {
        p.received = morning + (p.received - morning) / 400;
        points.push_back(p);
    }
    const Movement m = FindMovement(points, r);
    ASSERT_EQ(m.trips.size(), 1u);
    EXPECT_NEAR(m.trips[0].metres, 15000, 200);
}

} // namespace movement_test
} // namespace
