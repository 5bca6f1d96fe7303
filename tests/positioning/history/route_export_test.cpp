// The route files: GPX read back by a real GPX reader (GPSBabel), CSV byte for byte.
#include "RouteExport.h"

#include "FileIo.h"
#include "LocalZone.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {
namespace route_export_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const Instant t0 = Instant(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 7h); // 08:00 in Warsaw

// Fields not set here stay at their defaults, which the writers of both formats have to treat as
// unknown.
HistoryPoint point(Instant received, std::optional<double> lat, std::optional<double> lon) {
    HistoryPoint p;
    p.vehicle = "WX1";
    p.server = "serwer-A";
    p.received = received;
    p.latitude = lat;
    p.longitude = lon;
    return p;
}

// Four points for both formats: one with everything known, one without a position, one whose GPS
// reports no fix, and one with text that could break the XML. The GPX drops the second and keeps
// the other three; the CSV has a row even for a point without a position.
std::vector<HistoryPoint> route() {
    HistoryPoint a = point(t0, 52.20575, 19.20575);
    a.speedKmh = 45.67;
    a.speedLimitKmh = 90;
    a.driver = "A&B";
    a.gpsFix = true;
    a.engineOn = true;
    a.fuel = "Plywak-57 %";
    a.distanceM = 12300;
    a.deviceTime = DateTime::fromParts(2026, 3, 1, 8, 0);
    HistoryPoint noPosition = point(t0 + 2min, std::nullopt, std::nullopt);
    noPosition.speedKmh = 10;
    // The half second is cut off in the output, which shows 07:04:00 UTC and 08:04:00 local time.
    HistoryPoint noFix = point(t0 + 4min + 500ms, -33.8688197, 151.2093);
    noFix.gpsFix = false;
    noFix.speedKmh = 0;
    // The tiny latitude would turn into exponent notation with the default number format, which a
    // coordinate in these files must not have.
    HistoryPoint hostile = point(t0 + 6min, 0.0000001, -0.5);
    // A control character and the end mark of a CDATA section; the fuel text adds U+FFFF, which
    // XML 1.0 does not allow either.
    hostile.driver = "<\x01]]>";
    hostile.fuel = "Sonda-błąd \xEF\xBF\xBF";
    return {a, noPosition, noFix, hostile};
}

// Runs a command line, its output into a string; the exit status.
int run(const std::string& command, std::string& output) {
    output.clear();
    // The error output joins the normal output, so a failed check can show what the program
    // complained about.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p))
        output.append(buf, n);
    // This is the wait status and not the bare exit code. The callers only compare it with 0,
    // which means a normal exit with code 0.
    return ::pclose(p);
}

TEST(RouteGpx, GpsBabelReadsEveryPositionWithItsTimeAndSpeed) {
    std::string version;
    // The shell reports a missing program with a nonzero status, so this also covers a machine
    // without GPSBabel.
    if (run("gpsbabel -V", version) != 0)
        GTEST_SKIP() << "GPSBabel (gpsbabel) is not installed: GPX not read back";
    ScratchFolder folder("route_export_test");
    const fs::path gpx = folder.path() / "trasa.gpx";
    // The name holds the XML special characters and a stray byte that is not UTF-8, which has to
    // come back as U+FFFD below.
    WriteFileAtomically(gpx, RouteGpx("WX<&>\"'Ł\xFF", route()));

    std::string csv;
    // The utc=0 option makes GPSBabel print times in UTC, so the result does not depend on the
    // zone of the machine.
    ASSERT_EQ(run("gpsbabel -t -i gpx -f '" + gpx.string() + "' -o unicsv,utc=0 -F -", csv), 0) << csv;
    std::istringstream lines(csv);
    std::string header, line;
    std::getline(lines, header);
    // Only the columns before Notes are compared, as the ones after it are not what this test is
    // about.
    EXPECT_EQ(header.substr(0, header.find(",Notes")), "No,Latitude,Longitude") << header;
    std::vector<std::string> rows;
    while (std::getline(lines, line))
        rows.push_back(line);
    // Three rows from four points, because the one without a position cannot be a track point.
    ASSERT_EQ(rows.size(), 3u) << csv;
    EXPECT_EQ(rows[0].substr(0, 23), "1,52.205750,19.205750,\"");
    EXPECT_NE(rows[0].find("2026/03/01,07:00:00"), std::string::npos) << rows[0];
    EXPECT_EQ(rows[1].substr(0, 25), "2,-33.868820,151.209300,\"");
    EXPECT_NE(rows[1].find("\"none\""), std::string::npos) << "its fix: none; " << rows[1];
    EXPECT_NE(rows[1].find("2026/03/01,07:04:00"), std::string::npos) << rows[1];
    EXPECT_EQ(rows[2].substr(0, 21), "3,0.000000,-0.500000,");
    EXPECT_NE(rows[2].find("2026/03/01,07:06:00"), std::string::npos) << rows[2];

    // A second pass, GPX to GPX, shows the speeds in metres per second: 45.67 km/h divided by 3.6
    // is 12.686.
    std::string again;
    ASSERT_EQ(run("gpsbabel -t -i gpx -f '" + gpx.string() + "' -o gpx -F -", again), 0) << again;
    EXPECT_NE(again.find("<gpxtpx:speed>12.686</gpxtpx:speed>"), std::string::npos) << again;
    EXPECT_NE(again.find("<gpxtpx:speed>0.000</gpxtpx:speed>"), std::string::npos) << again;
    EXPECT_NE(again.find("<name>WX&lt;&amp;&gt;&quot;'Ł\xEF\xBF\xBD</name>"), std::string::npos) << again;
    EXPECT_NE(again.find("kierowca A&amp;B"), std::string::npos) << again;
}

// A route without points still gives a complete document with an empty track segment, not an empty
// string.
TEST(RouteGpx, IsOneTrackOfTheLocatedPointsEvenWhenThereAreNone) {
    const std::string empty = RouteGpx("WX1", {});
    EXPECT_NE(empty.find("<gpx version=\"1.1\""), std::string::npos);
    EXPECT_NE(empty.find("<trkseg>\n    </trkseg>"), std::string::npos) << empty;
    const std::string gpx = RouteGpx("WX1", route());
    EXPECT_EQ(gpx.find("\x01"), std::string::npos) << "no character XML forbids";
    std::size_t points = 0;
    // Moving one character past each match keeps find from returning the same point again.
    for (std::size_t pos = 0; (pos = gpx.find("<trkpt ", pos)) != std::string::npos; ++pos)
        ++points;
    EXPECT_EQ(points, 3u);
}

// The CSV prints local time, so its expected rows need a fixed zone; the GPX tests do without one
// because GPX times are in UTC.
class WarsawCsv : public ::testing::Test {
  protected:
    LocalZone m_zone{"Europe/Warsaw"};
};

TEST_F(WarsawCsv, HoldsEveryPointInLocalTimeWithTheDecimalComma) {
    std::vector<HistoryPoint> points = route();
    // A semicolon and a quote force the cell into quotes, with the inner quote doubled. A fuel
    // text without a level and a switched-off engine fill the other branches.
    points[1].driver = "a;\"b";
    points[2].fuel = "Plywak-";
    points[2].engineOn = false;
    points.pop_back();
    const std::string header =
        "Pojazd;Odebrano;Czas urządzenia;Szerokość;Długość;Prędkość km/h;Ograniczenie km/h;Kierowca;GPS;"
        "Silnik;Paliwo %;Dystans m";
    // Unknown values are empty cells, which keeps them apart from a known no: BRAK for GPS and WYŁ
    // for the engine. Coordinates have seven decimals and the speed two, so 10 becomes 10,00.
    const std::string rows[] = {
        "WX1;2026-03-01 08:00:00;2026-03-01 08:00;52,2057500;19,2057500;45,67;90;A&B;OK;ZAŁ;57;12300",
        "WX1;2026-03-01 08:02:00;;;;10,00;;\"a;\"\"b\";;;;",
        "WX1;2026-03-01 08:04:00;;-33,8688197;151,2093000;0,00;;;BRAK;WYŁ;;",
    };
    // Both files start with the UTF-8 byte order mark and end each line with CR LF. The server
    // column comes last, so the columns before it are the same in both.
    std::string customer = "\xEF\xBB\xBF" + header + "\r\n", ours = "\xEF\xBB\xBF" + header + ";Serwer\r\n";
    for (const std::string& r : rows) {
        customer += r + "\r\n";
        ours += r + ";serwer-A\r\n";
    }
    EXPECT_EQ(RouteCsv(points), customer);
    EXPECT_EQ(RouteCsv(points, {.server = true}), ours);
}

// A cell that begins like a formula gets an apostrophe in front and is then quoted as usual. The
// negative longitude is a number and gets no apostrophe.
TEST_F(WarsawCsv, ATextASpreadsheetWouldRunStaysText) {
    HistoryPoint p = point(t0, 52.0, -0.5);
    p.vehicle = "=HYPERLINK(\"http://x\")";
    // The length is given because the text would otherwise end at the NUL. The NUL is dropped from
    // the output, and the text still starts with @ and is guarded as '@A.
    p.driver = std::string("@\0A", 3);
    const std::string csv = RouteCsv({p});
    EXPECT_NE(
        csv.find("\r\n\"'=HYPERLINK(\"\"http://x\"\")\";2026-03-01 08:00:00;;52,0000000;-0,5000000;;;'@A;"),
        std::string::npos)
        << csv;
}

TEST(RouteGpx, NamesTheServerOnlyWhenAskedAndFuelAsANumber) {
    std::vector<HistoryPoint> points = route();
    // Only the first point stays, the one with engine, fuel and distance known.
    points.resize(1);
    const std::string customer = RouteGpx("WX1", points);
    EXPECT_NE(customer.find("silnik ZAŁ; paliwo 57 %; dystans 12300 m"), std::string::npos) << customer;
    EXPECT_EQ(customer.find("serwer"), std::string::npos) << customer;
    EXPECT_NE(RouteGpx("WX1", points, {.server = true}).find("; serwer serwer-A</desc>"), std::string::npos);
    // Without a level the fuel is left out of the description, label and all.
    points[0].fuel = "Plywak-";
    EXPECT_EQ(RouteGpx("WX1", points).find("paliwo"), std::string::npos);
}

TEST(FuelPercent, IsTheLevelOfEitherSensorOrNothing) {
    // Accepted is only a known sensor name, a hyphen, a whole number from 0 to 100, a space and a
    // percent sign. A missing space, a minus sign, 101 or no sensor name gives nothing, and so
    // does a sensor that reports an error.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"Plywak-57 %", 57},  {"Plywak-0 %", 0},  {"Plywak-100 %", 100}, {"Sonda-42 %", 42},
        {"Sonda-100 %", 100}, {"Plywak-", {}},    {"Sonda-błąd", {}},    {"", {}},
        {"57 %", {}},         {"Plywak-x %", {}}, {"Plywak-57%", {}},    {"Plywak--5 %", {}},
        {"Plywak-101 %", {}}, {"Plywak- %", {}},
    };
    for (const auto& [text, percent] : cases)
        EXPECT_EQ(FuelPercent(text), percent) << text;
}

} // namespace route_export_test
} // namespace
