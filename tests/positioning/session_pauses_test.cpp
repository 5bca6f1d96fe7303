#include "ScratchFolder.h"
#include "SessionPauses.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {
namespace session_pauses_test {

namespace fs = std::filesystem;
using ms = SessionTiming::ms;

// Each pause of the section in its place, the others as they came; a value out of range at its
// edge; one that is no whole number told and left as it was.
TEST(SessionPauses, EachKeySetsItsPauseAndTheRestStayAsTheyCame) {
    ScratchFolder scratch("kesta_session_pauses");
    const fs::path file = scratch.path() / "serwer.ini";
    SessionTiming given;
    given.closingPause = ms(1234); // a test's own, left alone where the file says nothing

    {
        SCOPED_TRACE("no file");
        const SessionPauses p = ReadSessionPauses(file, given);
        EXPECT_EQ(p.timing.closingPause, ms(1234));
        EXPECT_EQ(p.timing.beforeDelete, SessionTiming{}.beforeDelete);
        EXPECT_TRUE(p.problems.empty());
    }
    std::ofstream(file) << "[Ustawienia]\r\nPrzedRozlaczeniemMs=5\r\n"
                        << "[Pauzy]\r\nCzekanieNaDaneMs=20\r\nPrzedZadaniemMs=30\r\nPoZadaniuMs=40\r\n"
                        << "PrzedPowtorkaMs=50\r\nPrzedKasowaniemMs=60\r\nPrzedRozlaczeniemMs=70\r\n";
    const SessionPauses all = ReadSessionPauses(file, given);
    EXPECT_TRUE(all.problems.empty());
    EXPECT_EQ(all.timing.receiveWait, ms(20));
    EXPECT_EQ(all.timing.beforeRequest, ms(30));
    EXPECT_EQ(all.timing.afterRequest, ms(40));
    EXPECT_EQ(all.timing.strayInputWait, ms(50));
    EXPECT_EQ(all.timing.beforeDelete, ms(60));
    EXPECT_EQ(all.timing.closingPause, ms(70));
    EXPECT_EQ(all.timing.repeatLimit, given.repeatLimit) << "limits are no pauses";
    EXPECT_EQ(all.timing.firstFrameLimit, given.firstFrameLimit);

    std::ofstream(file, std::ios::trunc) << "[Pauzy]\r\nCzekanieNaDaneMs=0\r\nPrzedZadaniemMs=-5\r\n"
                                         << "PrzedKasowaniemMs=999999\r\nPrzedRozlaczeniemMs=1,5\r\n";
    const SessionPauses edges = ReadSessionPauses(file, given);
    EXPECT_EQ(edges.timing.receiveWait, ms(1)) << "never a busy loop";
    EXPECT_EQ(edges.timing.beforeRequest, ms(0));
    EXPECT_EQ(edges.timing.beforeDelete, ms(60000));
    EXPECT_EQ(edges.timing.closingPause, ms(1234));
    ASSERT_EQ(edges.problems.size(), 1u);
    EXPECT_EQ(edges.problems[0], "zła wartość PrzedRozlaczeniemMs=1,5 w [Pauzy]");
}

} // namespace session_pauses_test
} // namespace
