/*
 * Exercises the vehicle register, in which each vehicle is a folder with a config.ini, from
 * loading and ordering through saving to the operator's add, edit and delete routines. The plain
 * tests write config.ini files into a ProgramFolder, load them against a fixed clock, alter the
 * rows in memory, save them and then read the files or load again. Whether a stored state survives
 * a load depends on the day of that load, so several tests load the same files under two dates.
 * The RegisterActionsTest fixture drives the same kind of folder through RingwardenCore, with the
 * operator's answers queued in a FakeOperator before the call that asks for them.
 */
#include "Clock.h"
#include "DaneModel.h"
#include "FileSizeLimit.h"
#include "Register.h"
#include "RingwardenCore.h"
#include "Scheduler.h"
#include "Utilities.h"
#include "supervisor_FakeOperator.h"
#include "supervisor_Fixture.h"
#include "supervisor_PtyModem.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {
namespace register_test {

namespace fs = std::filesystem;

// The stored data and rezygnacja values in the tests are set against this day, and its time is
// part of the name of a file kept aside, as in config.ini.2024-05-06_10-30-00.bad. Moving it means
// changing those literals too.
const DateTime Now = DateTime::fromParts(2024, 5, 6, 10, 30, 0); // a Monday

// Loads under the fixed clock and sorts by start time, then by name, so vehicles that share a
// start time can be indexed in name order. Without an errors argument the messages go to a local
// vector and are dropped, so a test that cares about them must pass its own.
std::vector<RegisterRow> load(const ProgramFolder& pf, std::vector<std::string>* errors = nullptr) {
    std::vector<RegisterRow> rows;
    std::vector<std::string> ignored;
    LoadRegisterRows(pf.data(), Now, rows, errors ? *errors : ignored);
    SortByStartTime(rows);
    return rows;
}

// Reduces rows to their folder names in the order given, so that one comparison checks both which
// vehicles are there and how they are ordered.
std::vector<std::string> names(const std::vector<RegisterRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r.Auto);
    return out;
}

TEST(LoadRegisterTest, OnlyFoldersWithConfigAndWithoutDotOld) {
    ProgramFolder pf;
    pf.vehicle("ABC123", "[config]\r\ntelefon=1\r\n");
    pf.vehicle("ABC123.old", "[config]\r\ntelefon=2\r\n");
    pf.vehicle("AB.OLD", "[config]\r\ntelefon=3\r\n");
    fs::create_directories(pf.data() + "/XYZ");
    ProgramFolder::writeFile(pf.data() + "/COM1_2024_01_01_00_00_00.txt", "");
    // XYZ has no config.ini and the .txt is a plain file, so neither counts as a vehicle. AB.OLD
    // stays because the suffix is matched with case, and it comes first because '.' sorts before
    // 'C'.
    std::vector<std::string> sorted = names(load(pf));
    EXPECT_EQ(sorted, (std::vector<std::string>{"AB.OLD", "ABC123"}));
}

// A name with a control character cannot travel in the reader's result line: such a vehicle would
// be read without end. It is left out with the error shown, as an unreadable config.ini is.
TEST(LoadRegisterTest, FolderNamesWithControlCharactersAreLeftOut) {
    ProgramFolder pf;
    // Each pair holds the folder name and the form expected in the message. The doubled backslash
    // makes the second one visible text: a carriage return is shown as the four characters \x0D.
    const std::pair<std::string, std::string> bad[] = {
        {"AB\rC", "AB\\x0DC"}, {"AB\nC", "AB\\x0AC"}, {"AB\tC", "AB\\x09C"}, {"AB\x7F", "AB\\x7F"}};
    for (const auto& [name, shown] : bad)
        pf.vehicle(name, "[config]\r\ntelefon=1\r\n");
    // A space is not a control character, so this name must load; it shows that the check is no
    // wider than needed.
    pf.vehicle("AB C", "[config]\r\ntelefon=2\r\n");
    std::vector<std::string> errors;
    EXPECT_EQ(names(load(pf, &errors)), (std::vector<std::string>{"AB C"}));
    ASSERT_EQ(errors.size(), std::size(bad));
    // The messages are searched rather than indexed, so the test does not depend on the order in
    // which the folders are listed. The init capture gives the lambda an ordinary variable,
    // because capturing a structured binding directly is not accepted by every language standard
    // and compiler.
    for (const auto& [name, shown] : bad)
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&, shown = shown](const std::string& e) {
            return e.starts_with(shown + ": nazwa katalogu");
        })) << shown;
}

// Fixes the defaults of a vehicle about which only the telephone is known. Status -1 with
// StatusKoncowy 2 is the pair that later tests expect whenever a stored state is not taken over.
TEST(LoadRegisterTest, OnlyKeyTelefonGivesTheDefaults) {
    ProgramFolder pf;
    pf.vehicle("WX1", "[config]\r\ntelefon=600100200\r\n");
    const auto rows = load(pf);
    ASSERT_EQ(rows.size(), 1u);
    const RegisterRow& v = rows[0];
    EXPECT_EQ(v.Telefon, "600100200");
    EXPECT_EQ(v.days, (std::array<bool, 7>{}));
    // Noon, 43200 seconds after midnight. PoczatekOdpytywania starts out equal to starttime; the
    // two may part later, when a vehicle is edited.
    EXPECT_EQ(v.starttime, TimeOfDay(12 * 3600));
    EXPECT_EQ(v.PoczatekOdpytywania, TimeOfDay(12 * 3600));
    EXPECT_FALSE(v.aktualizowac);
    EXPECT_EQ(v.zrodlo, "M");
    EXPECT_EQ(v.status, -1);
    EXPECT_EQ(v.StatusKoncowy, 2);
    EXPECT_FALSE(v.OstDobryOdczyt);
    EXPECT_FALSE(v.DataZdarzenia);
    EXPECT_FALSE(v.CzasZdarzenia);
    EXPECT_FALSE(v.addedOn);
}

// Besides reading the keys, this pins down how strictly they are taken: a flag is on only for
// exactly "T", and an hour of one digit is accepted.
TEST(LoadRegisterTest, ReadsEveryKey) {
    ProgramFolder pf;
    pf.vehicle(
        "WX2",
        "[config]\r\ntelefon=123456789012345678901\r\nponiedzialek=T\r\nwtorek=t\r\nsroda=N\r\n"
        "czwartek=T\r\npiatek=TAK\r\nsobota=T\r\nniedziela=T\r\nstarttime=7:05:09\r\n"
        "aktualizowac=T\r\nzrodlo=G\r\n[status]\r\nostakt=2024-05-01 08:09:10\r\ndodano=2024-04-30\r\n");
    const auto rows = load(pf);
    ASSERT_EQ(rows.size(), 1u);
    const RegisterRow& v = rows[0];
    EXPECT_EQ(v.Telefon, "12345678901234567890"); // cut to 20 characters
    // Index 0 is poniedzialek and index 6 is niedziela. wtorek=t and piatek=TAK come out false
    // just as sroda=N does, so neither a small letter nor a longer word switches a day on.
    EXPECT_EQ(v.days, (std::array<bool, 7>{true, false, false, true, false, true, true}));
    EXPECT_EQ(v.starttime.isoTime(), "07:05:09");
    EXPECT_TRUE(v.aktualizowac);
    EXPECT_EQ(v.zrodlo, "G");
    EXPECT_EQ(v.OstDobryOdczyt, DateTime::fromParts(2024, 5, 1, 8, 9, 10));
    EXPECT_EQ(v.addedOn, DateTime::fromParts(2024, 4, 30));
}

// A longer value is cut to its first letter, GPRS to G, and not replaced by the default M.
TEST(LoadRegisterTest, SourceIsOneLetter) {
    ProgramFolder pf;
    pf.vehicle("WX5", "[config]\r\nzrodlo=GPRS\r\n");
    const auto rows = load(pf);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].zrodlo, "G");
}

// 25:00:00 is out of range and wczoraj is no date, so both fall back. 1899-12-30 does convert, but
// it is the date the save writes for "none" and must come back as an empty value. WX4 has no
// starttime at all and gets noon as well.
TEST(LoadRegisterTest, UnreadableStartTimeAndLastReadTakeTheDefaults) {
    ProgramFolder pf;
    pf.vehicle("WX3", "[config]\r\nstarttime=25:00:00\r\n[status]\r\nostakt=wczoraj\r\n");
    pf.vehicle("WX4", "[status]\r\nostakt=1899-12-30\r\n");
    for (const auto& v : load(pf)) {
        EXPECT_EQ(v.starttime, TimeOfDay(12 * 3600)) << v.Auto;
        EXPECT_FALSE(v.OstDobryOdczyt) << v.Auto;
    }
}

// One stored state and what a load should make of it. The status text is placed right after the
// "[status]" line, so it holds only keys of that section, each ended by \r\n.
struct StateCase {
    const char* name;
    const char* status;
    int expectedStatus;
    int expectedFinal;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StateCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

class StoredStateTest : public ::testing::TestWithParam<StateCase> {};

// Three outcomes are possible: 0 with 0 for a success of today, 0 with 2 for a day given up today,
// and -1 with 2 for a vehicle that starts anew.
TEST_P(StoredStateTest, OnlyTodaysSuccessIsTakenOver) {
    ProgramFolder pf;
    pf.vehicle("AUTO1", std::string("[status]\r\n") + GetParam().status);
    const auto rows = load(pf);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, GetParam().expectedStatus);
    EXPECT_EQ(rows[0].StatusKoncowy, GetParam().expectedFinal);
    // The event date is checked only where a success was taken over, and must then be present. For
    // the rows that expect a final 2 it is left open.
    if (GetParam().expectedFinal != 2) {
        EXPECT_EQ(rows[0].DataZdarzenia.has_value(), GetParam().expectedStatus == 0);
    }
}

// The date decides, not stan alone: stan=0 with 2024-05-06 gives 0 and 0, while the same stan with
// 2024-05-05 gives -1 and 2. A rezygnacja of today outranks a success of today, an empty one
// counts as absent, and one next to stan=3 has no effect. The lambda turns each name into part of
// the test name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredStateTest,
    ::testing::Values(
        StateCase{"ZeroToday", "stan=0\r\ndata=2024-05-06\r\nczas=09:15:00\r\n", 0, 0},
        StateCase{"ZeroTodayOldDotForm", "stan=0\r\ndata=06.05.2024\r\nczas=09:15:00\r\n", 0, 0},
        StateCase{"ZeroTodayOldDashForm", "stan=0\r\ndata=06-05-2024\r\n", 0, 0},
        StateCase{"ZeroYesterday", "stan=0\r\ndata=2024-05-05\r\nczas=09:15:00\r\n", -1, 2},
        StateCase{"ThreeToday", "stan=3\r\ndata=2024-05-06\r\nczas=09:15:00\r\n", -1, 2},
        StateCase{"ZeroWithoutDate", "stan=0\r\n", -1, 2}, StateCase{"NothingStored", "", -1, 2},
        StateCase{"ZeroDateOfNoEvent", "stan=0\r\ndata=1899-12-30\r\nczas=00:00:00\r\n", -1, 2},
        StateCase{"GivenUpToday", "stan=0\r\ndata=1899-12-30\r\nrezygnacja=2024-05-06\r\n", 0, 2},
        StateCase{"GivenUpTodayAfterASuccess", "stan=0\r\ndata=2024-05-06\r\nrezygnacja=2024-05-06\r\n", 0,
                  2},
        StateCase{"GivenUpYesterday", "stan=0\r\ndata=1899-12-30\r\nrezygnacja=2024-05-05\r\n", -1, 2},
        StateCase{"SuccessTodayNotGivenUp", "stan=0\r\ndata=2024-05-06\r\nrezygnacja=\r\n", 0, 0},
        StateCase{"GivenUpButAttemptsLeft", "stan=3\r\nrezygnacja=2024-05-06\r\n", -1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Both vehicles take the default start time, so the sort leaves A1 before A2. 09:15 is 33300
// seconds; A2 has no czas and still counts as a success of today.
TEST(LoadRegisterTest, TodaysTimeIsTakenOverAndMissingTimeIsMidnight) {
    ProgramFolder pf;
    pf.vehicle("A1", "[status]\r\nstan=0\r\ndata=2024-05-06\r\nczas=09:15:00\r\n");
    pf.vehicle("A2", "[status]\r\nstan=0\r\ndata=2024-05-06\r\n");
    const auto rows = load(pf);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].CzasZdarzenia, TimeOfDay(9 * 3600 + 15 * 60));
    EXPECT_EQ(rows[1].CzasZdarzenia, TimeOfDay(0));
}

// A1 to A3 each fail on a different key, stan, data and czas, and A4 is sound. The damage must
// cost a vehicle only its stored state, not its place in the register or its telephone.
TEST(LoadRegisterTest, BadStoredStateStartsThatVehicleAnewAndTheOthersStillLoad) {
    ProgramFolder pf;
    pf.vehicle("A1", "[config]\r\ntelefon=11\r\n[status]\r\nstan=abc\r\n");
    pf.vehicle("A2", "[status]\r\nstan=0\r\ndata=jutro\r\n");
    pf.vehicle("A3", "[status]\r\nstan=0\r\ndata=2024-05-06\r\nczas=99:99\r\n");
    pf.vehicle("A4", "[status]\r\nstan=0\r\ndata=2024-05-06\r\n");
    std::vector<std::string> errors;
    const auto rows = load(pf, &errors);
    ASSERT_EQ(names(rows), (std::vector<std::string>{"A1", "A2", "A3", "A4"}));
    EXPECT_EQ(rows[0].Telefon, "11");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rows[size_t(i)].status, -1) << i;
    EXPECT_EQ(rows[3].status, 0);
    // One message for each damaged vehicle. The czas missing from A4 is not an error.
    ASSERT_EQ(errors.size(), 3u);
    // The state the close would write over is kept in a copy first.
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& e) {
        return e == "A1: 'abc' is not a valid integer value; plik zachowano jako " + pf.data() +
                        "/A1/config.ini.2024-05-06_10-30-00.bad";
    }));
}

// A config.ini that could not be read whole gives the vehicle with what could be read, or leaves
// the vehicle out when nothing could; either way the file as it was is kept before the close
// writes the vehicle's state over it, and the operator learns where.
TEST(LoadRegisterTest, DamagedConfigIsKeptBeforeTheCloseWritesOverIt) {
    // The contents are std::string and not char pointers because two cases hold zero bytes, at
    // which a C string would end. Their lengths are therefore given by hand: 24 is the 23
    // characters of the literal and its closing zero, and 8 is the two-byte mark with three UTF-16
    // characters. Expected messages are compared as bytes, so the \xF3 in one of them is the
    // letter ó in CP1250.
    const struct {
        const char* name;
        std::string bytes;
        bool loaded;
        std::string error; // empty: read whole, nothing kept aside
    } cases[] = {
        {"whole", "[config]\r\ntelefon=1\r\nstarttime=08:00:00\r\n", true, ""},
        {"garbage", "\x7F\x80 to nie jest plik ini\r\n\xFF\xFF\r\n", true, ""},
        {"several MB line", "[config]\r\ntelefon=" + std::string(4 << 20, '7') + "\r\n", true, ""},
        {"CP1250 and UTF-8 texts", "[config]\r\ntelefon=\xB3\xF3\xBF\r\n[status]\r\nzrodlo=ł\r\n", true, ""},
        {"zero bytes", std::string("[config]\r\ntelefon=1\0\0\r\n", 24), true, "bajty zerowe"},
        {"repeated key", "[status]\r\nstan=0\r\nstan=3\r\n", true,
         "klucz stan w sekcji [status] powt\xF3rzony"},
        {"start time that is none", "[config]\r\nstarttime=8 rano\r\n", true, "'8 rano' is not a valid time"},
        {"last read that is none", "[status]\r\nostakt=2024-13-45\r\n", true,
         "'2024-13-45' is not a valid date"},
        {"cut off in a date", "[status]\r\nstan=0\r\ndata=2024-0", true, "'2024-0' is not a valid date"},
        {"date added that is none", "[status]\r\ndodano=wczoraj\r\n", true, "'wczoraj' is not a valid date"},
        {"UTF-16", std::string("\xFF\xFE[\0c\0]\0", 8), false, "UTF-16"},
    };
    // Each case gets its own ProgramFolder, so a copy kept by one case cannot be taken for the
    // result of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder pf;
        pf.vehicle("A1", c.bytes);
        std::vector<std::string> errors;
        const auto rows = load(pf, &errors);
        ASSERT_EQ(rows.size(), c.loaded ? 1u : 0u);
        const std::string kept = pf.data() + "/A1/config.ini.2024-05-06_10-30-00.bad";
        if (c.error.empty()) {
            // The streamed errors[0] is evaluated only when the check fails, that is when there is
            // at least one error, so the empty vector is never indexed. This case also ends before
            // any save, since there is nothing to keep.
            EXPECT_TRUE(errors.empty()) << errors[0];
            EXPECT_FALSE(fs::exists(kept));
            continue;
        }
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
        if (!c.loaded) {
            // Nothing writes over a vehicle that is not in the register.
            EXPECT_FALSE(fs::exists(kept));
            EXPECT_TRUE(SaveStatusRows(pf.data(), rows).empty());
            EXPECT_EQ(ReadWholeFile(pf.data() + "/A1/config.ini"), c.bytes);
            continue;
        }
        // The copy is made by the load, before any save, and the message gives its full path. The
        // three checks that follow depend on this order: after the save the copy still has the
        // original bytes while config.ini no longer does.
        EXPECT_NE(errors[0].find("plik zachowano jako " + kept), std::string::npos) << errors[0];
        EXPECT_TRUE(SaveStatusRows(pf.data(), rows).empty());
        EXPECT_EQ(ReadWholeFile(kept), c.bytes);
        EXPECT_NE(ReadWholeFile(pf.data() + "/A1/config.ini"), c.bytes);
    }
}

// The names are given out of order on purpose. If equal start times merely kept their input order,
// ZZ1 would come before AA1; the expected result needs the name as a second key. MM1 leads because
// it alone starts at 8.
TEST(SortTest, EqualStartTimesKeepTheOrderOfTheNames) {
    std::vector<RegisterRow> rows(4);
    const char* namesInListing[] = {"ZZ1", "AA1", "MM1", "BB1"};
    const int starts[] = {12, 12, 8, 12};
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].Auto = namesInListing[i];
        rows[i].starttime = TimeOfDay(starts[i] * 3600);
    }
    SortByStartTime(rows);
    EXPECT_EQ(names(rows), (std::vector<std::string>{"MM1", "AA1", "BB1", "ZZ1"}));
}

// The rows are built by hand, without a load, so what ends up in the files comes from these fields
// or was there before.
TEST(SaveStatusTest, WritesTheStateKeysOfRegisteredFoldersOnly) {
    ProgramFolder pf;
    pf.vehicle("A1", "[config]\r\ntelefon=1\r\n");
    pf.vehicle("A2", "[config]\r\ntelefon=2\r\n");
    pf.vehicle("a1", "[config]\r\ntelefon=3\r\n"); // another vehicle; names compare with case
    std::vector<RegisterRow> rows(2);
    rows[0].Auto = "A1";
    rows[0].aktualizowac = true;
    rows[0].status = 0;
    rows[0].StatusKoncowy = 0;
    rows[0].DataZdarzenia = DateTime::fromParts(2024, 5, 6);
    rows[0].CzasZdarzenia = TimeOfDay(9 * 3600 + 1);
    rows[0].OstDobryOdczyt = DateTime::fromParts(2024, 5, 6, 9, 0, 1);
    rows[0].zrodlo = "G";
    // Everything else in this row keeps its default, which shows below how "nothing known" is
    // written out.
    rows[1].Auto = "A2";
    EXPECT_TRUE(SaveStatusRows(pf.data(), rows).empty());

    const IniFile a1 = pf.config("A1");
    // The row's Telefon is empty, yet the file keeps its 1: the save writes the state keys and
    // leaves the telephone alone.
    EXPECT_EQ(a1.readString("config", "telefon", ""), "1");
    EXPECT_EQ(a1.readString("config", "aktualizowac", ""), "T");
    EXPECT_EQ(a1.readString("status", "stan", ""), "0");
    EXPECT_EQ(a1.readString("status", "data", ""), "2024-05-06");
    EXPECT_EQ(a1.readString("status", "czas", ""), "09:00:01");
    EXPECT_EQ(a1.readString("status", "ostakt", ""), "2024-05-06 09:00:01");
    EXPECT_EQ(a1.readString("status", "zrodlo", ""), "G");
    const IniFile a2 = pf.config("A2");
    EXPECT_EQ(a2.readString("config", "aktualizowac", ""), "N");
    EXPECT_EQ(a2.readString("status", "stan", ""), "-1");
    // A missing date is stored as 1899-12-30 and a missing time as midnight. A load turns that
    // date back into an empty value, so the pair can be written and read again without inventing
    // an event.
    EXPECT_EQ(a2.readString("status", "data", ""), "1899-12-30");
    EXPECT_EQ(a2.readString("status", "czas", ""), "00:00:00");
    EXPECT_EQ(a2.readString("status", "ostakt", ""), "1899-12-30");
    EXPECT_FALSE(pf.config("a1").valueExists("status", "stan"));
}

// A restart is played as save followed by load. A1 has a finished success, A2 is in the middle of
// its attempts.
TEST(SaveStatusTest, TodaysSuccessSurvivesARestart) {
    ProgramFolder pf;
    pf.vehicle("A1", "[config]\r\nstarttime=08:00:00\r\n");
    pf.vehicle("A2", "[config]\r\nstarttime=08:00:00\r\n");
    auto rows = load(pf);
    rows[0].status = 0;
    rows[0].StatusKoncowy = 0;
    rows[0].DataZdarzenia = Now.date();
    rows[0].CzasZdarzenia = TimeOfDay(Now.secondsOfDay());
    rows[0].OstDobryOdczyt = Now;
    rows[0].aktualizowac = true;
    rows[1].status = 4;
    rows[1].StatusKoncowy = 1;
    ASSERT_TRUE(SaveStatusRows(pf.data(), rows).empty());

    const auto again = load(pf);
    EXPECT_EQ(again[0].status, 0);
    EXPECT_EQ(again[0].StatusKoncowy, 0);
    EXPECT_EQ(again[0].CzasZdarzenia, TimeOfDay(Now.secondsOfDay()));
    EXPECT_EQ(again[0].OstDobryOdczyt, Now);
    EXPECT_TRUE(again[0].aktualizowac);
    // The attempts under way are not carried over: 4 with 1 was saved, but only a stored 0 can be
    // resumed, so A2 begins again at -1 with 2.
    EXPECT_EQ(again[1].status, -1);
    EXPECT_EQ(again[1].StatusKoncowy, 2);

    // The next day the success no longer counts.
    std::vector<RegisterRow> tomorrow;
    std::vector<std::string> errors;
    // Called directly because the load helper is tied to the fixed day. The files are the same as
    // above, only the date passed in differs.
    LoadRegisterRows(pf.data(), Now.addDays(1), tomorrow, errors);
    SortByStartTime(tomorrow);
    EXPECT_EQ(tomorrow[0].status, -1);
}

// A day given up stays given up over a restart: red, and not dialled again that day, whether the
// vehicle was read earlier that day or not.
TEST(SaveStatusTest, AGivenUpDayStaysRedOverARestart) {
    struct Case {
        const char* name;
        std::optional<DateTime> lastEvent; // DataZdarzenia before the failed attempts
    };
    const Case cases[] = {{"read this morning", Now.date()},
                          {"read yesterday", Now.date().addDays(-1)},
                          {"never read", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder pf;
        // Switched on, due on Mondays and with a start time long past: nothing but the given-up
        // state keeps the scheduler from dialling this vehicle in the evening.
        pf.vehicle("A1", "[config]\r\nstarttime=08:00:00\r\naktualizowac=T\r\nponiedzialek=T\r\n");
        auto rows = load(pf);
        ASSERT_EQ(rows.size(), 1u);
        // With today's date here, stan=0 and data=2024-05-06 alone would load as a success. This
        // case therefore passes only if the save also records that the day was given up.
        rows[0].DataZdarzenia = c.lastEvent;
        rows[0].CzasZdarzenia = TimeOfDay(6 * 3600);
        // The tenth attempt fails at 21:00.
        rows[0].status = 9;
        rows[0].StatusKoncowy = 1;
        rows[0].starttime = TimeFromMinutes(20 * 60 + 30);
        // Takes the row from status 9 with StatusKoncowy 1 to 0 with 2. The 0 is shared with a
        // success, so StatusKoncowy is what tells the two apart.
        ApplyFailedAttempt(rows[0], DateTime::fromParts(2024, 5, 6, 21, 0), {30, 360, 5});
        ASSERT_EQ(rows[0].status, 0);
        ASSERT_EQ(rows[0].StatusKoncowy, 2);
        ASSERT_TRUE(SaveStatusRows(pf.data(), rows).empty());

        // Restarted at 22:00 the same day.
        std::vector<RegisterRow> again;
        std::vector<std::string> errors;
        LoadRegisterRows(pf.data(), DateTime::fromParts(2024, 5, 6, 22, 0), again, errors);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(again[0].status, 0);
        EXPECT_EQ(again[0].StatusKoncowy, 2);
        // Ports that put nothing in the way: each is free, each reports M, which is also the
        // vehicle's default zrodlo, and no reader is ever running. Any start the scheduler asks
        // for is granted and counted, so a count of zero is the scheduler's own decision.
        struct NeverBusy : PollingPorts {
            int starts = 0;
            TextList probeAll(const std::vector<TPortRec>& p) override { return TextList(p.size(), "M"); }
            bool isPortFree(const TPortRec&) override { return true; }
            bool startReader(size_t, const ReaderCommand&) override { return ++starts, true; }
            bool readerRunning(size_t) override { return false; }
        } world;
        std::vector<TPortRec> ports(1);
        ports[0].PortName = "COM1";
        Scheduler scheduler(ports, world, pf.root());
        TextList letters;
        // One tick a minute from 22:00 (minute 1320) to 23:59 (minute 1439), 120 in all, using the
        // same rows and scheduler throughout so that state can build up. The loop stops short of
        // midnight because the vehicle may be read again on the next day.
        for (int m = 22 * 60; m < 24 * 60; ++m) {
            const DateTime now = DateTime::fromParts(2024, 5, 6, m / 60, m % 60);
            scheduler.beginTick();
            scheduler.ResetDailyCycle(again, now);
            scheduler.CollectResults(again, now);
            scheduler.StartDueReads(again, now, letters);
        }
        EXPECT_EQ(world.starts, 0);

        // The next day it loads as any other day.
        std::vector<RegisterRow> tomorrow;
        // Nothing was saved after the restart, so this reads the files as the close left them. A
        // rezygnacja of yesterday no longer counts and the vehicle starts anew.
        LoadRegisterRows(pf.data(), DateTime::fromParts(2024, 5, 7, 7, 0), tomorrow, errors);
        ASSERT_EQ(tomorrow.size(), 1u);
        EXPECT_EQ(tomorrow[0].status, -1);
        EXPECT_EQ(tomorrow[0].StatusKoncowy, 2);
    }
}

// The close keeps the day a vehicle was added, and clears one that did not convert: it was kept aside
// at the start, and would otherwise be named again at every start.
TEST(SaveStatusTest, TheDayAddedSurvivesTheCloseAndABadOneIsSaidOnce) {
    ProgramFolder pf;
    pf.vehicle("A1", "[config]\r\ntelefon=1\r\n[status]\r\ndodano=2024-05-01\r\n");
    pf.vehicle("A2", "[config]\r\ntelefon=2\r\n[status]\r\ndodano=2024-13-40\r\n");
    std::vector<std::string> errors;
    auto rows = load(pf, &errors);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("A2: '2024-13-40' is not a valid date")) << errors[0];
    ASSERT_TRUE(SaveStatusRows(pf.data(), rows).empty());
    EXPECT_EQ(pf.config("A1").readString("status", "dodano", ""), "2024-05-01");
    // The fallback "none" tells an absent key from an empty one: getting "" shows that the key is
    // present and was emptied.
    EXPECT_EQ(pf.config("A2").readString("status", "dodano", "none"), "");
    errors.clear();
    rows = load(pf, &errors);
    // The second load must be silent, which also shows that an empty dodano is taken as "not
    // known" and not as a bad date.
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(rows[0].addedOn, DateTime::fromParts(2024, 5, 1));
    EXPECT_FALSE(rows[1].addedOn);
}

// The first save adds the state keys that the new file lacks, so it does write. Only the second
// has nothing to change, which is why the inode is noted between the two.
TEST(SaveStatusTest, UnchangedStateLeavesTheFileAlone) {
    ProgramFolder pf;
    pf.vehicle("A1", "[config]\r\ntelefon=1\r\n");
    auto rows = load(pf);
    ASSERT_TRUE(SaveStatusRows(pf.data(), rows).empty());
    const std::string file = pf.data() + "/A1/config.ini";
    // The word struct is needed because stat also names the function called on the next line.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ASSERT_TRUE(SaveStatusRows(pf.data(), rows).empty());
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino); // every write replaces the file by a new one
    // The counterpart: one changed flag must reach the file, with the telephone still in place.
    // This rules out a save that skips writing altogether.
    rows[0].aktualizowac = true;
    ASSERT_TRUE(SaveStatusRows(pf.data(), rows).empty());
    EXPECT_EQ(pf.config("A1").readString("config", "aktualizowac", ""), "T");
    EXPECT_EQ(pf.config("A1").readString("config", "telefon", ""), "1");
}

TEST(SaveStatusTest, AVehicleThatCannotBeWrittenDoesNotStopTheOthers) {
    ProgramFolder pf;
    // A1's file is too large to be written again under the file-size limit set below, which holds
    // for root too; A2's small file still fits.
    pf.vehicle("A1", "[config]\r\n;" + std::string(4000, 'x') + "\r\n");
    pf.vehicle("A2", "[config]\r\n");
    std::vector<RegisterRow> rows(2);
    rows[0].Auto = "A1";
    rows[1].Auto = "A2";
    std::vector<std::string> errors;
    {
        // The block confines the limit object to the one save. A1's 4000 filler characters exceed
        // 1024 bytes, while A2 stays well below even with its state keys added. A1 comes first in
        // the rows, so its failure happens before A2's turn.
        const FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.set());
        errors = SaveStatusRows(pf.data(), rows);
    }
    EXPECT_EQ(errors.size(), 1u);
    // The fallback value comes back, so no part of the new state reached A1's file.
    EXPECT_EQ(pf.config("A1").readString("status", "stan", "none"), "none");
    EXPECT_EQ(pf.config("A2").readString("status", "stan", ""), "-1");
}

// ---- add, edit, delete through the main window's routines ----

class RegisterActionsTest : public ::testing::Test {
  protected:
    // The ini file and KR1 must exist before startUp, which loads the register; the tests then
    // rely on KR1 being row 0. If startUp fails, the fatal assertion here keeps the test body from
    // running.
    void SetUp() override {
        ensureCoreApp();
        pf.writeIni("[database]\r\ninit=x\r\n");
        pf.vehicle("KR1", "[config]\r\ntelefon=111\r\nstarttime=09:00:00\r\nponiedzialek=T\r\n");
        core = std::make_unique<RingwardenCore>(pf.root(), clock, op);
        ASSERT_TRUE(core->startUp());
    }
    // An answer for the vehicle dialog with Monday to Friday switched on. The hour becomes seconds
    // after midnight, so 15 gives 54000.
    static VehicleEntry entry(const char* number, const char* phone, int hour) {
        VehicleEntry e;
        e.number = QString::fromUtf8(number);
        e.phone = QString::fromUtf8(phone);
        e.startSeconds = hour * 3600;
        e.days = {true, true, true, true, true, false, false};
        return e;
    }

    // Members are destroyed in reverse order, so core, declared last, goes first, while the
    // folder, clock and operator it was given still exist.
    ProgramFolder pf;
    FakeClock clock{Now};
    FakeOperator op;
    std::unique_ptr<RingwardenCore> core;
};

TEST_F(RegisterActionsTest, AddCreatesTheFolderAndTheConfigWithoutAktualizowac) {
    op.vehicleAnswers.push_back(entry("WX12345", "123456789012345678901", 7));
    core->AddAuto();
    // The new vehicle is appended and not sorted in: it starts at 07:00, before KR1's 09:00, and
    // is still row 1.
    ASSERT_EQ(core->Dane().rowCount(), 2);
    const RegisterRow& v = core->Dane().row(1);
    EXPECT_EQ(v.Auto, "WX12345");
    EXPECT_EQ(v.Telefon, "12345678901234567890");
    EXPECT_FALSE(v.aktualizowac);
    EXPECT_EQ(v.status, -1);
    EXPECT_EQ(v.StatusKoncowy, 2);
    EXPECT_EQ(v.starttime, TimeOfDay(7 * 3600));
    EXPECT_EQ(v.PoczatekOdpytywania, TimeOfDay(7 * 3600));
    const IniFile cfg = pf.config("WX12345");
    // The file gets all 21 digits, while the row above holds the 20 that a load would also give.
    EXPECT_EQ(cfg.readString("config", "telefon", ""), "123456789012345678901");
    EXPECT_EQ(cfg.readString("config", "starttime", ""), "07:00:00");
    EXPECT_EQ(cfg.readString("config", "piatek", ""), "T");
    EXPECT_EQ(cfg.readString("config", "sobota", ""), "N");
    EXPECT_FALSE(cfg.valueExists("config", "aktualizowac"));
    // The day it was added, so that it is not overdue before it had its days to be read.
    EXPECT_EQ(v.addedOn, Now.date());
    EXPECT_EQ(cfg.readString("status", "dodano", ""), "2024-05-06");
    // The dialog for adding opens without a vehicle to fill it in, unlike the one for editing.
    EXPECT_TRUE(op.vehicleDialogsShown.back() == std::nullopt);
    EXPECT_TRUE(op.errors.isEmpty());
}

// The refusal is an information message, not an error, and comes before any write: KR1 keeps 111
// and not the 222 that was typed.
TEST_F(RegisterActionsTest, AddOfARegisteredNumberIsRefused) {
    op.vehicleAnswers.push_back(entry("KR1", "222", 7));
    core->AddAuto();
    EXPECT_EQ(op.infoMessages, QStringList{QStringLiteral("Podane Auto jest już na liście odczytow!")});
    EXPECT_EQ(core->Dane().rowCount(), 1);
    EXPECT_EQ(pf.config("KR1").readString("config", "telefon", ""), "111");
}

// A folder that exists without being registered is no obstacle and simply receives a config.ini. A
// plain file of that name is one: the vehicle then stays out of the register, which findAuto
// reports as -1.
TEST_F(RegisterActionsTest, AddUsesAnExistingFolderAndReportsAFolderThatCannotBeMade) {
    fs::create_directory(pf.data() + "/GD1");
    op.vehicleAnswers.push_back(entry("GD1", "5", 7));
    core->AddAuto();
    EXPECT_EQ(pf.config("GD1").readString("config", "telefon", ""), "5");

    ProgramFolder::writeFile(pf.data() + "/PL1", "a file in the way");
    op.vehicleAnswers.push_back(entry("PL1", "6", 7));
    core->AddAuto();
    // The whole list is compared, so this also shows that the first add, into the existing folder,
    // raised no error.
    EXPECT_EQ(op.errors, QStringList{QStringLiteral("Błąd tworzenia katalogu dla : PL1")});
    EXPECT_EQ(core->Dane().findAuto("PL1"), -1);
}

// Written as it stands, this telephone would spread over three lines and give the vehicle a
// [status] section with stan=0. The value is refused as a whole, not cut at the break, so telefon
// is missing as well.
TEST_F(RegisterActionsTest, TelephoneWithALineBreakIsNeverWritten) {
    op.vehicleAnswers.push_back(entry("KR2", "600\r\n[status]\r\nstan=0", 7));
    core->AddAuto();
    ASSERT_EQ(op.errors.size(), 1);
    EXPECT_FALSE(pf.config("KR2").valueExists("status", "stan"));
    EXPECT_FALSE(pf.config("KR2").valueExists("config", "telefon"));
}

// No answer was queued, which the fake operator treats as a cancelled dialog. Other tests use the
// same rule to look at a dialog without changing anything.
TEST_F(RegisterActionsTest, CancelledAddChangesNothing) {
    core->AddAuto();
    EXPECT_EQ(core->Dane().rowCount(), 1);
}

TEST_F(RegisterActionsTest, EditThatKeepsTheNumberChangesTheRestInPlace) {
    RegisterRow before = core->Dane().row(0);
    // Given a port beforehand so that the test can see the edit clear it.
    before.Port = "COM1";
    core->Dane().replaceRow(0, before);
    VehicleEntry e = entry("KR1", "222", 15);
    e.days = {false, false, true, false, false, true, true};
    op.vehicleAnswers.push_back(e);
    core->EditAuto(0);
    EXPECT_TRUE(op.infoMessages.isEmpty()) << op.infoMessages.join(u'|').toStdString();
    EXPECT_TRUE(op.errors.isEmpty());
    const RegisterRow& v = core->Dane().row(0);
    EXPECT_EQ(v.Auto, "KR1");
    EXPECT_EQ(v.Telefon, "222");
    EXPECT_EQ(v.days, e.days);
    EXPECT_EQ(v.Port, "");
    EXPECT_EQ(v.PoczatekOdpytywania, TimeOfDay(15 * 3600));
    EXPECT_EQ(pf.config("KR1").readString("config", "telefon", ""), "222");
    EXPECT_EQ(pf.config("KR1").readString("config", "niedziela", ""), "T");
    // Lists the folders to show that an edit under the same number neither makes a second folder
    // nor retires the first.
    TextList folders;
    ListSubfolders(pf.data(), folders);
    EXPECT_EQ(folders, TextList{"KR1"});
}

// The literal is split after \x81 because a hex escape takes every hex digit that follows, and D1
// would be swallowed. Each name goes round once: load, open the dialog, hand its own contents back
// with a new telephone.
TEST_F(RegisterActionsTest, ARegisteredNumberGivenBackUnchangedNeverRenames) {
    // Folder names as the file system holds them: longer than the ten characters one may type, small
    // letters, the UTF-8 of "Ł" (C5 81).
    const std::string names[] = {"ABCDEFGHIJKL", "abc123",
                                 "\xC5\x81"
                                 "D1"};
    for (const std::string& name : names) {
        pf.vehicle(name, "[config]\r\ntelefon=5\r\n");
        core->LoadRegister();
        // The row is looked up again for each name, since a reload with one more vehicle can shift
        // the positions.
        const int r = core->Dane().findAuto(name);
        ASSERT_GE(r, 0) << name;
        core->EditAuto(r); // cancelled: only to see what the dialog is given
        // Starts from exactly what the dialog was given, so the number returns in the form the
        // program itself produced. Any shortening or change of case on the way would show up as a
        // rename.
        VehicleEntry answer = *op.vehicleDialogsShown.back();
        answer.phone = QStringLiteral("600");
        op.vehicleAnswers.push_back(answer);
        core->EditAuto(r);
        EXPECT_TRUE(fs::is_directory(pf.data() + "/" + name)) << name;
        EXPECT_EQ(core->Dane().row(r).Auto, name);
        EXPECT_EQ(pf.config(name).readString("config", "telefon", ""), "600") << name;
    }
    TextList folders;
    ListSubfolders(pf.data(), folders);
    // KR1 and the three added here.
    EXPECT_EQ(folders.size(), 4u);
    EXPECT_TRUE(op.errors.isEmpty());
}

TEST_F(RegisterActionsTest, EditKeepsTheAttemptTimeAndRenamesTheFolder) {
    op.vehicleAnswers.push_back(entry("KR2", "999", 15));
    // The dialog contents are checked after the call, from the fake operator's record: they must
    // show the vehicle as it was before the answer was applied.
    core->EditAuto(0);
    ASSERT_EQ(op.vehicleDialogsShown.size(), 1u);
    const VehicleEntry shown = *op.vehicleDialogsShown[0];
    EXPECT_EQ(shown.number, "KR1");
    EXPECT_EQ(shown.phone, "111");
    EXPECT_EQ(shown.startSeconds, 9 * 3600);
    EXPECT_EQ(shown.days, (std::array<bool, 7>{true, false, false, false, false, false, false}));
    EXPECT_FALSE(op.vehicleDialogNumberEditable[0]); // not logged in

    const RegisterRow& v = core->Dane().row(0);
    EXPECT_EQ(v.Auto, "KR2");
    EXPECT_EQ(v.Telefon, "999");
    EXPECT_EQ(v.days, (std::array<bool, 7>{true, true, true, true, true, false, false}));
    // The edit moves PoczatekOdpytywania to 15:00, but starttime in the row stays at 9:00. The
    // file's starttime gets the new 15:00, so row and file differ here on purpose.
    EXPECT_EQ(v.PoczatekOdpytywania, TimeOfDay(15 * 3600));
    EXPECT_EQ(v.starttime, TimeOfDay(9 * 3600));
    EXPECT_FALSE(fs::exists(pf.data() + "/KR1"));
    EXPECT_EQ(pf.config("KR2").readString("config", "telefon", ""), "999");
    EXPECT_EQ(pf.config("KR2").readString("config", "starttime", ""), "15:00:00");
}

// Unlike an add, an edit does not create a folder: with KR1 gone there is nothing to rename, the
// write fails and KR2 does not appear.
TEST_F(RegisterActionsTest, EditOfAVehicleWhoseFolderIsGoneReportsTheWriteError) {
    fs::remove_all(pf.data() + "/KR1");
    op.vehicleAnswers.push_back(entry("KR2", "999", 15));
    core->EditAuto(0);
    ASSERT_EQ(op.errors.size(), 1);
    EXPECT_EQ(core->Dane().row(0).Auto, "KR2"); // the row was changed before the write
    EXPECT_FALSE(fs::exists(pf.data() + "/KR2"));
}

// KR2 is on disk but not in the register, so the number is allowed. The folder cannot be renamed
// onto it; the new data goes into KR2 and KR1 stays with its 111, with no error raised.
TEST_F(RegisterActionsTest, EditIntoAnUnregisteredFolderLeavesTheOldOneAndWritesThere) {
    fs::create_directory(pf.data() + "/KR2");
    op.vehicleAnswers.push_back(entry("KR2", "999", 15));
    core->EditAuto(0);
    EXPECT_TRUE(op.errors.isEmpty());
    EXPECT_EQ(pf.config("KR2").readString("config", "telefon", ""), "999");
    EXPECT_EQ(pf.config("KR1").readString("config", "telefon", ""), "111");
}

TEST_F(RegisterActionsTest, EditToARegisteredNumberIsRefused) {
    op.vehicleAnswers.push_back(entry("KR3", "3", 7));
    core->AddAuto();
    // Row 1 is KR3, and its new number belongs to row 0. The refusal must leave both files alone,
    // so each telephone is checked.
    op.vehicleAnswers.push_back(entry("KR1", "4", 8));
    core->EditAuto(1);
    EXPECT_EQ(op.infoMessages, QStringList{QStringLiteral("Podane Auto jest już na liście odczytow!")});
    EXPECT_EQ(core->Dane().row(1).Auto, "KR3");
    EXPECT_EQ(pf.config("KR1").readString("config", "telefon", ""), "111");
    EXPECT_EQ(pf.config("KR3").readString("config", "telefon", ""), "3");
}

TEST_F(RegisterActionsTest, DeleteNeedsYesAndRetiresTheFolder) {
    // No answer is queued, and an unanswered question counts as no: the question is recorded and
    // the vehicle stays.
    core->DeleteAuto(0);
    ASSERT_EQ(op.questions.size(), 1u);
    EXPECT_EQ(op.questions[0].caption, "UWAGA...UWAGA...UWAGA...");
    EXPECT_EQ(op.questions[0].text,
              QStringLiteral("Usunięcie auta skasuje jego folder z danymi!\r\nWszystkie "
                             "archiwalne dane zostaną skasowane!\r\n\r\nCzy napewno chcesz "
                             "usunąć wybrane auto?"));
    EXPECT_EQ(core->Dane().rowCount(), 1);

    // With a yes the row goes and the folder is renamed to KR1.old, its config.ini included.
    op.answers.push_back(true);
    core->DeleteAuto(0);
    EXPECT_EQ(core->Dane().rowCount(), 0);
    EXPECT_TRUE(fs::exists(pf.data() + "/KR1.old/config.ini"));
    EXPECT_FALSE(fs::exists(pf.data() + "/KR1"));

    // Added again: a fresh folder; deleted again: the first retired folder stays as it was.
    op.vehicleAnswers.push_back(entry("KR1", "777", 7));
    core->AddAuto();
    EXPECT_EQ(pf.config("KR1").readString("config", "telefon", ""), "777");
    op.answers.push_back(true);
    core->DeleteAuto(0);
    // The telephones tell the two retired folders apart: 111 from the first, 777 from the second.
    // The name KR1.old was taken, so the second became KR1.old.1 and did not overwrite it.
    EXPECT_EQ(IniFile(pf.data() + "/KR1.old/config.ini").readString("config", "telefon", ""), "111");
    EXPECT_EQ(IniFile(pf.data() + "/KR1.old.1/config.ini").readString("config", "telefon", ""), "777");

    // A fresh load must pass over both retired forms, including the one that ends in a number and
    // not in .old.
    core->LoadRegister();
    EXPECT_EQ(core->Dane().rowCount(), 0);
}

TEST_F(RegisterActionsTest, DeleteOfAVehicleBeingReadDoesNothing) {
    // Its reader holds the port.
    PtyModem modem(PtyModem::Mode::Answers);
    PortHolder reader(modem.device());
    ASSERT_TRUE(reader.holds());
    // Two entries link the vehicle to the held device: COM1 is mapped to the terminal, and the
    // port record for COM1 carries KR1.
    core->devices().set("COM1", modem.device());
    core->ports().push_back(TPortRec{"COM1", "a.drv", 1, "", "KR1"});
    // A yes is ready, so the vehicle staying cannot be put down to a missing answer.
    op.answers.push_back(true);
    core->DeleteAuto(0);
    EXPECT_EQ(core->Dane().rowCount(), 1);
    EXPECT_TRUE(fs::exists(pf.data() + "/KR1"));
    EXPECT_TRUE(op.infoMessages.isEmpty());
}

// Two vehicles are needed so that setting all can be told from flipping one.
TEST_F(RegisterActionsTest, TickBoxesAreFlippedInMemoryOnly) {
    op.vehicleAnswers.push_back(entry("KR3", "3", 7));
    core->AddAuto();
    core->toggleAktualizowac(0);
    EXPECT_TRUE(core->Dane().row(0).aktualizowac);
    core->toggleAktualizowac(0);
    EXPECT_FALSE(core->Dane().row(0).aktualizowac);
    core->SetAllAktualizowac(true);
    EXPECT_TRUE(core->Dane().row(0).aktualizowac && core->Dane().row(1).aktualizowac);
    // Checked while both flags are on: the key is still absent, because the flag reaches
    // config.ini only with a save of the state.
    EXPECT_FALSE(pf.config("KR1").valueExists("config", "aktualizowac"));
    core->SetAllAktualizowac(false);
    EXPECT_FALSE(core->Dane().row(0).aktualizowac || core->Dane().row(1).aktualizowac);
}

// Follows messages from both directions, load and save, to the operator. A1 is damaged yet
// registered, so the register holds it next to KR1.
TEST_F(RegisterActionsTest, ErrorsCollectedByLoadAndSaveReachTheOperator) {
    pf.vehicle("A1", "[status]\r\nstan=abc\r\n");
    core->LoadRegister();
    ASSERT_EQ(op.errors.size(), 1);
    EXPECT_TRUE(op.errors[0].startsWith(
        QStringLiteral("A1: 'abc' is not a valid integer value; plik zachowano jako ")))
        << op.errors[0].toStdString();
    EXPECT_EQ(core->Dane().rowCount(), 2);

    // KR1's config.ini no longer fits under the file-size limit; A1's state is still saved.
    op.errors.clear();
    ProgramFolder::writeFile(pf.data() + "/KR1/config.ini",
                             "[config]\r\n;" + std::string(4000, 'x') + "\r\n");
    {
        const FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.set());
        core->SaveStatus();
    }
    ASSERT_EQ(op.errors.size(), 1);
    EXPECT_TRUE(op.errors[0].contains(QStringLiteral("KR1/config.ini"))) << op.errors[0].toStdString();
    // The unreadable abc has been replaced by the state the vehicle was given at the load.
    EXPECT_EQ(pf.config("A1").readString("status", "stan", ""), "-1");
}

// Each control character is escaped on its own, so the line break of two characters appears as
// \x0D\x0A and the message stays on one line. Only KR1 remains in the register.
TEST_F(RegisterActionsTest, AFolderNameWithALineBreakIsShownAsAnError) {
    pf.vehicle("KR\r\n2", "[config]\r\n");
    core->LoadRegister();
    EXPECT_EQ(core->Dane().rowCount(), 1);
    ASSERT_EQ(op.errors.size(), 1);
    EXPECT_TRUE(
        op.errors[0].startsWith(QStringLiteral("KR\\x0D\\x0A2: nazwa katalogu zawiera znaki sterujące")))
        << op.errors[0].toStdString();
}

// The marker belongs to a vehicle and not to a position. With it on C in row 2, removing A moves C
// to row 1 and the marker must follow; left at 2 it would point past the end of the two rows that
// remain.
TEST(DaneModelTest, RowIndicatorStaysOnItsVehicle) {
    DaneModel dane;
    std::vector<RegisterRow> rows(3);
    rows[0].Auto = "A";
    rows[1].Auto = "B";
    rows[2].Auto = "C";
    dane.setRows(rows);
    const QString triangle = QStringLiteral("\u25B6");
    EXPECT_EQ(dane.headerData(2, Qt::Vertical, Qt::DisplayRole).toString(), QString());
    dane.setIndicatorRow(2);
    EXPECT_EQ(dane.headerData(2, Qt::Vertical, Qt::DisplayRole).toString(), triangle);
    dane.removeVehicle(0);
    EXPECT_EQ(dane.indicatorRow(), 1);
    EXPECT_EQ(dane.row(dane.indicatorRow()).Auto, "C");
    EXPECT_EQ(dane.headerData(0, Qt::Vertical, Qt::DisplayRole).toString(), QString());
}

} // namespace register_test
} // namespace
