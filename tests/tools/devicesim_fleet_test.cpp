// devicesim's fleet on the move: vehicles that drive road-like paths and report again and again.
#include "DeviceLink.h"
#include "FleetRules.h"
#include "PositionFrame.h"
#include "VehicleMotion.h"

#include "positioning_LoopbackServer.h"
#include "positioning_devicesim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <set>
#include <thread>

namespace {
namespace devicesim_fleet_test {

using namespace std::chrono_literals;

VehicleRow decoded(const DeviceOptions& options) {
    VehicleRow row;
    DecodePosition(BuildPositionFrame(options, "WX1"), row);
    return row;
}

// The frame carries degrees and thousandths of a minute: a place comes back within 1/60000°.
TEST(DevicesimFleet, FramesCarryThePlaceInEveryHemisphere) {
    const std::pair<double, double> places[] = {
        {52.20575, 19.20575}, {52.2297, 21.0122},   {-33.8688, 151.2093},
        {51.5072, -0.1276},   {-22.9068, -43.1729}, {0.0005, 179.9999},
    };
    for (const auto& [lat, lon] : places) {
        DeviceOptions o;
        o.latitude = lat;
        o.longitude = lon;
        const VehicleRow row = decoded(o);
        ASSERT_TRUE(PositionOf(row)) << row.SZEROKOSC << " " << row.DLUGOSC;
        EXPECT_NEAR(PositionOf(row)->latitude, lat, 1.0 / 60000) << row.SZEROKOSC;
        EXPECT_NEAR(PositionOf(row)->longitude, lon, 1.0 / 60000) << row.DLUGOSC;
    }
    // The place the simulator always had: the same bytes as ever.
    const std::string frame = BuildPositionFrame(DeviceOptions{}, "WX1");
    EXPECT_EQ(frame.substr(10, 8), std::string("\x01\x91\x23\x45\x05\x21\x23\x45", 8));
}

// Device time is UTC, which the server turns into local time; a given date stays as given.
TEST(DevicesimFleet, FramesCarryTheCurrentTimeUnlessADateIsGiven) {
    const std::time_t before = std::time(nullptr);
    const std::string frame = BuildPositionFrame(DeviceOptions{}, "WX1");
    const std::time_t after = std::time(nullptr);
    auto bcd = [&](std::size_t at) {
        return (static_cast<unsigned char>(frame[at]) >> 4) * 10 + (frame[at] & 15);
    };
    std::tm utc{};
    bool matches = false;
    for (std::time_t t : {before, after}) {
        gmtime_r(&t, &utc);
        matches = matches || (bcd(4) == utc.tm_mday && bcd(5) == utc.tm_mon + 1 &&
                              bcd(6) == utc.tm_year - 100 && bcd(7) == utc.tm_hour && bcd(8) == utc.tm_min);
    }
    EXPECT_TRUE(matches);
    DeviceOptions fixed;
    ASSERT_EQ(SetDeviceOption(fixed, "date", "2024-05-24-10-00"), "");
    EXPECT_EQ(decoded(fixed).OPIS, "2024.05.24-12:00");
}

// Over many reports a vehicle stays near its area, moves only as fast as it says, stops now and
// then, and now and then drives above the limit of its road.
TEST(DevicesimFleet, VehiclesDriveRoadLikePathsWithVaryingSpeed) {
    const double area = 5000;
    int stops = 0, over = 0, under = 0, turns = 0;
    std::set<int> limits;
    for (std::uint32_t seed = 1; seed <= 10; ++seed) {
        VehicleMotion v(52.2297, 21.0122, area / 1000, seed);
        VehicleMotion again(52.2297, 21.0122, area / 1000, seed);
        double lastBearing = -1;
        for (int report = 0; report < 300; ++report) {
            const double lat = v.latitude(), lon = v.longitude(), kmh = v.speedKmh();
            EXPECT_LE(v.distanceFromCentre(), area + 2500); // at most one stretch out of its area
            limits.insert(v.limitKmh());
            stops += kmh == 0;
            over += kmh > v.limitKmh();
            under += kmh > 0 && kmh <= v.limitKmh();
            EXPECT_EQ(v.speedHundredths(), int(std::lround(kmh * 100)));
            v.advance(15);
            again.advance(15);
            // Straight-line distance never more than the speed allows; nothing moves while stopped.
            const double north = (v.latitude() - lat) * 111320;
            const double east = (v.longitude() - lon) * 111320 * std::cos(52.2297 * 3.14159265 / 180);
            const double moved = std::hypot(north, east);
            EXPECT_LE(moved, kmh / 3.6 * 15 + 0.01);
            if (kmh == 0) {
                EXPECT_EQ(moved, 0);
            }
            if (moved > 1) {
                const double bearing = std::atan2(north, east);
                if (lastBearing >= -3.5 &&
                    std::abs(std::remainder(bearing - lastBearing, 2 * 3.14159265)) > 0.5)
                    ++turns;
                lastBearing = bearing;
            }
            EXPECT_EQ(again.latitude(), v.latitude()); // the same seed drives the same path
        }
    }
    EXPECT_GT(stops, 100);
    EXPECT_GT(over, 200);
    EXPECT_GT(under, 1500);
    EXPECT_GT(turns, 50);
    EXPECT_EQ(limits, (std::set<int>{50, 70, 90}));
}

// The real program against a real server: each vehicle reports again and again from its own place,
// and the last ones fall silent after their first reports.
TEST(DevicesimFleet, AFleetOnTheMoveReportsAgainAndSomeFallSilent) {
    LoopbackServer server;
    server.ctx.timing.closingPause = 50ms;
    server.listener.start(0);
    const SimRun run = runDevicesim(
        server.listener.port(), "--fleet 4 --prefix CAR --centre 50.0,20.0 --area 3 --reports 3 --every 20 "
                                "--fall-silent 1 --silent-after 1 --quiet");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.summary["frames"], "10") << run.output; // 3 vehicles x 3 reports + 1
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (server.listener.openConnections() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    std::vector<VehicleRow> rows;
    server.io.run([&] { rows = server.table.rows(); });
    server.listener.stop();
    server.io.stop();
    ASSERT_EQ(rows.size(), 4u);
    std::set<std::pair<double, double>> places;
    for (const VehicleRow& r : rows) {
        const auto p = PositionOf(r);
        ASSERT_TRUE(p) << r.NAZWA;
        EXPECT_LT(std::hypot((p->latitude - 50.0) * 111.32,
                             (p->longitude - 20.0) * 111.32 * std::cos(50.0 * 3.14159265 / 180)),
                  3 + 2.5)
            << r.NAZWA;
        places.insert({p->latitude, p->longitude});
        EXPECT_FALSE(r.VGRANICZNA.empty());
    }
    EXPECT_EQ(places.size(), 4u);
    EXPECT_EQ(server.ctx.packetCounter.load(), 10);
}

} // namespace devicesim_fleet_test
} // namespace
