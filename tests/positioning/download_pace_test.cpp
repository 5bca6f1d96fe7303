// The least rate of a download, on a clock of the test's own: what counts as reading time and how
// much a download may fall behind.
#include "DownloadPace.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
namespace download_pace_test {

using namespace std::chrono_literals;
using Clock = DownloadPace::Clock;

TEST(DownloadPace, FallsBehindOnlyPastTheGraceAndNeverForTimeNotRead) {
    struct Step {
        Clock::duration at; // since the first bytes
        std::uint64_t bytes;
        Clock::duration heldBack; // before this step, not read
        bool tooSlow;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"a byte a second", {{10s, 10, 0s, false}, {30s, 30, 0s, false}, {31s, 31, 0s, true}}},
        {"300 bytes a second", {{30s, 9000, 0s, false}, {40s, 12000, 0s, false}, {43s, 12900, 0s, true}}},
        {"two kilobytes a second, for as long as it takes",
         {{300s, 614400, 0s, false}, {1200s, 2457600, 0s, false}}},
        {"a pause after a good start",
         {{10s, 40000, 0s, false}, {60s, 40000, 0s, false}, {70s, 40000, 0s, true}}},
        {"held back by the budget",
         {{10s, 20480, 0s, false}, {200s, 20480, 180s, false}, {300s, 20480, 0s, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DownloadPace pace(1024, 30s);
        const Clock::time_point first{};
        EXPECT_FALSE(pace.tooSlow(0, first + 1h)) << "nothing received yet: the stall limit's case";
        pace.bytesArrived(first);
        for (const Step& s : c.steps) {
            pace.notReading(s.heldBack);
            pace.bytesArrived(first + s.at);
            EXPECT_EQ(pace.tooSlow(s.bytes, first + s.at), s.tooSlow)
                << std::chrono::duration<double>(s.at).count();
        }
    }
}

} // namespace download_pace_test
} // namespace
