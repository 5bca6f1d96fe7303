// The demo's history player: past days played through the scheduler leave readable histories and a
// register state that tells the overdue vehicle.
#include "ReadHistory.h"
#include "Register.h"
#include "TestPaths.h"
#include "supervisor_Fixture.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {
namespace historyplay_test {

const std::string Config =
    "[config]\r\ntelefon=1\r\nstarttime=10:00:00\r\naktualizowac=T\r\nponiedzialek=T\r\n"
    "wtorek=T\r\nsroda=T\r\nczwartek=T\r\npiatek=T\r\nsobota=T\r\nniedziela=T\r\n";

TEST(HistoryPlayTest, PastDaysLeaveAHistoryOfEachKind) {
    ProgramFolder pf;
    for (const char* name : {"OK1", "G1", "B1"})
        pf.vehicle(name, Config);
    QProcess play;
    play.start(QString::fromStdString(kestaBinaryDir() + "/tools/historyplay/historyplay"),
               {"--data", QString::fromStdString(pf.data()), "--days", "12", "--seed", "7", "--today",
                "2024-05-20", "G1=gprs", "B1=busy:9"});
    ASSERT_TRUE(play.waitForFinished(60000));
    ASSERT_EQ(play.exitCode(), 0) << play.readAllStandardError().constData();

    const DateTime today = DateTime::fromParts(2024, 5, 20);
    // The days (counted back from today) with a line of that source and outcome.
    const auto daysOf = [&](const std::string& name, char source, bool good) {
        const HistoryRead read = ReadHistoryFile(HistoryFilePath(pf.data(), name));
        EXPECT_TRUE(read.damaged.empty()) << name;
        std::set<std::int64_t> days;
        for (const HistoryEntry& e : read.entries) {
            EXPECT_GE(e.time, today.addDays(-12)) << name;
            EXPECT_LT(e.time, today) << name;
            if (e.source == source && e.succeeded() == good)
                days.insert((today.secondsSinceEpoch() - e.time.date().secondsSinceEpoch()) / 86400);
        }
        return days;
    };
    EXPECT_EQ(daysOf("OK1", 'M', true).size(), 12u) << "a good read every day";
    EXPECT_EQ(daysOf("G1", 'G', true).size(), 12u) << "a GPRS download every night";
    const HistoryRead g1 = ReadHistoryFile(HistoryFilePath(pf.data(), "G1"));
    EXPECT_EQ(std::count_if(g1.entries.begin(), g1.entries.end(),
                            [](const HistoryEntry& e) { return e.source == 'G'; }),
              12)
        << "one line per download, whatever the ticks that mark it";
    EXPECT_EQ(daysOf("B1", 'M', true), (std::set<std::int64_t>{12, 11, 10})) << "busy in the last nine days";
    EXPECT_GE(daysOf("B1", 'M', false).size(), 9u);
    std::string error;
    const RegisterRow b1 = LoadVehicle(pf.data() + "/B1", "B1", today, &error);
    ASSERT_TRUE(b1.OstDobryOdczyt.has_value()) << "the register's state is saved";
    EXPECT_LT(*b1.OstDobryOdczyt, today.addDays(-9));
    EXPECT_GE(*b1.OstDobryOdczyt, today.addDays(-10));
}

} // namespace historyplay_test
} // namespace
