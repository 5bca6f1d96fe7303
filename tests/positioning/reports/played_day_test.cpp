// A day played through the real server by devicesim along a known route, 400 times faster than the
// clock with the trip rules 400 times shorter: depot, customer A for 30 minutes, customer B for 45,
// back to the depot past a two-minute traffic light and through 20 minutes without coverage. The
// trips, stops, visits and km found in the history the server kept, and the reports the real
// program writes from it beside the running server.
#include "MileageLog.h"
#include "ReportBuilder.h"
#include "ReportCommand.h"
#include "ReportRun.h"
#include "RouteExport.h"
#include "RouteSummary.h"
#include "SqliteHistoryStore.h"
#include "Visits.h"

#include "FileIo.h"
#include "TestPaths.h"
#include "positioning_LoopbackProcess.h"
#include "positioning_QuickTiming.h"
#include "positioning_devicesim.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {
namespace played_day_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The factor between the real clock and the played day. The text "--time-scale 400" given to
// devicesim and the shortened rules in serwer.ini repeat it by hand, so a change here has to be
// made there as well.
constexpr double scale = 400;

// Latitude and longitude in degrees, held as four-decimal values so that the route text can print
// them without rounding.
struct Waypoint {
    double lat, lon;
};
// The spacing gives round figures at 60 km/h: depot to A and A to B are about 15.0 km each, B to
// the light and on to tunnelIn about 5 km each, the stretch without coverage about 20 km and so 20
// minutes, and the last leg about 7.1 km. Moving a point changes the minutes and km that the
// checks below expect.
const Waypoint depot{52.2000, 21.0000}, customerA{52.3349, 21.0000}, customerB{52.3349, 21.2207},
    light{52.2899, 21.2207}, tunnelIn{52.2450, 21.2207}, tunnelOut{52.2450, 20.9266};

// Great-circle distance, the yardstick for every expected length in this fixture.
double metres(Waypoint a, Waypoint b) {
    return GreatCircleMeters(a.lat, a.lon, b.lat, b.lon);
}

// Sum of the six legs, about 67.1 km. It is computed from the waypoints and not from the history,
// so it checks the simulator, the stored trips and the reports independently.
double routeMetres() {
    return metres(depot, customerA) + metres(customerA, customerB) + metres(customerB, light) +
           metres(light, tunnelIn) + metres(tunnelIn, tunnelOut) + metres(tunnelOut, depot);
}

// The seven %.4f pairs take their arguments in driving order: start, A, B, light, tunnelIn,
// tunnelOut, depot again. A leg added to the text needs its pair added at the same position.
// Standing times are in played seconds, so the whole script is about 9,840 s, or some 25 real
// seconds at 400 times speed.
std::string routeText() {
    char text[1024];
    std::snprintf(text, sizeof text,
                  "driver ABC\n"
                  "start %.4f %.4f\n"
                  "stand 600\n"
                  "drive %.4f %.4f 60\n"
                  "stand 1800 # customer A, engine off\n"
                  "drive %.4f %.4f 60\n"
                  "stand 2700 # customer B\n"
                  "drive %.4f %.4f 60\n"
                  "stand 120 engine # the traffic light\n"
                  "drive %.4f %.4f 60\n"
                  "drive %.4f %.4f 60 silent # 20 minutes without coverage\n"
                  "drive %.4f %.4f 60\n"
                  "stand 600\n",
                  depot.lat, depot.lon, customerA.lat, customerA.lon, customerB.lat, customerB.lon, light.lat,
                  light.lon, tunnelIn.lat, tunnelIn.lon, tunnelOut.lat, tunnelOut.lon, depot.lat, depot.lon);
    return text;
}

// Converts to double first, so fractions of a second survive. At this scale one real second is
// almost seven played minutes.
double seconds(Duration d) {
    return std::chrono::duration<double>(d).count();
}
// A real duration of the played day in its own minutes.
double playedMinutes(Duration d) {
    // For example, 4.5 real seconds at customer A give 4.5 * 400 / 60 = 30 played minutes.
    return seconds(d) * scale / 60;
}

// The suite set-up plays the day once and leaves the points and the report context in static
// members. The check methods are plain members called one after another by a single test. They
// read that shared state, and the ones that run the program write their files into the same
// folder.
class PlayedDay : public ::testing::Test {
  protected:
    // The order matters: the folder and settings come first, then the places, driver and odometer,
    // then the server, then the drive, and the history is read last. If the program was not built
    // it returns at once, leaving server at -1 and points empty, and SetUp then skips the test.
    static void SetUpTestSuite() {
        program = fs::path(kestaBinaryDir()) / "positioning/ui/Beaconhall";
        if (!fs::exists(program)) return;
        // One folder for the suite, which runs before any test of it has a name.
        top = fs::temp_directory_path() / ("played_day_test_" + std::to_string(::getpid()));
        // A folder left by an earlier process with the same number would bring its old history
        // along, so it is cleared first.
        fs::remove_all(top);
        fs::create_directories(top);
        fs::create_directory(top / "dane");
        fs::copy_file(program, top / "Beaconhall");
        port = freePort();
        // The values are real time with decimal commas. 0.75 s stands for 300 played seconds, so
        // the traffic light (120 s, 0.3 s real) stays below it and splits no trip. 0.0375 minutes
        // is 2.25 s, or 15 played minutes, which the 20 silent minutes (3 s real) exceed. The
        // drive at 60 km/h looks like 24,000 km/h to the real clock, hence a limit as high as
        // 100000.
        std::ofstream(top / "serwer.ini", std::ios::binary)
            << "[Ustawienia]\r\nPort=" << port << "\r\nKatalog=dane\r\n"
            << "[Przejazdy]\r\nPostojSekund=0,75\r\nPrzejazdSekund=0,75\r\nPrzerwaMinut=0,0375\r\n"
            << "LicznikMaksKmh=100000\r\n" << PausesSection();
        {
            // The inner scope ends this writing store before the server is started on the same
            // database file.
            SqliteHistoryStore store(top / "dane/Historia.sqlite", "test", StoreUse::Write);
            store.catalog().savePlaces({{0, "Baza", depot.lat, depot.lon, 300},
                                        {0, "Klient A", customerA.lat, customerA.lon, 300},
                                        {0, "Klient B", customerB.lat, customerB.lon, 300}});
            store.catalog().saveDrivers({{"ABC", "Jan Kowalski"}});
            // The reading is entered for the current local month, because the played day is
            // stamped with today's real time and the mileage log is asked for that month.
            store.catalog().saveMileageStart(
                {"WX1", MonthOf(LocalFromInstant(InstantNow()).date()), 12345.6, std::nullopt});
        }
        std::ofstream(top / "trasa.txt") << routeText();
        server = spawnInFolder({"./Beaconhall", "start"}, top, "server.out", "server.out");
        // Waits up to 200 * 50 ms = 10 s for the port to accept. On a timeout it goes on, and the
        // failure shows as devicesim's exit code in SetUp.
        for (int i = 0; i < 200 && !accepts(port); ++i)
            std::this_thread::sleep_for(50ms);
        // Blocks until the whole route is driven. Taken as tenths of a km, the starting distance
        // is 995.0, so the 15 km of the first leg carry the counter past 999.9, which the check of
        // the km source relies on.
        played = runDevicesim(port, "--registration WX1 --route " + (top / "trasa.txt").string() +
                                        " --route-every 30 --time-scale 400 --distance 9950 --fuel 3,70");
        // Opened for reading while the server is still running, as the reports are. The hour added
        // to the end of the range keeps the newest points inside it.
        SqliteHistoryStore store(top / "dane/Historia.sqlite", "test", StoreUse::Read);
        points = store.route("WX1", Instant{}, InstantNow() + 1h);
        // The trip rules come from the same serwer.ini the server uses. With the ordinary rules
        // the shortened stops would not be found.
        context = ReportContext::From(store.catalog(), ReadTripSettings(top / "serwer.ini").rules);
    }
    static void TearDownTestSuite() {
        // The test matters: kill with -1 would signal every process this user may signal, and -1
        // is the value server keeps when nothing was started. The waitpid makes sure the server
        // has ended before its folder is removed.
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
        // The error code form does not throw, so a failed clean-up cannot end the test run.
        std::error_code ec;
        fs::remove_all(top, ec);
    }
    void SetUp() override {
        // Has to come before the exit code check, since without the program played was never
        // filled in.
        if (!fs::exists(program)) GTEST_SKIP() << "built without windows";
        ASSERT_EQ(played.exitCode, 0) << played.output;
    }

    // The real program's report, as a dispatcher runs it beside the server.
    static int report(const std::vector<std::string>& args, std::string& output) {
        // Runs the program in a child and returns its exit code, or -1 if it did not exit
        // normally. output receives what the program printed on both streams. It waits for the
        // child, so the report file can be read as soon as this returns.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Changing folder lets the tests pass bare file names and find the results under top.
            // Removing the display variables makes the program work without a screen. 127 marks a
            // child that never got to run the program.
            if (::chdir(top.c_str()) != 0) ::_exit(127);
            ::unsetenv("DISPLAY");
            ::unsetenv("QT_QPA_PLATFORM");
            // Opening with "w" empties the file, so output holds this run only and not the text of
            // the one before.
            std::freopen("raport.out", "w", stdout);
            std::freopen("raport.out", "a", stderr);
            // execv wants char* but does not change the strings. The pointers into args stay valid
            // because the child never leaves this block.
            std::vector<char*> argv{const_cast<char*>("./Beaconhall"), const_cast<char*>(ReportOption)};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Starting at -1 means that a failed waitpid does not read as a normal exit, so the method
        // returns -1 and not a false success.
        int status = -1;
        ::waitpid(pid, &status, 0);
        output = ReadWholeFile(top / "raport.out");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static inline fs::path program;
    static inline fs::path top;
    static inline std::uint16_t port = 0;
    static inline pid_t server = -1;
    static inline SimRun played;
    static inline std::vector<HistoryPoint> points;
    static inline ReportContext context;

    void tripsStopsAndKmAreThoseOfTheRoute() {
        // A report every 30 played seconds gives about 328 over 9,840 s, less about 40 in the
        // silent 20 minutes, which leaves some 288. A count far below that means that reports were
        // lost.
        ASSERT_GT(points.size(), 250u) << played.output;
        const Movement m = FindMovement(points, context.rules);
        // Three trips and four stops (depot, A, B, depot) also prove that neither the traffic
        // light nor the coverage gap cut the way home in two. The indexes used below rely on these
        // counts, so they are asserted.
        ASSERT_EQ(m.trips.size(), 3u);
        ASSERT_EQ(m.stops.size(), 4u);
        // The third trip covers four legs, about 37.1 km, because the light and both ends of the
        // silent stretch are passed without a stop that counts.
        const double legs[] = {metres(depot, customerA), metres(customerA, customerB),
                               metres(customerB, light) + metres(light, tunnelIn) +
                                   metres(tunnelIn, tunnelOut) + metres(tunnelOut, depot)};
        const char* places[][2] = {{"Baza", "Klient A"}, {"Klient A", "Klient B"}, {"Klient B", "Baza"}};
        double total = 0;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("trip " + std::to_string(i + 1));
            const Trip& t = m.trips[std::size_t(i)];
            EXPECT_NEAR(t.metres, legs[i], legs[i] * 0.01);
            EXPECT_EQ(t.kmSource, KmSource::Counter) << "the counter passed 999.9 km on the first trip";
            EXPECT_EQ(SpotName(t.from, context.places), places[i][0]);
            EXPECT_EQ(SpotName(t.to, context.places), places[i][1]);
            EXPECT_EQ(context.driverName(t.driver), "Jan Kowalski");
            // Only the way home contains the silent stretch, so the first two trips must show no
            // gap at all.
            EXPECT_EQ(t.gaps, i == 2 ? 1 : 0) << "the 20 minutes without coverage";
            total += t.metres;
        }
        EXPECT_NEAR(total, routeMetres(), routeMetres() * 0.01) << "the route's length";
        const auto said = played.output.find("route length_m=");
        ASSERT_NE(said, std::string::npos) << played.output;
        // 15 is the length of "route length_m=", so stod starts at the figure and stops at the
        // first character that is not part of it. Agreement within a metre shows that the
        // simulator drove the same waypoints.
        EXPECT_NEAR(std::stod(played.output.substr(said + 15)), routeMetres(), 1) << "as devicesim drove it";
        // Stop 0 is the depot in the morning, so A is 1 and B is 2. The tolerance of 3 played
        // minutes is only 0.45 s of real time, which leaves room for the report interval and some
        // delay.
        EXPECT_NEAR(playedMinutes(m.stops[1].duration()), 30, 3) << "at customer A";
        EXPECT_NEAR(playedMinutes(m.stops[2].duration()), 45, 3) << "at customer B";
        EXPECT_NEAR(playedMinutes(m.trips[2].gapTime), 20, 3);

        // Visits come from the points and the places, with the movement found above. The light and
        // the ends of the silent stretch are not saved places, so the list holds just the four
        // stands.
        const auto visits = FindVisits(points, context.places, m, context.rules);
        ASSERT_EQ(visits.size(), 4u);
        const char* visited[] = {"Baza", "Klient A", "Klient B", "Baza"};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(visits[std::size_t(i)].place, visited[i]);
        EXPECT_NEAR(playedMinutes(visits[1].duration()), 30, 3);
        EXPECT_NEAR(playedMinutes(visits[2].duration()), 45, 3);
        // The last report was sent from the depot, so the final visit is still open.
        EXPECT_TRUE(visits[3].stillThere);
    }

    void theProgramWritesTheReportsBesideTheRunningServer() {
        const std::string today = LocalFromInstant(points.front().received).isoDate();
        // Counted from the last point and not the first, so a run that passes local midnight still
        // falls inside the range.
        const std::string tomorrow = LocalFromInstant(points.back().received).date().addDays(1).isoDate();
        std::string output;
        ASSERT_EQ(report({"przejazdy", "WX1", today, tomorrow, "przejazdy.csv"}, output), 0) << output;
        EXPECT_NE(output.find("wierszy: 3"), std::string::npos) << output;
        const std::string csv = ReadWholeFile(top / "przejazdy.csv");
        // Four line ends are the header and three trips, with no totals row in the CSV.
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4) << csv;
        // The text fixes only the whole km of the first leg, leaving its decimal open. It must be
        // changed along with the waypoints.
        EXPECT_NE(csv.find(";Baza;Klient A;15,"), std::string::npos) << csv;
        EXPECT_NE(csv.find(";licznik;"), std::string::npos) << csv;
        EXPECT_NE(csv.find(";Jan Kowalski;ABC;"), std::string::npos) << csv;

        // These kinds are asked for all vehicles at once, which takes the other form of the
        // vehicle argument.
        for (const char* kind : {"postoje", "wizyty", "kierowcy"}) {
            ASSERT_EQ(report({kind, "wszystkie", today, tomorrow, std::string(kind) + ".csv"}, output), 0)
                << output;
            EXPECT_NE(output.find("wierszy: "), std::string::npos) << output;
        }
        EXPECT_NE(ReadWholeFile(top / "wizyty.csv").find("WX1;Klient B;"), std::string::npos);
        EXPECT_NE(ReadWholeFile(top / "kierowcy.csv").find("Jan Kowalski;ABC;" + today + ";WX1;"),
                  std::string::npos);

        // Printed pages for a kind of the trips too.
        ASSERT_EQ(report({"przejazdy", "WX1", today, tomorrow, "przejazdy.pdf"}, output), 0) << output;
        // pdftotext has to be installed, as there is no skip for it here. -layout keeps the cells
        // of a row on one line.
        ASSERT_EQ(std::system(("pdftotext -layout " + (top / "przejazdy.pdf").string() + " " +
                               (top / "przejazdy.txt").string())
                                  .c_str()),
                  0);
        const std::string printed = ReadWholeFile(top / "przejazdy.txt");
        for (const char* text : {"Przejazdy", "Pojazdy: WX1;", "Baza", "Klient", "Jan Kowalski", "Razem", "Strona 1 z 1"})
            EXPECT_NE(printed.find(text), std::string::npos) << text << "\n" << printed;

        ASSERT_EQ(report({"podsumowanie", "wszystkie", today, tomorrow, "dni.xlsx"}, output), 0) << output;
        if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0)
            GTEST_SKIP() << "python3-openpyxl missing";
        // openpyxl does not calculate formulas, so data_only makes it return the results stored in
        // the file. The script prints four words: the heading of the third column, then the label,
        // km and trip count of the last row.
        const std::string read = "/usr/bin/python3 -c \"import openpyxl; ws = openpyxl.load_workbook('" +
                                 (top / "dni.xlsx").string() +
                                 "', data_only=True).active; r = list(ws.iter_rows(values_only=True)); "
                                 "print(r[0][2], r[-1][0], r[-1][2], r[-1][6])\" > " +
                                 (top / "xlsx.out").string();
        ASSERT_EQ(std::system(read.c_str()), 0);
        std::istringstream xlsx(ReadWholeFile(top / "xlsx.out"));
        std::string title, totals;
        double km = 0;
        int trips = 0;
        // Extraction splits at spaces, so each printed value must be a single word. One that is
        // missing or malformed leaves the rest at zero and the checks fail.
        xlsx >> title >> totals >> km >> trips;
        EXPECT_EQ(title + " " + totals, "Km Razem");
        EXPECT_NEAR(km, routeMetres() / 1000, routeMetres() / 1000 * 0.01);
        EXPECT_EQ(trips, 3);
        // Signal 0 delivers nothing and only asks whether the process exists.
        EXPECT_EQ(::kill(server, 0), 0) << "the server went on";
    }

    // Exit code 1 is for a well-formed request about an unknown vehicle. Code 2 is for a command
    // line that cannot be used: an unknown kind, a file extension not offered, an end before the
    // start, or missing arguments.
    void aVehicleNotInTheHistoryOrABadKindWritesNothing() {
        std::string output;
        EXPECT_EQ(report({"przejazdy", "XX9", "2026-03-01", "2026-03-01", "x.csv"}, output), 1);
        EXPECT_NE(output.find("XX9"), std::string::npos) << output;
        EXPECT_EQ(report({"trasy", "WX1", "2026-03-01", "2026-03-01", "x.csv"}, output), 2);
        EXPECT_EQ(report({"przejazdy", "WX1", "2026-03-01", "2026-03-01", "x.txt"}, output), 2);
        EXPECT_EQ(report({"przejazdy", "WX1", "2026-03-02", "2026-03-01", "x.csv"}, output), 2);
        EXPECT_EQ(report({"przejazdy", "WX1"}, output), 2);
        EXPECT_FALSE(fs::exists(top / "x.csv"));
    }

    // The log of the played day's month, as the program exports it: the three trips numbered with
    // their places and driver, their km summed, the odometer from the one entered.
    void theMileageLogHoldsTheDaysTripsTheirSumAndTheOdometer() {
        // The range of two days covers a run that passes midnight.
        const DateTime today = LocalFromInstant(points.front().received).date();
        const std::string from = today.isoDate(), to = today.addDays(1).isoDate();
        SqliteHistoryStore store(top / "dane/Historia.sqlite", "test", StoreUse::Read);
        // Called inside the test process to get exact figures, which the files written by the real
        // program are then compared with.
        const ReportResult run = RunReport(
            store, context, {ReportKind::MileageLog, {"WX1"}, today, today.addDays(1)}, InstantNow());
        ASSERT_EQ(run.months.size(), 1u);
        const MileageMonth& m = run.months[0];
        ASSERT_EQ(m.entries.size(), 3u);
        const char* routes[] = {"Baza – Klient A", "Klient A – Klient B", "Klient B – Baza"};
        double sum = 0;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(m.entries[std::size_t(i)].number, i + 1);
            EXPECT_EQ(m.entries[std::size_t(i)].from + " – " + m.entries[std::size_t(i)].to, routes[i]);
            EXPECT_EQ(m.entries[std::size_t(i)].driver, "Jan Kowalski");
            sum += m.entries[std::size_t(i)].km;
        }
        // The tolerance is far below any rounding, so the total must be the sum of the km as the
        // entries hold them.
        EXPECT_NEAR(m.km, sum, 1e-9);
        EXPECT_NEAR(m.km, routeMetres() / 1000, routeMetres() / 1000 * 0.01);
        EXPECT_EQ(m.startKm, 12345.6);
        ASSERT_TRUE(m.endKm);
        // About 12345.6 + 67.1 = 12412.7, the entered reading plus the month's km.
        EXPECT_NEAR(*m.endKm, 12345.6 + m.km, 1e-9);
        EXPECT_TRUE(m.inProgress);

        std::string output;
        for (const char* file : {"ewidencja.pdf", "ewidencja.xlsx", "ewidencja.csv"})
            ASSERT_EQ(report({"ewidencja", "WX1", from, to, file}, output), 0) << output;
        // Each run replaces output, so this looks at what the last one, the CSV, printed.
        EXPECT_NE(output.find("WX1 " + MonthName(m.month) + ": wpisów 3, "), std::string::npos) << output;
        EXPECT_EQ(output.find("Zachowano"), std::string::npos) << "a month that goes on is not kept";
        // One decimal and a comma, as the files print them. They come from the in-process result,
        // so the files must agree with it to the last digit shown.
        const std::string km = DecimalText(m.km, 1, ','), end = DecimalText(*m.endKm, 1, ',');

        ASSERT_EQ(std::system(("pdftotext -layout " + (top / "ewidencja.pdf").string() + " " +
                               (top / "ewidencja.txt").string())
                                  .c_str()),
                  0);
        const std::string pdf = ReadWholeFile(top / "ewidencja.txt");
        for (const std::string& text :
             {std::string("Ewidencja przebiegu pojazdu"), std::string("WX1"),
              std::string("Numer rejestracyjny pojazdu:"), std::string("12345,6"), end + " (obliczony)",
              std::string("Razem"), km, std::string("Baza – Klient A"), std::string("Klient A – Klient B"),
              std::string("Klient B – Baza"), std::string("Jan Kowalski"),
              std::string("Data i podpis podatnika"), std::string("Strona 1 z 1")})
            EXPECT_NE(pdf.find(text), std::string::npos) << text << "\n" << pdf;

        const std::string csv = ReadWholeFile(top / "ewidencja.csv");
        // Five semicolons put the sum in the sixth column, the same cell the script below reads as
        // index 5.
        EXPECT_NE(csv.find("Razem;;;;;" + km + ";\r\n"), std::string::npos) << csv;
        EXPECT_NE(csv.find("Stan licznika w dniu rozpoczęcia ewidencji [km];12345,6\r\n"), std::string::npos)
            << csv;

        if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0)
            GTEST_SKIP() << "python3-openpyxl missing";
        // The space in the sheet's title becomes an underscore so that it is read back as one
        // word. The totals row is looked up by its label, while the registration and both odometer
        // readings are taken from fixed rows.
        const std::string read = "/usr/bin/python3 -c \"import openpyxl; ws = openpyxl.load_workbook('" +
                                 (top / "ewidencja.xlsx").string() +
                                 "', data_only=True).active; r = list(ws.iter_rows(values_only=True)); "
                                 "print(ws.title.replace(' ', '_'), r[0][1], r[4][1], r[5][1], "
                                 "[x for x in r if x[0] == 'Razem'][0][5])\" > " +
                                 (top / "xlsx.out").string();
        ASSERT_EQ(std::system(read.c_str()), 0);
        std::istringstream xlsx(ReadWholeFile(top / "xlsx.out"));
        std::string sheet, registration;
        double start = 0, endKm = 0, total = 0;
        xlsx >> sheet >> registration >> start >> endKm >> total;
        // The first seven characters of the ISO date are year and month, so a March 2026 log would
        // be on the sheet "WX1 2026-03".
        EXPECT_EQ(sheet, "WX1_" + m.month.isoDate().substr(0, 7));
        EXPECT_EQ(registration, "WX1");
        EXPECT_NEAR(start, 12345.6, 1e-9);
        EXPECT_NEAR(endKm, *m.endKm, 1e-6);
        EXPECT_NEAR(total, m.km, 1e-6);
    }
};

// One test: the day is played once, which takes half a minute.
TEST_F(PlayedDay, GivesTheRoutesTripsStopsVisitsAndKmAndTheProgramReportsThem) {
    {
        // An ASSERT that fails inside a method leaves only that method, so the later blocks still
        // run. The trace says which block a failure belongs to.
        SCOPED_TRACE("found in the history");
        tripsStopsAndKmAreThoseOfTheRoute();
    }
    {
        SCOPED_TRACE("the program's reports");
        theProgramWritesTheReportsBesideTheRunningServer();
    }
    {
        SCOPED_TRACE("the mileage log");
        theMileageLogHoldsTheDaysTripsTheirSumAndTheOdometer();
    }
    {
        SCOPED_TRACE("command lines it refuses");
        aVehicleNotInTheHistoryOrABadKindWritesNothing();
    }
}

} // namespace played_day_test
} // namespace
