#include "Clock.h"
#include "DateTime.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {
namespace date_time_test {

TEST(DateTime, TextFormsOmitTheTimeOnlyAtMidnight) {
    struct Case {
        DateTime t;
        const char* iso;
        const char* log;
        const char* slash;
        const char* opis;
    };
    const Case cases[] = {
        {DateTime::fromParts(2006, 3, 26, 1, 2, 3), "2006-03-26 01:02:03", "26-03-2006 01:02:03",
         "26/03/2006 01:02:03", "2006.03.26-01:02"},
        {DateTime::fromParts(2006, 3, 26), "2006-03-26", "26-03-2006", "26/03/2006", "2006.03.26-00:00"},
        {DateTime::fromParts(2006, 3, 26, 0, 0, 1), "2006-03-26 00:00:01", "26-03-2006 00:00:01",
         "26/03/2006 00:00:01", "2006.03.26-00:00"},
        {DateTime::fromParts(1999, 12, 31, 23, 59, 59), "1999-12-31 23:59:59", "31-12-1999 23:59:59",
         "31/12/1999 23:59:59", "1999.12.31-23:59"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.t.isoDateTime(), c.iso);
        EXPECT_EQ(c.t.logText(), c.log);
        EXPECT_EQ(c.t.slashText(), c.slash);
        EXPECT_EQ(c.t.opisText(), c.opis);
        EXPECT_EQ(DateTime::parseDateTime(c.t.isoDateTime()), c.t) << c.iso;
        EXPECT_EQ(DateTime::parseSlashText(c.t.slashText()), c.t) << c.slash;
    }
}

TEST(DateTime, ReadersAcceptOlderFormsAndRefuseImpossibleValues) {
    struct Case {
        const char* text;
        std::optional<DateTime> expected;
    };
    const Case cases[] = {
        {"2006-05-12", DateTime::fromParts(2006, 5, 12)},
        {"12.05.2006", DateTime::fromParts(2006, 5, 12)},
        {"12-05-2006", DateTime::fromParts(2006, 5, 12)},
        {"1.5.2006", DateTime::fromParts(2006, 5, 1)},
        {" 2006-05-12 ", DateTime::fromParts(2006, 5, 12)},
        {"2006-05-12 7:05:09", DateTime::fromParts(2006, 5, 12, 7, 5, 9)},
        {"2006-05-12 07:05", DateTime::fromParts(2006, 5, 12, 7, 5)},
        {"2006-02-29", std::nullopt},
        {"2004-02-29", DateTime::fromParts(2004, 2, 29)},
        {"2006-13-01", std::nullopt},
        {"2006-00-10", std::nullopt},
        {"31.04.2006", std::nullopt},
        {"2006-05-12 24:00:00", std::nullopt},
        {"2006-05-12 10:60:00", std::nullopt},
        {"2006/05/12", std::nullopt},
        {"12.05.06", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"2006-05-12x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateTime::parseDateTime(c.text), c.expected) << c.text;
}

TEST(DateTime, SlashReaderTakesOneDigitHours) {
    EXPECT_EQ(DateTime::parseSlashText("05/01/2007 9:03:04"), DateTime::fromParts(2007, 1, 5, 9, 3, 4));
    EXPECT_EQ(DateTime::parseSlashText("05/01/2007"), DateTime::fromParts(2007, 1, 5));
    EXPECT_EQ(DateTime::parseSlashText("2007-01-05"), std::nullopt);
}

TEST(DateTime, TimesOfDay) {
    EXPECT_EQ(DateTime::parseTimeOfDay("07:30"), 7 * 3600 + 30 * 60);
    EXPECT_EQ(DateTime::parseTimeOfDay("23:59:59"), 86399);
    EXPECT_EQ(DateTime::parseTimeOfDay("0:00:00"), 0);
    EXPECT_EQ(DateTime::parseTimeOfDay("7:3"), std::nullopt);
    EXPECT_EQ(DateTime::parseTimeOfDay("24:00"), std::nullopt);
}

TEST(DateTime, ArithmeticAcrossMonthsYearsAndBeforeTheEpoch) {
    const auto t = DateTime::fromParts(2006, 12, 31, 23, 30);
    EXPECT_EQ(t.addSeconds(1800), DateTime::fromParts(2007, 1, 1));
    EXPECT_EQ(t.addDays(60), DateTime::fromParts(2007, 3, 1, 23, 30));
    const auto old = DateTime::fromParts(1969, 12, 31, 23, 0, 5);
    EXPECT_EQ(old.hour(), 23);
    EXPECT_EQ(old.second(), 5);
    EXPECT_EQ(old.date(), DateTime::fromParts(1969, 12, 31));
    EXPECT_EQ(DateTime::fromParts(2006, 3, 26).isoWeekday(), 7);
    EXPECT_EQ(DateTime::fromParts(2006, 3, 27).isoWeekday(), 1);
    EXPECT_THROW(DateTime::fromParts(2006, 2, 30), std::invalid_argument);
}

TEST(Clock, FakeClockIsSetAndAdvanced) {
    FakeClock clock(DateTime::fromParts(2006, 1, 1, 12));
    clock.advance(90);
    EXPECT_EQ(clock.now(), DateTime::fromParts(2006, 1, 1, 12, 1, 30));
    clock.set(DateTime::fromParts(2010, 6, 1));
    EXPECT_EQ(clock.now().year(), 2010);
}

TEST(Clock, SystemClockFollowsTheLocalCalendar) {
    // The local calendar just before and just after: the clock lies between them, also when the
    // two fall on either side of midnight or of a new year.
    const auto localNow = [] {
        const std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        return DateTime::fromParts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                   local.tm_min, std::min(local.tm_sec, 59));
    };
    const DateTime before = localNow();
    const DateTime now = SystemClock().now();
    const DateTime after = localNow();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    EXPECT_LE(after.secondsSinceEpoch() - before.secondsSinceEpoch(), 60);
}

} // namespace date_time_test
} // namespace
