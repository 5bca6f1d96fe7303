// Ringwarden's events in zdarzenia.txt: a recorder overdue at its boundary, raised once over a
// restart and ended when read; cycles that end without a good read; acknowledgements kept; old ones
// dropped while a recorder still overdue stays known.
#include "SupervisorEvents.h"

#include "FileIo.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {
namespace supervisor_events_test {

// A moment in March 2026. The default hour of 10 shows up in the file texts expected below, as in
// 2026-03-09 10:00:00.
DateTime day(int d, int h = 10) {
    return DateTime::fromParts(2026, 3, d, h, 0, 0);
}

// An empty lastGood means a recorder without a good read; an empty added means that the day it
// joined the register is unknown.
RegisterRow vehicle(const std::string& name, std::optional<DateTime> lastGood,
                    std::optional<DateTime> added = {}) {
    RegisterRow r;
    r.Auto = name;
    r.OstDobryOdczyt = lastGood;
    r.addedOn = added;
    return r;
}

class SupervisorEventsTest : public ::testing::Test {
  protected:
    // Opens the events in the test's one folder, so a second call within a test acts as a restart
    // on the same file. It also demands that reading the file reports no problems.
    SupervisorEvents open(const DateTime& now, int keepDays = 365) {
        SupervisorEvents e;
        EXPECT_TRUE(e.open(folder.path().string(), keepDays, now).empty());
        return e;
    }
    std::string file() const { return ReadWholeFile(folder.path() / SupervisorEvents::FileName); }

    ScratchFolder folder{"supervisor_events"};
};

TEST_F(SupervisorEventsTest, AnOverdueRecorderAtItsBoundaryRaisedOnceOverARestartAndEndedWhenRead) {
    // Days are counted by date, not by hours. MOD1 was read on the 1st at 14:00: on the 8th at
    // 23:00 that makes 7 days, still allowed, and on the 9th at midnight 8, although fewer than
    // eight times 24 hours have passed. MOD2, read on the 5th, stays within the limit.
    std::vector<RegisterRow> rows = {vehicle("MOD1", day(1, 14)), vehicle("MOD2", day(5))};
    {
        SupervisorEvents e = open(day(8));
        EXPECT_TRUE(e.overdue(rows, day(8, 23), 7).empty()) << "seven days are not more than seven";
        const auto raised = e.overdue(rows, day(9, 0), 7);
        ASSERT_EQ(raised.size(), 1u);
        EXPECT_EQ(raised[0].vehicle, "MOD1");
        EXPECT_EQ(raised[0].kind, "zalegly");
        EXPECT_EQ(raised[0].time, day(9, 0));
        EXPECT_EQ(raised[0].text, "brak dobrego odczytu od 8 dni (ostatni 2026-03-01, dopuszczalne 7)");
        EXPECT_TRUE(e.overdue(rows, day(9, 12), 7).empty()) << "still overdue: not raised again";
    }
    // Started again: the file knows MOD1 is overdue.
    SupervisorEvents e = open(day(9, 13));
    ASSERT_EQ(e.events().size(), 1u);
    EXPECT_TRUE(e.overdue(rows, day(9, 13), 7).empty());
    EXPECT_EQ(e.unacknowledged(), 1);
    // A good read ends the event: overdue() returns it once more, now with its end time, instead
    // of adding another.
    rows[0].OstDobryOdczyt = day(10, 9);
    const auto ended = e.overdue(rows, day(10, 9), 7);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].end, day(10, 9));
    // Overdue again later: a new event.
    rows[1].OstDobryOdczyt = day(17);
    // MOD1's read of the 10th is 8 days old on the 18th. MOD2 was moved to the 17th so that it
    // does not raise an event of its own.
    const auto again = e.overdue(rows, day(18), 7);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0].id, ended[0].id);
    // The ended event and the new one are both in the file; ending an event does not remove it.
    EXPECT_EQ(open(day(18)).events().size(), 2u);
}

TEST_F(SupervisorEventsTest, NeverReadIsOverdueUnlessAddedWithinTheDays) {
    SupervisorEvents e = open(day(10));
    // NOWY was added two days ago and still has time. STARY has neither a read nor a known day of
    // joining, so it is overdue at once.
    const std::vector<RegisterRow> rows = {vehicle("NOWY", std::nullopt, day(8, 0)),
                                           vehicle("STARY", std::nullopt), vehicle("NAPRZOD", day(20))};
    const auto raised = e.overdue(rows, day(10), 7);
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[0].vehicle, "STARY");
    EXPECT_EQ(raised[0].text, "rejestrator nie zosta\xB3 jeszcze dobrze odczytany");
    EXPECT_EQ(raised[1].vehicle, "NAPRZOD") << "a read dated after today counts as none";
    // Out of the register: no longer overdue.
    const auto ended = e.overdue({rows[0]}, day(11), 7);
    // Just NOWY is passed in this time, so the events of the two vehicles missing from the list
    // are closed. NOWY, in its third day, still raises nothing.
    EXPECT_EQ(ended.size(), 2u);
}

TEST_F(SupervisorEventsTest, CyclesThatEndWithoutAGoodRead) {
    struct Case {
        int statusBefore, finalBefore, statusAfter, finalAfter;
        const char* text; // empty: no event
    };
    // A cycle given up counts the attempt that ended it, so state 9 tells of 10 attempts and 6 of
    // 7; a reset to -1 adds none, so 3 stays 3. The literals are split after \xF1 and \xF3 because
    // the letters that follow, c and b, are hex digits and would be taken into the escape.
    const Case cases[] = {
        {9, 1, 0, 2,
         "cykl odczyt\xF3w zako\xF1"
         "czony bez sukcesu po 10 pr\xF3"
         "bach"},
        {6, 1, 0, 2,
         "cykl odczyt\xF3w zako\xF1"
         "czony bez sukcesu po 7 pr\xF3"
         "bach"}, // the next one past midnight
        {3, 1, -1, 2,
         "cykl odczyt\xF3w zako\xF1"
         "czony bez sukcesu po 3 pr\xF3"
         "bach (zacz\xB9\xB3 si\xEA nowy cykl)"},
        {-1, 2, -1, 2, ""}, // a new cycle begun again: nothing tried
        {-1, 2, 0, 0, ""},  // read
        {3, 1, 0, 0, ""},   // marked by GPRS
        {0, 2, 0, 2, ""},   // given up already
        {0, 2, -1, 2, ""},  // the reset after a day given up: told when it was given up
    };
    for (const Case& c : cases) {
        // A folder per case, so that no event from an earlier row is read back.
        ScratchFolder own{"supervisor_events_cycle"};
        SupervisorEvents e;
        e.open(own.path().string(), 365, day(2));
        RegisterRow before = vehicle("MOD3", day(1));
        before.status = c.statusBefore;
        before.StatusKoncowy = c.finalBefore;
        // Copied from before, so the two rows differ in nothing but the two states, and cycles()
        // has to decide from those.
        RegisterRow after = before;
        after.status = c.statusAfter;
        after.StatusKoncowy = c.finalAfter;
        const auto raised = e.cycles({before}, {after}, day(2, 20));
        if (!*c.text) {
            EXPECT_TRUE(raised.empty()) << c.statusBefore << " -> " << c.statusAfter;
            continue;
        }
        ASSERT_EQ(raised.size(), 1u) << c.statusBefore << " -> " << c.statusAfter;
        EXPECT_EQ(raised[0].kind, "odczyt");
        EXPECT_EQ(raised[0].text, c.text);
    }
}

TEST_F(SupervisorEventsTest, AcknowledgedOnceKeptInTheFileWithItsNote) {
    std::int64_t id = 0;
    {
        SupervisorEvents e = open(day(9));
        std::vector<std::string> mailed;
        // Called while overdue() runs, so the list is already filled when the call returns.
        e.onRaised = [&](const SupervisorEvent& ev) { mailed.push_back(ev.vehicle); };
        id = e.overdue({vehicle("MOD1", day(1))}, day(9), 7).at(0).id;
        EXPECT_EQ(mailed, std::vector<std::string>{"MOD1"});
        EXPECT_EQ(e.acknowledge({id}, "modem w\tnaprawie\r\n", day(9, 11)).size(), 1u);
        // A second acknowledgement changes nothing and returns an empty list; the time and note
        // checked after reopening are those of the first.
        EXPECT_TRUE(e.acknowledge({id}, "drugi raz", day(9, 12)).empty());
    }
    SupervisorEvents e = open(day(9, 13));
    ASSERT_EQ(e.events().size(), 1u);
    EXPECT_EQ(e.events()[0].acknowledged, day(9, 11));
    // Tab, CR and LF each become a space, hence the two at the end. Left as they were, they would
    // break the note's line, as fields are parted by tabs and lines end in CR LF.
    EXPECT_EQ(e.events()[0].note, "modem w naprawie  ");
    EXPECT_EQ(e.unacknowledged(), 0);
    const std::string text = file();
    EXPECT_EQ(text.rfind("# ", 0), 0u);
    // Starting the search with the line end ties the match to the beginning of a line. Z lines
    // hold events and P lines acknowledgements, joined by the event's number.
    EXPECT_NE(text.find("\r\nZ\t" + std::to_string(id) + "\t2026-03-09 10:00:00\tzalegly\tMOD1\t"),
              std::string::npos);
    EXPECT_NE(text.find("\r\nP\t" + std::to_string(id) + "\t2026-03-09 11:00:00\tmodem w naprawie  \r\n"),
              std::string::npos);
}

TEST_F(SupervisorEventsTest, OldEventsGoDamagedLinesAreSkippedAndAnOverdueOneStaysKnown) {
    // With 31 days kept on 10 March 2026, event 1 is too old and goes. Event 2 is older than that
    // too, but it is an overdue one without a K line to end it, so it stays. The line of plain
    // words and the last one, cut off within its time, are the two damaged lines.
    std::ofstream(folder.path() / SupervisorEvents::FileName, std::ios::binary)
        << "# pola\r\n"
           "Z\t1\t2025-01-01 10:00:00\todczyt\tMOD1\tstary\r\n"
           "Z\t2\t2025-01-02 10:00:00\tzalegly\tMOD2\tzalegly od dawna\r\n"
           "K\t1\t2025-01-01 11:00:00\r\n"
           "to nie jest wiersz zdarze\xF1\r\n"
           "Z\t3\t2026-03-01 10:00:00\todczyt\tMOD3\tnowy\r\n"
           "Z\t4\t2026-03-01 10:0";
    SupervisorEvents e;
    const auto problems = e.open(folder.path().string(), 31, day(10));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("2"), std::string::npos) << problems[0];
    ASSERT_EQ(e.events().size(), 2u);
    EXPECT_EQ(e.events()[0].vehicle, "MOD2");
    EXPECT_EQ(e.events()[1].vehicle, "MOD3");
    EXPECT_TRUE(e.overdue({vehicle("MOD2", std::nullopt)}, day(10), 7).empty()) << "MOD2 known as overdue";
    // The cut line had already used number 4, so the next is 5 although that event could not be
    // loaded.
    EXPECT_EQ(e.raise("poczta", "", "serwer poczty niedost\xEApny", day(10)).id, 5)
        << "no number given twice";
    // The file was written anew with what is kept, and the event after it.
    SupervisorEvents again;
    // No problems this time: the damaged lines were left out when the file was rewritten. MOD2,
    // MOD3 and the mail event make three.
    EXPECT_TRUE(again.open(folder.path().string(), 31, day(10)).empty());
    ASSERT_EQ(again.events().size(), 3u);
    EXPECT_EQ(again.events()[2].kind, "poczta");
}

} // namespace supervisor_events_test
} // namespace
