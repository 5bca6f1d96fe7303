// Visits to the office's places and the summaries per day: a trip across midnight split by day but
// whole in the trip list, drivers and their vehicles, fuel in per cent and litres, a day of 25 hours.
#include "DaySummaries.h"
#include "Visits.h"

#include "LocalZone.h"
#include "reports_DrivenDay.h"

#include <gtest/gtest.h>

namespace {
namespace summaries_test {

using namespace std::chrono_literals;

// The double representation keeps fractions of a minute, which the tolerances of 0.1 below need.
double minutes(Duration d) {
    return std::chrono::duration<double, std::ratio<60>>(d).count();
}

// Local time of Warsaw, whatever the machine's.
class Warsaw : public ::testing::Test {
  protected:
    static Instant local(int y, int mo, int d, int h, int mi = 0) {
        return InstantFromLocal(DateTime::fromParts(y, mo, d, h, mi));
    }
    // Set up before each test body runs, so every local() call there uses it.
    LocalZone m_zone{"Europe/Warsaw"};
};

using Visits = Warsaw;
using Summaries = Warsaw;

// Centres a place on the latest report, so it must be called while the simulated vehicle is where
// the place should be. That report must have a position, as both coordinates are read without a
// check.
Place place(std::int64_t id, const std::string& name, const DrivenDay& at, double radius) {
    const HistoryPoint& p = at.points.back();
    return {id, name, *p.latitude, *p.longitude, radius};
}

// The vehicle goes 10 km out to Klient A, another 10 km past the station and back the same 10 km,
// so it ends at Klient A again. The station is passed twice without a stop and must give no visit,
// which leaves three.
TEST_F(Visits, ArrivalDepartureAndTimeInsideAndADriveThroughIsNone) {
    DrivenDay day(local(2026, 3, 2, 6));
    day.stand(20min);
    std::vector<Place> places = {place(1, "Baza", day, 300)};
    day.drive(10000, 60).stand(30min);
    places.push_back(place(2, "Klient A", day, 200));
    day.drive(5000, 60);
    // A moving report exactly at the station proves that being inside the circle is not enough for
    // a visit.
    day.report(60, true);
    places.push_back(place(3, "Stacja po drodze", day, 200)); // driven through
    day.drive(5000, 60).drive(-10000, 60).stand(45min);
    const Instant lastReport = day.points.back().received;
    const PlaceIndex index(places);
    const Movement m = FindMovement(day.points, TripRules{});
    const auto visits = FindVisits(day.points, index, m, TripRules{});
    ASSERT_EQ(visits.size(), 3u);
    EXPECT_EQ(visits[0].place, "Baza");
    EXPECT_EQ(visits[0].arrival, local(2026, 3, 2, 6));
    // 20 minutes standing, plus the time to the next report, since a departure is only seen once a
    // report lies outside the 300 m.
    EXPECT_NEAR(minutes(visits[0].duration()), 21, 1) << "until the first report outside";
    EXPECT_FALSE(visits[0].stillThere);
    EXPECT_EQ(visits[1].place, "Klient A");
    EXPECT_NEAR(minutes(visits[1].duration()), 31, 1);
    EXPECT_EQ(visits[1].placeId, 2);
    EXPECT_EQ(visits[1].driver, "ABC");
    EXPECT_EQ(visits[2].place, "Klient A");
    EXPECT_TRUE(visits[2].stillThere);
    // A visit that is still open ends at the last report and not at the current time.
    EXPECT_EQ(visits[2].departure, lastReport);

    EXPECT_EQ(SpotName(m.trips[0].from, index), "Baza");
    EXPECT_EQ(SpotName(m.trips[0].to, index), "Klient A");
    // Away from every place the coordinates serve as the name, with five decimals, a comma, and a
    // letter in place of the minus sign.
    EXPECT_EQ(SpotName(Spot{52.5, -0.25}, index), "52,50000 N 0,25000 W");
}

// Distance counts in proportion to the radius. The first spot is about 56 m from Magazyn, 0.19 of
// its 300 m, and about 1,056 m from Miasto, 0.21 of its 5,000 m. The second is about 1.3 km from
// Magazyn and so outside it, and the third is outside both.
TEST_F(Visits, OfOverlappingPlacesATripEndIsNamedByTheNearestForItsSize) {
    const PlaceIndex index({{1, "Miasto", 52.0, 21.0, 5000}, {2, "Magazyn", 52.01, 21.0, 300}});
    EXPECT_EQ(SpotName(Spot{52.0095, 21.0}, index), "Magazyn");
    EXPECT_EQ(SpotName(Spot{52.0, 21.01}, index), "Miasto");
    EXPECT_EQ(SpotName(Spot{53.0, 21.0}, index), "53,00000 N 21,00000 E");
}

// Standing from 23:00 to 23:30 and then driving 30 km at 60 km/h reaches midnight exactly, so each
// day should get half of the 60 km.
TEST_F(Summaries, ATripAcrossMidnightIsWholeInTheListAndSplitByDay) {
    DrivenDay day(local(2026, 3, 2, 23, 0));
    day.stand(30min);
    day.fuel = "Plywak-60 %";
    day.drive(30000, 60); // 23:30 to 00:00 and 00:00 to 00:00:30... 30 km in 30 min
    day.fuel = "Plywak-40 %";
    day.drive(30000, 60).stand(30min);
    const Movement m = FindMovement(day.points, TripRules{});
    ASSERT_EQ(m.trips.size(), 1u) << "one trip in the list";
    EXPECT_NEAR(m.trips[0].metres, 60000, 300);

    DaySummaries byVehicle(DaySummaries::By::Vehicle);
    byVehicle.add("WX1", day.points, m, 500.0, TripRules{});
    const auto rows = byVehicle.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].day, DateTime::fromParts(2026, 3, 2));
    EXPECT_EQ(rows[1].day, DateTime::fromParts(2026, 3, 3));
    // Reports do not fall exactly on midnight, so up to about a minute, or 1 km, may land on the
    // other day. The sum checked below has to match the whole trip to the metre.
    EXPECT_NEAR(rows[0].figures.metres, 30000, 1100);
    EXPECT_NEAR(rows[1].figures.metres, 30000, 1100);
    EXPECT_NEAR(rows[0].figures.metres + rows[1].figures.metres, m.trips[0].metres, 1);
    EXPECT_EQ(rows[0].figures.trips, 1) << "counted on the day it started";
    EXPECT_EQ(rows[1].figures.trips, 0);
    EXPECT_NEAR(minutes(rows[0].figures.driving), 30, 0.1);
    EXPECT_NEAR(minutes(rows[1].figures.driving), 30, 1.1);
    EXPECT_NEAR(minutes(rows[0].figures.stopped), 30, 0.1);
    // The level falls from 60 to 40 per cent. How the 20 is shared between the days is left open,
    // and only the sum is fixed.
    EXPECT_NEAR(*rows[0].figures.fuelPercent + *rows[1].figures.fuelPercent, 20, 1e-9);
    EXPECT_NEAR(*rows[0].figures.fuelLitres + *rows[1].figures.fuelLitres, 100, 1e-6) << "20 % of 500 l";
    EXPECT_DOUBLE_EQ(rows[1].figures.maxKmh, 60);
}

// Both vehicles go into one summary, so a driver's figures add up across vehicles. Rows come out
// by key, with the empty one first.
TEST_F(Summaries, PerDriverAcrossVehiclesAndWithoutAnIdentifier) {
    DaySummaries byDriver(DaySummaries::By::Driver);
    for (const char* vehicle : {"WX1", "WX2"}) {
        DrivenDay day(local(2026, 3, 2, 8));
        day.vehicle = vehicle;
        // This text counts as no identifier, so the first stops of both vehicles, 30 minutes each,
        // gather under the empty key.
        day.driver = "Brak ID";
        day.stand(30min);
        day.driver = "ABC";
        day.drive(20000, 60);
        // WX2's driver changes at the stop.
        day.driver = std::string(vehicle) == "WX1" ? "ABC" : "XYZ";
        day.stand(30min);
        byDriver.add(vehicle, day.points, FindMovement(day.points, TripRules{}), std::nullopt, TripRules{});
    }
    const auto rows = byDriver.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].key, "") << "stops without an identifier";
    EXPECT_EQ(rows[0].figures.trips, 0);
    EXPECT_NEAR(minutes(rows[0].figures.stopped), 60, 0.1);
    EXPECT_EQ(rows[1].key, "ABC");
    EXPECT_EQ(rows[1].vehicles, (std::set<std::string>{"WX1", "WX2"}));
    EXPECT_EQ(rows[1].figures.trips, 2);
    EXPECT_NEAR(rows[1].figures.metres, 40000, 400);
    // The stand lasts 30 minutes, but its last report comes a minute earlier and the stop is
    // counted only that far.
    EXPECT_NEAR(minutes(rows[1].figures.stopped), 29, 0.1) << "WX1's last stop, to its last report";
    EXPECT_FALSE(rows[1].figures.fuelLitres) << "no tank known";
    EXPECT_EQ(rows[2].key, "XYZ");
    EXPECT_EQ(rows[2].vehicles, (std::set<std::string>{"WX2"}));
    // The trip that brought WX2 there belongs to ABC, who drove it, so XYZ has only the stop.
    EXPECT_EQ(rows[2].figures.trips, 0);
    EXPECT_NEAR(minutes(rows[2].figures.stopped), 29, 0.1);
}

// From 22:00, two hours belong to 24 October and the other 25 to the 25th, when Warsaw's clocks go
// back. A day taken as 24 hours would spill into a third row.
TEST_F(Summaries, TheDayTheClocksGoBackHasTwentyFiveHours) {
    DrivenDay day(local(2026, 10, 24, 22));
    day.every = 10min;
    day.stand(27h, true); // until the next midnight: its last report at 23:50
    DaySummaries byVehicle(DaySummaries::By::Vehicle);
    byVehicle.add("WX1", day.points, FindMovement(day.points, TripRules{}), std::nullopt, TripRules{});
    const auto rows = byVehicle.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].day, DateTime::fromParts(2026, 10, 25));
    // 25 * 60 = 1500 minutes, less the 10 after the last report at 23:50, gives 1490. The engine
    // ran throughout, so idling must equal the time stopped.
    EXPECT_NEAR(minutes(rows[1].figures.stopped), 25 * 60 - 10, 0.1);
    EXPECT_NEAR(minutes(rows[1].figures.idling), 25 * 60 - 10, 0.1);
}

} // namespace summaries_test
} // namespace
