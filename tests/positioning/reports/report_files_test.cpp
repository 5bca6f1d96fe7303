// Reports as files: CSV as a Polish spreadsheet reads it, XLSX read back with openpyxl (real numbers,
// moments and durations, formats, the frozen header, the totals row).
#include "ReportFiles.h"

#include "FileIo.h"
#include "LocalZone.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {
namespace report_files_test {

using namespace std::chrono_literals;

// The tests share one small table and check it in both formats, so a change to a cell or column
// changes the expected texts of each of them.
class ReportFiles : public ::testing::Test {
  protected:
    // Two trips with every kind of cell, and a text a spreadsheet would run.
    static ReportTable trips() {
        ReportTable t;
        t.kind = ReportKind::Trips;
        // Only three columns ask for a total, two sums and one maximum. The others must stay empty
        // in the totals row, apart from its label.
        t.columns = {{"Pojazd"},
                     {"Początek", ColumnType::Moment},
                     {"Dzień", ColumnType::Date},
                     {"Czas jazdy", ColumnType::Span, 0, Total::Sum},
                     {"Km", ColumnType::Number, 1, Total::Sum},
                     {"Vmax [km/h]", ColumnType::Number, 0, Total::Max},
                     {"Skąd"}};
        const Instant at = InstantFromLocal(DateTime::fromParts(2026, 3, 1, 8, 5));
        // 3723 s is 1:02:03, which shows every part of a duration. The semicolon and the quotes in
        // the last text force CSV quoting.
        t.rows.push_back({std::string("WX1"), at, DateTime::fromParts(2026, 3, 1), Duration(3723s), 12.34,
                          81.0, std::string("Magazyn; rampa \"A\"")});
        // Chosen so that the totals are easy to check: 12.34 + 7.66 = 20, 3723 + 5400 = 9123 s,
        // and a maximum of 95. The empty cell ends the row.
        t.rows.push_back({std::string("=HYPERLINK(\"x\")"), at + 2h, DateTime::fromParts(2026, 3, 1),
                          Duration(90min), 7.66, 95.0, ReportCell{}});
        return t;
    }

    // The table's moments are built from local time and printed as local time, so the zone is
    // fixed for the whole test.
    LocalZone m_zone{"Europe/Warsaw"};
    ScratchFolder folder{"report_files_test"};
};

TEST_F(ReportFiles, CsvIsUtf8WithABomSemicolonsDecimalCommasAndSafeTexts) {
    const std::string csv = ReportCsv(trips());
    // The numbers are rounded to their column's decimals, 12.34 to 12,3 and 7.66 to 7,7. Inner
    // quotes are doubled, and the text starting with an equals sign gets an apostrophe in front so
    // that a spreadsheet shows it as text.
    EXPECT_EQ(csv, "\xEF\xBB\xBF"
                   "Pojazd;Początek;Dzień;Czas jazdy;Km;Vmax [km/h];Skąd\r\n"
                   "WX1;2026-03-01 08:05:00;2026-03-01;1:02:03;12,3;81;\"Magazyn; rampa \"\"A\"\"\"\r\n"
                   "\"'=HYPERLINK(\"\"x\"\")\";2026-03-01 10:05:00;2026-03-01;1:30:00;7,7;95;\r\n");
    // Hours go on past 24 and do not turn into days.
    EXPECT_EQ(SpanText(Duration(26h + 3min)), "26:03:00");
}

TEST_F(ReportFiles, XlsxHoldsRealValuesFormatsAFrozenHeaderAndTotals) {
    if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-openpyxl missing";
    const auto file = folder.path() / "przejazdy.xlsx";
    WriteExportFile(file, ReportXlsx(trips()));
    const auto script = folder.path() / "read.py";
    // The workbook is loaded twice because openpyxl gives either the formulas or their stored
    // results. Row 4 is the totals row: the header, two trips, then the sums.
    std::ofstream(script) << R"py(
import datetime, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
print("sheet", ws.title)
print("frozen", ws.freeze_panes)
print("filter", ws.auto_filter.ref)
for row in ws.iter_rows():
    print("|".join("%s:%s:%s" % (type(c.value).__name__, c.value, c.number_format) for c in row))
wb = openpyxl.load_workbook(sys.argv[1], data_only=True)
print("cached", [c.value for c in wb.active[4]])
)py";
    const std::string command = "/usr/bin/python3 " + script.string() + " " + file.string() + " > " +
                                (folder.path() / "out.txt").string() + " 2>&1";
    // The script's errors go into the same file, so a failure shows the Python message.
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadWholeFile(folder.path() / "out.txt");
    const std::string out = ReadWholeFile(folder.path() / "out.txt");
    // Reports a missing text with the whole output and lets the remaining checks run.
    const auto has = [&](const std::string& text) {
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    };
    has("sheet Przejazdy");
    has("frozen A2");
    // The filter ends at row 3, so sorting or filtering leaves the totals row out.
    has("filter A1:G3");
    has("str:Pojazd:General|str:Początek:General");
    // Unlike the CSV, the cell keeps the full 12.34 and only its format shortens it to one
    // decimal.
    has("str:WX1:General|datetime:2026-03-01 08:05:00:yyyy-mm-dd hh:mm:ss|datetime:2026-03-01 "
        "00:00:00:yyyy-mm-dd|"
        "timedelta:1:02:03:[h]:mm:ss|float:12.34:0.0|int:81:0|str:Magazyn; rampa \"A\":General");
    has("str:=HYPERLINK(\"x\"):General") /* a text cell, never a formula */;
    has("str:Razem:General|NoneType:None:yyyy-mm-dd "
        "hh:mm:ss|NoneType:None:yyyy-mm-dd|str:=SUM(D2:D3):[h]:mm:ss|"
        "str:=SUM(E2:E3):0.0|str:=MAX(F2:F3):0|NoneType:None:General");
    // The results are stored beside the formulas, so a reader that does not calculate still sees
    // the totals.
    has("cached ['Razem', None, None, datetime.timedelta(seconds=9123), 20, 95, None]");
}

// No rows must still give a usable file in both formats. The size check shows only that the XLSX
// is more than an empty shell.
TEST_F(ReportFiles, AnEmptyReportIsItsHeader) {
    ReportTable t = trips();
    t.rows.clear();
    EXPECT_EQ(ReportCsv(t), "\xEF\xBB\xBFPojazd;Początek;Dzień;Czas jazdy;Km;Vmax [km/h];Skąd\r\n");
    EXPECT_GT(ReportXlsx(t).size(), 1000u);
}

} // namespace report_files_test
} // namespace
