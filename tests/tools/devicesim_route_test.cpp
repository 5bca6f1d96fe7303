// devicesim's played route: the steps it reads, where the vehicle is along them, what it refuses.
#include "RoutePlan.h"

#include <gtest/gtest.h>

namespace {
namespace devicesim_route_test {

TEST(DevicesimRoute, TheVehicleStandsDrivesAndFallsSilentAlongTheSteps) {
    std::string error;
    const RoutePlan plan = RoutePlan::Parse("# a short day\n"
                                            "driver ABC\n"
                                            "start 52.0 21.0\n"
                                            "stand 60 engine\n"
                                            "drive 52.1 21.0 60   # 11.1 km, 667 s\n"
                                            "driver XYZ\n"
                                            "drive 52.1 21.1 30 silent\n"
                                            "stand 100\n",
                                            error);
    ASSERT_EQ(error, "");
    // 0.1° of latitude is about 11119.5 m; 0.1° of longitude at 52.1° north shrinks by the cosine,
    // about 0.614, to roughly 6834 m.
    EXPECT_NEAR(plan.Length(), 11119.5 + 6834, 30);
    const double drive1 = 11119.5 / (60 / 3.6);
    // About 60 + 667 + 820 + 100 = 1647 s: both stands count as well as both drives.
    EXPECT_NEAR(plan.Duration(), 60 + drive1 + 6834 / (30 / 3.6) + 100, 5);
    struct Case {
        double at;
        double lat, lon, kmh;
        bool engine, silent;
        std::string driver;
    };
    // The third case is 10 s into the second drive, about 83 m at 30 km/h. The last two show that
    // silent belongs to its own step, that a stand without "engine" has it off, and that the final
    // state holds after the route's end.
    const Case cases[] = {
        {0, 52.0, 21.0, 0, true, false, "ABC"},
        {60 + drive1 / 2, 52.05, 21.0, 60, true, false, "ABC"},
        {60 + drive1 + 10, 52.1, 21.0 + 0.1 * 10 / (6834 / (30 / 3.6)), 30, true, true, "XYZ"},
        {plan.Duration() - 1, 52.1, 21.1, 0, false, false, "XYZ"},
        {plan.Duration() + 100, 52.1, 21.1, 0, false, false, "XYZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const RoutePlan::State s = plan.At(c.at);
        EXPECT_NEAR(s.latitude, c.lat, 1e-4);
        EXPECT_NEAR(s.longitude, c.lon, 1e-4);
        EXPECT_DOUBLE_EQ(s.kmh, c.kmh);
        EXPECT_EQ(s.engine, c.engine);
        EXPECT_EQ(s.silent, c.silent);
        EXPECT_EQ(s.driver, c.driver);
    }
    // metres counts the distance covered since the start, here half of the first drive.
    EXPECT_NEAR(plan.At(60 + drive1 / 2).metres, 11119.5 / 2, 5);
}

TEST(DevicesimRoute, ALineItCannotReadIsNamed) {
    // In turn: no start, a negative time, a missing speed, an unknown step, a place that is no
    // number, a speed of zero, and an empty route.
    for (const char* bad : {"stand 60\n", "start 52 21\nstand -5\n", "start 52 21\ndrive 53 21\n",
                            "start 52 21\nfly 53 21 900\n", "start x 21\n", "start 52 21\ndrive 53 21 0\n", ""}) {
        std::string error;
        RoutePlan::Parse(bad, error);
        EXPECT_NE(error, "") << bad;
    }
    std::string error;
    // The last step ends in a letter O, not a zero: it must be refused, not read as 1. Lines count
    // from 1.
    RoutePlan::Parse("start 52 21\nstand 10\nstand 1O\n", error);
    EXPECT_EQ(error.substr(0, 12), "route line 3");
}

} // namespace devicesim_route_test
} // namespace
