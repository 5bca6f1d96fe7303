#include "DaneModel.h"
#include "FileIo.h"
#include "FleetReport.h"
#include "OverdueRule.h"
#include "ReadHistory.h"
#include "Utilities.h"

#include "ScratchFolder.h"
#include "supervisor_Fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {
namespace overdue_report_test {

namespace fs = std::filesystem;

const DateTime Now = DateTime::fromParts(2024, 5, 20, 9, 30);

DateTime daysAgo(int days, int hour = 12) {
    return Now.date().addDays(-days).addSeconds(hour * 3600);
}

RegisterRow readAt(const std::string& name, std::optional<DateTime> last) {
    RegisterRow v;
    v.Auto = name;
    v.OstDobryOdczyt = last;
    return v;
}

TEST(OverdueRuleTest, MoreThanTheThresholdOfWholeDaysOrNeverReadIsOverdue) {
    struct Case {
        std::optional<DateTime> last;
        std::optional<DateTime> added;
        int threshold;
        std::optional<int> days;
        bool overdue;
    };
    const std::optional<DateTime> unknown; // a vehicle older than the date it was added
    const Case cases[] = {
        {daysAgo(0, 9), unknown, 7, 0, false},
        {daysAgo(7, 0), unknown, 7, 7, false}, // exactly a week: the last day allowed
        {daysAgo(7, 23), unknown, 7, 7, false},
        {daysAgo(8, 23), unknown, 7, 8, true},
        {Now.date().addSeconds(-1), unknown, 1, 1, false}, // 23:59:59 yesterday is one day
        {daysAgo(2), unknown, 1, 2, true},
        {std::nullopt, unknown, 7, std::nullopt, true}, // never read well
        // Stored under a clock that ran ahead (or damage): no read at all, else never overdue.
        {Now.addDays(3), unknown, 7, std::nullopt, true},
        {Now.date().addDays(1), unknown, 7, std::nullopt, true},
        {Now.date().addSeconds(23 * 3600), unknown, 7, 0, false}, // later today is today's
        // A date added after today is damage too: the vehicle counts as one of unknown age.
        {std::nullopt, Now.date().addDays(2), 7, std::nullopt, true},
        {daysAgo(3), Now.date().addDays(2), 7, 3, false},
        // A read from the future does not hide the day the vehicle was added.
        {Now.addDays(3), daysAgo(2, 0), 7, std::nullopt, false},
        // Added and never read: as many days from the day it was added.
        {std::nullopt, daysAgo(0, 0), 7, std::nullopt, false},
        {std::nullopt, daysAgo(7, 0), 7, std::nullopt, false},
        {std::nullopt, daysAgo(8, 0), 7, std::nullopt, true},
        {std::nullopt, daysAgo(1, 0), 1, std::nullopt, false},
        {std::nullopt, daysAgo(2, 0), 1, std::nullopt, true},
        // Whichever is later counts: a read before the vehicle was added again, a read after it.
        {daysAgo(20), daysAgo(3, 0), 7, 20, false},
        {daysAgo(9), daysAgo(30, 0), 7, 9, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DaysSinceRead(c.last, Now), c.days);
        EXPECT_EQ(IsOverdue(c.last, c.added, Now, c.threshold), c.overdue)
            << (c.last ? c.last->isoDateTime() : "never") << " added "
            << (c.added ? c.added->isoDate() : "unknown") << " threshold " << c.threshold;
    }
    std::vector<RegisterRow> rows = {readAt("A", daysAgo(7)), readAt("B", daysAgo(8)), readAt("C", {}),
                                     readAt("D", {})};
    rows[3].addedOn = daysAgo(7, 0);
    EXPECT_EQ(CountOverdue(rows, Now, 7), 2);
    EXPECT_EQ(CountOverdue(rows, Now, 8), 1);
    EXPECT_EQ(CountOverdue(rows, Now, 6), 4);
}

TEST(OverdueGridTest, TheColumnTheMarksAndTheSortByDays) {
    DaneModel model;
    std::vector<RegisterRow> rows = {readAt("EARLY", daysAgo(3)), readAt("NEVER", {}),
                                     readAt("OLD", daysAgo(9)), readAt("TODAY", daysAgo(0, 8))};
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i].starttime = TimeFromMinutes(int(i) * 60);
    model.setRows(rows);
    model.setOverdueRule(Now, 7);
    const auto column = [&](int c) {
        QStringList texts;
        for (int r = 0; r < model.rowCount(); ++r)
            texts << model.index(r, c).data().toString();
        return texts;
    };
    EXPECT_EQ(model.headerData(DaneModel::ColDniOdOdczytu, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("Dni od odczytu"));
    EXPECT_EQ(column(DaneModel::ColDniOdOdczytu), (QStringList{"3", "brak", "9", "0"}));
    EXPECT_EQ(model.overdueCount(), 2);
    EXPECT_TRUE(model.index(2, DaneModel::ColAuto).data(DaneModel::OverdueRole).toBool());
    EXPECT_FALSE(model.index(0, DaneModel::ColAuto).data(DaneModel::OverdueRole).toBool());

    model.setSortByDays(true);
    EXPECT_EQ(column(DaneModel::ColAuto), (QStringList{"NEVER", "OLD", "EARLY", "TODAY"}));
    // A tick hands the rows back in start-time order; the grid keeps showing them by days.
    model.updateRows(rows);
    EXPECT_EQ(column(DaneModel::ColAuto), (QStringList{"NEVER", "OLD", "EARLY", "TODAY"}));
    model.setSortByDays(false);
    EXPECT_EQ(column(DaneModel::ColAuto), (QStringList{"EARLY", "NEVER", "OLD", "TODAY"}));

    model.setOverdueRule(Now.addDays(5), 7); // five days on, without a read
    EXPECT_EQ(column(DaneModel::ColDniOdOdczytu), (QStringList{"8", "brak", "14", "5"}));
    EXPECT_EQ(model.overdueCount(), 3);
}

// Two vehicles with a month of history each: the report's counts, its last good read and its days.
class FleetReportTest : public ::testing::Test {
  protected:
    FleetReportTest() : folder("fleet_report") {}
    void history(const std::string& name, const std::vector<std::pair<DateTime, int>>& lines,
                 char source = 'M') {
        fs::create_directories(folder.path() / name);
        for (const auto& [time, code] : lines) {
            ReadAttempt a;
            a.time = time;
            a.port = source == 'M' ? "COM1" : "";
            a.code = code;
            a.source = source;
            AppendHistoryLine(HistoryFilePath(data(), name), HistoryLineText(a));
        }
    }
    std::string data() const { return folder.path().string(); }
    ScratchFolder folder;
};

TEST_F(FleetReportTest, CountsOfSevenAndThirtyDaysTheCommonFailureAndTheDays) {
    history("KR1", {{daysAgo(40), 1}, // before the 30 days
                    {daysAgo(29, 1), -8},
                    {daysAgo(20), -10},
                    {daysAgo(20, 13), -10},
                    {daysAgo(10), -8},
                    {daysAgo(6, 0), 1},
                    {daysAgo(2), -17},
                    {daysAgo(1), 0}});
    history("KR2", {{daysAgo(5, 3), 1}, {daysAgo(0, 3), 1}}, 'G');
    std::vector<RegisterRow> vehicles = {readAt("KR2", daysAgo(5, 3)), readAt("KR1", daysAgo(40)),
                                         readAt("KR3", daysAgo(3))};
    vehicles[0].zrodlo = "M"; // as a restart loads it: the history knows better
    const FleetReport report = BuildFleetReport(vehicles, data(), Now, 7);

    ASSERT_EQ(report.rows.size(), 3u);
    const FleetReportRow& kr1 = report.rows[0];
    EXPECT_EQ(kr1.Auto, "KR1");
    EXPECT_EQ(kr1.attempts30, 7);
    EXPECT_EQ(kr1.failures30, 5);
    EXPECT_EQ(kr1.attempts7, 3);
    EXPECT_EQ(kr1.failures7, 1);
    EXPECT_EQ(kr1.commonFailure, -8) << "two -8 and two -10: the one seen last";
    EXPECT_EQ(kr1.commonFailureCount, 2);
    EXPECT_EQ(kr1.lastGood, daysAgo(6, 0)) << "the history's read is later than ostakt";
    EXPECT_EQ(kr1.source, 'M');
    EXPECT_EQ(kr1.daysSince, 6);
    EXPECT_FALSE(kr1.overdue);

    const FleetReportRow& kr2 = report.rows[1];
    EXPECT_EQ(kr2.lastGood, daysAgo(0, 3));
    EXPECT_EQ(kr2.source, 'G');
    EXPECT_EQ(kr2.failures30, 0);
    EXPECT_FALSE(kr2.commonFailure.has_value());

    const FleetReportRow& kr3 = report.rows[2]; // no history file: what the register holds
    EXPECT_EQ(kr3.attempts30, 0);
    EXPECT_EQ(kr3.lastGood, daysAgo(3));
    EXPECT_EQ(kr3.source, 'M');
    EXPECT_TRUE(kr3.error.empty());
    EXPECT_EQ(report.overdueCount(), 0);

    ASSERT_EQ(report.days.size(), 30u);
    EXPECT_EQ(report.days.front().date, Now.date().addDays(-29));
    EXPECT_EQ(report.days.back().date, Now.date());
    EXPECT_EQ(report.days[0].failed, 1);
    EXPECT_EQ(report.days[9].failed, 2);
    EXPECT_EQ(report.days[23].modem, 1);
    EXPECT_EQ(report.days[24].gprs, 1);
    EXPECT_EQ(report.days[29].gprs, 1);
    int modem = 0, gprs = 0, failed = 0;
    for (const FleetReportDay& d : report.days) {
        modem += d.modem;
        gprs += d.gprs;
        failed += d.failed;
    }
    EXPECT_EQ(modem, 1);
    EXPECT_EQ(gprs, 2);
    EXPECT_EQ(failed, 5);
}

TEST_F(FleetReportTest, ANewVehicleIsOverdueOnlyItsDaysAfterItWasAdded) {
    std::vector<RegisterRow> vehicles = {readAt("WEEK", {}), readAt("EIGHT", {}), readAt("NOKEY", {})};
    vehicles[0].addedOn = Now.date().addDays(-7);
    vehicles[1].addedOn = Now.date().addDays(-8);
    const FleetReport report = BuildFleetReport(vehicles, data(), Now, 7);
    ASSERT_EQ(report.rows.size(), 3u);
    EXPECT_TRUE(report.rows[0].overdue) << report.rows[0].Auto;  // EIGHT
    EXPECT_TRUE(report.rows[1].overdue) << report.rows[1].Auto;  // NOKEY: of unknown age, as before
    EXPECT_FALSE(report.rows[2].overdue) << report.rows[2].Auto; // WEEK
    EXPECT_EQ(report.overdueCount(), 2);
}

TEST_F(FleetReportTest, TheRegistersReadWinsWhenItIsLaterThanTheHistorys) {
    history("KR1", {{daysAgo(10), 1}, {daysAgo(2), -8}});
    RegisterRow kr1 = readAt("KR1", daysAgo(1));
    kr1.zrodlo = "G";
    const FleetReportRow r = BuildFleetReport({kr1}, data(), Now, 7).rows.at(0);
    EXPECT_EQ(r.lastGood, daysAgo(1));
    EXPECT_EQ(r.source, 'G');
    EXPECT_EQ(r.daysSince, 1);
}

// Seven days are today and the six before it; thirty, today and the twenty-nine before it.
TEST_F(FleetReportTest, TheShortAndTheLongPeriodEndAtTheirFirstDay) {
    history("KR1",
            {{daysAgo(30, 23), -8}, {daysAgo(29, 0), -8}, {daysAgo(7, 23), -10}, {daysAgo(6, 0), -10}});
    const FleetReportRow r = BuildFleetReport({readAt("KR1", {})}, data(), Now, 7).rows.at(0);
    EXPECT_EQ(r.attempts7, 1);
    EXPECT_EQ(r.failures7, 1);
    EXPECT_EQ(r.attempts30, 3);
    EXPECT_EQ(r.failures30, 3);
}

// An ostakt dated after today counts as no read: the history's last good read stands, or none.
TEST_F(FleetReportTest, AnOstaktFromTheFutureIsNoRead) {
    history("KR1", {{daysAgo(9), 1}});
    const FleetReport report =
        BuildFleetReport({readAt("KR1", Now.addDays(30)), readAt("KR2", Now.addDays(1))}, data(), Now, 7);
    ASSERT_EQ(report.rows.size(), 2u);
    EXPECT_EQ(report.rows[0].lastGood, daysAgo(9));
    EXPECT_EQ(report.rows[0].daysSince, 9);
    EXPECT_TRUE(report.rows[0].overdue);
    EXPECT_FALSE(report.rows[1].lastGood.has_value());
    EXPECT_TRUE(report.rows[1].overdue);
}

TEST_F(FleetReportTest, TheRegisterIsReadWithoutWritingAnything) {
    ProgramFolder pf;
    pf.vehicle("KR1",
               "[config]\r\ntelefon=1\r\nzrodlo=M\r\n[status]\r\nostakt=2024-05-01 10:00:00\r\nstan=x\r\n"
               "zrodlo=G\r\n");
    pf.vehicle("KR2.old", "[config]\r\n");
    pf.vehicle("KR3", "[config]\r\nstarttime=99:99\r\n[status]\r\nostakt=1899-12-30\r\n");
    pf.vehicle("KR4", std::string("\xFF\xFE[\0c\0", 6)); // UTF-16: cannot be read
    pf.vehicle("KR5", "[config]\r\nzrodlo=G\r\n[status]\r\ndodano=2024-05-19\r\n");
    const auto before = FolderEntries(pf.data() + "/KR3");
    std::vector<std::string> errors;
    std::vector<RegisterRow> rows = ReadRegisterForReport(pf.data(), errors);
    ASSERT_EQ(rows.size(), 3u);
    std::sort(rows.begin(), rows.end(),
              [](const RegisterRow& a, const RegisterRow& b) { return a.Auto < b.Auto; });
    EXPECT_EQ(rows[0].OstDobryOdczyt, DateTime::fromParts(2024, 5, 1, 10));
    EXPECT_EQ(rows[0].zrodlo, "G");
    EXPECT_FALSE(rows[1].OstDobryOdczyt.has_value()) << "the zero date is no read";
    EXPECT_EQ(rows[1].zrodlo, "M");
    EXPECT_EQ(rows[2].zrodlo, "G") << "without [status] zrodlo the one the window shows";
    EXPECT_EQ(rows[2].addedOn, DateTime::fromParts(2024, 5, 19));
    EXPECT_FALSE(rows[0].addedOn.has_value());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("KR4: ")) << errors[0];
    EXPECT_EQ(FolderEntries(pf.data() + "/KR3"), before) << "a damaged config.ini is not set aside here";
}

// The report walks the register's folders as the register loads them: the same vehicles, a name
// that could not travel in the reader's result line left out with the register's error.
TEST_F(FleetReportTest, TheReportTakesTheVehiclesTheRegisterLoads) {
    ProgramFolder pf;
    for (const char* name : {"KR1", "KR\r2", "KR3.old", "KR\x7F"})
        pf.vehicle(name, "[config]\r\ntelefon=1\r\n");
    std::filesystem::create_directories(pf.data() + "/KR5"); // no config.ini
    std::vector<std::string> loadErrors;
    std::vector<RegisterRow> loaded;
    LoadRegisterRows(pf.data(), Now, loaded, loadErrors);
    std::vector<std::string> reportErrors;
    const std::vector<RegisterRow> reported = ReadRegisterForReport(pf.data(), reportErrors);
    ASSERT_EQ(reported.size(), 1u);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(reported[0].Auto, "KR1");
    EXPECT_EQ(loaded[0].Auto, "KR1");
    std::sort(loadErrors.begin(), loadErrors.end());
    std::sort(reportErrors.begin(), reportErrors.end());
    EXPECT_EQ(reportErrors, loadErrors);
    ASSERT_EQ(reportErrors.size(), 2u);
    EXPECT_TRUE(reportErrors[0].starts_with("KR\\x0D2: nazwa katalogu")) << reportErrors[0];
}

} // namespace overdue_report_test
} // namespace
