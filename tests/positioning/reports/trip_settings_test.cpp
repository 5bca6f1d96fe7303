// The trip rules of serwer.ini's section Przejazdy: defaults, decimals with either separator, values
// out of range taken at its edge, text that is no number named.
#include "TripRules.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {
namespace trip_settings_test {

using namespace std::chrono_literals;

TEST(TripSettings, AreReadFromTheirSectionWithDefaults) {
    ScratchFolder folder("trip_settings_test");
    const auto ini = folder.path() / "serwer.ini";
    struct Case {
        const char* file;
        Duration stop, trip;
        double tripM;
        Duration gap;
        double counterKmh;
        std::size_t problems;
    };
    // The third row shows that section and key names match in any case and that a comma or a point
    // may part the decimals: 0,0375 min × 60 is 2.25 s, read as 2250ms. In the fourth row 0 s
    // becomes 100ms, -5 m becomes 0, 99999 min becomes 1440 and 1 km/h becomes 50.
    const Case cases[] = {
        {nullptr, 300s, 300s, 500, 15min, 250, 0},
        {"[Przejazdy]\r\nPostojSekund=600\r\nPrzejazdMetrow=1000\r\nPrzerwaMinut=30\r\n", 600s, 300s, 1000,
         30min, 250, 0},
        {"[przejazdy]\r\npostojsekund=0,75\r\nPrzejazdSekund=1.5\r\nPrzerwaMinut=0,0375\r\nLicznikMaksKmh="
         "100000\r\n",
         750ms, 1500ms, 500, 2250ms, 100000, 0},
        {"[Przejazdy]\r\nPostojSekund=0\r\nPrzejazdMetrow=-5\r\nPrzerwaMinut=99999\r\nLicznikMaksKmh=1\r\n",
         100ms, 300s, 0, 1440min, 50, 0},
        {"[Przejazdy]\r\nPostojSekund=pięć minut\r\nPrzerwaMinut=\r\n", 300s, 300s, 500, 15min, 250, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no serwer.ini");
        // Without this the nullptr case would read the text of whichever case ran before it.
        std::filesystem::remove(ini);
        // The stream is a temporary, so the text is flushed and the file closed before the
        // settings are read.
        if (c.file) std::ofstream(ini, std::ios::binary) << c.file;
        const TripSettings s = ReadTripSettings(ini);
        EXPECT_EQ(s.rules.stopAfter, c.stop);
        EXPECT_EQ(s.rules.shortestTrip, c.trip);
        EXPECT_DOUBLE_EQ(s.rules.shortestTripM, c.tripM);
        EXPECT_EQ(s.rules.longestGap, c.gap);
        EXPECT_DOUBLE_EQ(s.rules.fastestKmh, c.counterKmh);
        // A value moved to its edge is no problem; only the text and the empty value of the last
        // row are named.
        EXPECT_EQ(s.problems.size(), c.problems);
    }
}

} // namespace trip_settings_test
} // namespace
