// Beaconhall --eksport-trasy: the settings it reads, its command line, and the real program run
// beside a running server.
#include "HistorySettings.h"
#include "HistoryWriter.h"
#include "RouteExportCommand.h"

#include "FileIo.h"
#include "LocalZone.h"
#include "ScratchFolder.h"
#include "TestPaths.h"
#include "history_PgCluster.h"
#include "positioning_LoopbackProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {
namespace route_export_command_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The buffer is zeroed and gethostname gets one byte less than its size, so the name stays
// terminated even if it is cut short. The settings test builds its expected default server name
// from this, as host:port.
std::string hostName() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// Each case replaces serwer.ini and reads it afresh, then compares every setting and the number of
// problems reported.
TEST(HistorySettings, AreReadFromTheirOwnSectionWithDefaults) {
    ScratchFolder folder("history_settings_test");
    const fs::path ini = folder.path() / "serwer.ini";
    // A null file means that no serwer.ini exists at all; problems is the expected count of
    // entries that could not be understood.
    struct Case {
        const char* file;
        bool enabled;
        int days;
        const char* connection;
        std::string server;
        const char* dataFolder;
        std::size_t problems;
        // Last and with a default, so that the cases that do not touch this setting can leave it
        // out.
        bool exportServer = false;
    };
    // Out-of-range days are clamped without a problem: 0 becomes 1 and 9999999 becomes
    // MaxRetentionDays. Words where a number or a switch belongs keep the default and count as one
    // problem each, so dużo and tak together give 2. Section and key names match in lower case
    // too. The server name is in Windows-1250 bytes and comes back as UTF-8; its literal is split
    // before the d, because the compiler would otherwise take that letter as part of the hex
    // escape.
    const Case cases[] = {
        {nullptr, true, 400, "", hostName() + ":4500", ".", 0},
        {"[Ustawienia]\r\nPort=4600\r\nKatalog=/srv/dane\r\n", true, 400, "", hostName() + ":4600",
         "/srv/dane", 0},
        {"[Historia]\r\nWlaczona=0\r\nDni=30\r\nBaza=service=historia\r\nSerwer=Biuro \xA3\xF3"
         "d\x9F\r\n",
         false, 30, "service=historia", "Biuro Łódź", ".", 0},
        {"[historia]\r\ndni=0\r\n", true, 1, "", hostName() + ":4500", ".", 0},
        {"[Historia]\r\nDni=dużo\r\nWlaczona=tak\r\n", true, 400, "", hostName() + ":4500", ".", 2},
        {"[Historia]\r\nDni=9999999\r\n", true, HistorySettings::MaxRetentionDays, "", hostName() + ":4500",
         ".", 0},
        {"[Historia]\r\nEksportSerwer=1\r\n", true, 400, "", hostName() + ":4500", ".", 0, true},
        {"[Historia]\r\nEksportSerwer=tak\r\n", true, 400, "", hostName() + ":4500", ".", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no serwer.ini");
        // The case without a file must not see the file of the case before it.
        fs::remove(ini);
        if (c.file) std::ofstream(ini, std::ios::binary) << c.file;
        const HistorySettings s = ReadHistorySettings(ini);
        EXPECT_EQ(s.enabled, c.enabled);
        EXPECT_EQ(s.retentionDays, c.days);
        EXPECT_EQ(s.connection, c.connection);
        EXPECT_EQ(s.serverName, c.server);
        EXPECT_EQ(s.dataFolder, fs::path(c.dataFolder));
        EXPECT_EQ(s.problems.size(), c.problems);
        EXPECT_EQ(s.exportServer, c.exportServer);
    }
}

// The end of a range is exclusive. A bare date as the end therefore becomes midnight of the next
// day, 2026-12-31 giving 2027-01-01, while an end with minutes is taken as it stands.
TEST(RouteExportCommand, ReadsFromAndToAsDatesOrMinutesOfLocalTime) {
    EXPECT_EQ(RangeStart("2026-03-01"), DateTime::fromParts(2026, 3, 1));
    EXPECT_EQ(RangeEnd("2026-03-01"), DateTime::fromParts(2026, 3, 2)) << "a date as the end: the whole day";
    EXPECT_EQ(RangeStart("2026-03-01T08:05"), DateTime::fromParts(2026, 3, 1, 8, 5));
    EXPECT_EQ(RangeEnd("2026-03-01T08:05"), DateTime::fromParts(2026, 3, 1, 8, 5));
    EXPECT_EQ(RangeEnd("2026-12-31"), DateTime::fromParts(2027, 1, 1));
    // Both functions give an empty result for each of these: missing leading zeros, a space for
    // the T, a day or hour that does not exist, seconds, a sign, another order of fields, or a
    // word.
    for (const char* bad :
         {"", "2026-3-1", "2026-03-01 08:05", "2026-03-01T8:05", "2026-02-30", "2026-03-01T24:00",
          "01-03-2026", "2026-03-01T08:05:00", "2026-03-01T+8:05", "dziś"}) {
        EXPECT_FALSE(RangeStart(bad)) << bad;
        EXPECT_FALSE(RangeEnd(bad)) << bad;
    }
}

// A program folder with its serwer.ini and a history written by the writer, as a server leaves it.
class Export : public ::testing::Test {
  protected:
    // Katalog points the history at the dane folder; without it the data folder would be the
    // default, the current folder.
    void SetUp() override {
        fs::create_directory(data());
        writeIni("[Ustawienia]\r\nKatalog=" + data().string() + "\r\n");
    }

    fs::path data() const { return folder.path() / "dane"; }
    // Replaces the whole file, so a test that calls it again has to repeat Katalog if it still
    // wants the history in dane.
    void writeIni(const std::string& text) const {
        std::ofstream(folder.path() / "serwer.ini", std::ios::binary) << text;
    }
    // Builds a located report from a local time. The minute shifts the latitude by a thousandth of
    // a degree, so 08:30 lies at 52.030 and 08:00 at 52.000.
    static HistoryRecord at(const std::string& vehicle, const DateTime& local, double speed = 40) {
        HistoryRecord r;
        r.vehicle = vehicle;
        r.received = InstantFromLocal(local);
        r.latitude = 52.0 + local.minute() / 1000.0;
        r.longitude = 19.0;
        r.speedKmh = speed;
        r.gpsFix = true;
        return r;
    }
    // Reads serwer.ini on each call, so a test that wants another store must call writeIni first.
    // The writer lives only inside this method and is gone before the export that follows reads
    // the history.
    void record(const std::vector<HistoryRecord>& records) const {
        const HistorySettings settings = ReadHistorySettings(folder.path() / "serwer.ini");
        // The callback holds settings by reference, so settings has to be declared before the
        // writer and outlive it.
        HistoryWriter writer([&] { return OpenHistoryStore(settings, StoreUse::Write); }, {});
        for (const auto& r : records)
            writer.add(r);
    }
    // Runs the command inside the test process and returns its exit code: 0 for a written file, 1
    // for an export that failed, 2 for a bad command line. Both streams are emptied first, so a
    // check sees the output of the latest run only.
    int exportRoute(const std::vector<std::string>& args) {
        out.str("");
        err.str("");
        return RunRouteExportCommand(args, folder.path(), out, err);
    }
    std::string file(const std::string& name) const { return ReadWholeFile(folder.path() / name); }
    // Counts line ends, the CSV header included: an empty route has 1 line and a route of four
    // points has 5.
    std::size_t lines(const std::string& name) const {
        const std::string text = file(name);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    ScratchFolder folder{"route_export_command_test"};
    std::ostringstream out, err;
    // The command line and the CSV use local time, so the expected values hold only in this zone.
    // In March before the clock change Warsaw is one hour ahead of UTC, and 08:00 becomes 07:00Z
    // in the GPX.
    LocalZone m_zone{"Europe/Warsaw"};
};

TEST_F(Export, ABadCommandLineIsExplainedAndWritesNothing) {
    const fs::path target = folder.path() / "t.gpx";
    // In order: no arguments, no file, one argument too many, an unpadded date, a word for a date,
    // two empty ranges, an unknown extension and a name without an extension. The range from
    // 2026-03-02 to 2026-03-01 is empty because its end becomes midnight of 2026-03-02, the very
    // moment it starts; the one from 10:00 to 10:00 is empty in the same way.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"WX1", "2026-03-01", "2026-03-01"},
        {"WX1", "2026-03-01", "2026-03-01", target.string(), "nadmiar"},
        {"WX1", "2026-3-1", "2026-03-01", target.string()},
        {"WX1", "2026-03-01", "jutro", target.string()},
        {"WX1", "2026-03-02", "2026-03-01", target.string()},
        {"WX1", "2026-03-01T10:00", "2026-03-01T10:00", target.string()},
        {"WX1", "2026-03-01", "2026-03-01", (folder.path() / "t.kml").string()},
        {"WX1", "2026-03-01", "2026-03-01", (folder.path() / "gpx").string()},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_EQ(exportRoute(args), 2);
        EXPECT_FALSE(err.str().empty());
        EXPECT_TRUE(out.str().empty());
    }
    // Only what SetUp made may be in the folder, so neither a target nor a temporary file was left
    // behind.
    EXPECT_EQ(FolderEntries(folder.path()), (std::vector<std::string>{"dane", "serwer.ini"}));
}

TEST_F(Export, WithoutAHistoryItSaysWhereItLookedAndCreatesNothing) {
    EXPECT_EQ(exportRoute({"WX1", "2026-03-01", "2026-03-01", (folder.path() / "t.csv").string()}), 1);
    EXPECT_NE(err.str().find((data() / "Historia.sqlite").string()), std::string::npos) << err.str();
    // Opening a history to read must not create the database, or a mistyped folder would look like
    // an empty history.
    EXPECT_TRUE(FolderEntries(data()).empty());
    EXPECT_FALSE(fs::exists(folder.path() / "t.csv"));
}

TEST_F(Export, AVehicleTheHistoryNeverHeldIsAnError) {
    record({at("WX1", DateTime::fromParts(2026, 3, 1, 8, 0))});
    EXPECT_EQ(exportRoute({"WX2", "2026-03-01", "2026-03-01", (folder.path() / "t.csv").string()}), 1);
    EXPECT_NE(err.str().find("WX2"), std::string::npos) << err.str();
    EXPECT_FALSE(fs::exists(folder.path() / "t.csv"));
    // A vehicle it knows, on a day without reports: an empty route.
    EXPECT_EQ(exportRoute({"WX1", "2026-03-02", "2026-03-02", (folder.path() / "t.csv").string()}), 0)
        << err.str();
    // The one line is the header.
    EXPECT_EQ(lines("t.csv"), 1u);
}

// Checks both edges of the range, that another vehicle stays out, and that the extension of the
// file picks the format.
TEST_F(Export, ADayOrARangeOfMinutesGoesToTheFormatTheFileNames) {
    // For the day 2026-03-01 the reports of 23:59 the evening before and of midnight after it fall
    // outside, and WX2 is another vehicle. That leaves 00:00, 08:00, 09:00 and 23:59:59, the four
    // points expected below.
    record({at("WX1", DateTime::fromParts(2026, 2, 28, 23, 59), 0),
            at("WX1", DateTime::fromParts(2026, 3, 1, 0, 0)),
            at("WX1", DateTime::fromParts(2026, 3, 1, 8, 0)),
            at("WX1", DateTime::fromParts(2026, 3, 1, 9, 0)),
            at("WX1", DateTime::fromParts(2026, 3, 1, 23, 59, 59)),
            at("WX1", DateTime::fromParts(2026, 3, 2, 0, 0)),
            at("WX2", DateTime::fromParts(2026, 3, 1, 8, 30))});
    EXPECT_EQ(exportRoute({"WX1", "2026-03-01", "2026-03-01", (folder.path() / "dzien.csv").string()}), 0)
        << err.str();
    EXPECT_EQ(lines("dzien.csv"), 1u + 4);
    // The line end before the vehicle ties the match to the start of a row.
    EXPECT_NE(file("dzien.csv").find("\r\nWX1;2026-03-01 00:00:00;"), std::string::npos);
    EXPECT_NE(file("dzien.csv").find("\r\nWX1;2026-03-01 23:59:59;"), std::string::npos);
    EXPECT_NE(out.str().find("punktów: 4,"), std::string::npos) << out.str();

    // The extension counts in capitals too. The range from 08:00 to 09:00 local time holds the
    // report of 07:00Z but not that of 08:00Z, which lies exactly on its end.
    EXPECT_EQ(
        exportRoute({"WX1", "2026-03-01T08:00", "2026-03-01T09:00", (folder.path() / "RANO.GPX").string()}),
        0)
        << err.str();
    const std::string gpx = file("RANO.GPX");
    EXPECT_NE(gpx.find("<time>2026-03-01T07:00:00Z</time>"), std::string::npos) << gpx;
    EXPECT_EQ(gpx.find("<time>2026-03-01T08:00:00Z</time>"), std::string::npos)
        << "the end is not in the range";
    EXPECT_NE(out.str().find("punktów: 1,"), std::string::npos) << out.str();
}

// The same stored report is exported twice to both formats, and only EksportSerwer differs between
// the rounds.
TEST_F(Export, TheServerOfEachPointOnlyWhenTheSettingsAskForIt) {
    const std::string ini =
        "[Ustawienia]\r\nKatalog=" + data().string() + "\r\n[Historia]\r\nSerwer=biuro-7\r\n";
    writeIni(ini);
    record({at("WX1", DateTime::fromParts(2026, 3, 1, 8, 0))});
    const fs::path csv = folder.path() / "t.csv", gpx = folder.path() / "t.gpx";
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        // The text ends inside [Historia], so the added line belongs to that section.
        writeIni(ini + (asked ? "EksportSerwer=1\r\n" : ""));
        ASSERT_EQ(exportRoute({"WX1", "2026-03-01", "2026-03-01", csv.string()}), 0) << err.str();
        ASSERT_EQ(exportRoute({"WX1", "2026-03-01", "2026-03-01", gpx.string()}), 0) << err.str();
        // Comparing with asked checks both ways: the name is there when it was asked for and
        // absent when it was not.
        EXPECT_EQ(file("t.csv").find("biuro-7") != std::string::npos, asked) << file("t.csv");
        EXPECT_EQ(file("t.csv").find(";Serwer\r\n") != std::string::npos, asked);
        EXPECT_EQ(file("t.gpx").find("serwer biuro-7") != std::string::npos, asked) << file("t.gpx");
    }
}

// FILE is the name the file gets: a link there is replaced, a folder or a FIFO refused.
TEST_F(Export, TheFileGoesUnderItsNameNeverThroughALink) {
    record({at("WX1", DateTime::fromParts(2026, 3, 1, 8, 0))});
    const fs::path own = folder.path() / "own.txt", link = folder.path() / "link.csv";
    std::ofstream(own) << "mine\n";
    // The export has to replace the link itself. If it wrote through the link, own.txt would lose
    // its line and link.csv would still be a link.
    fs::create_symlink(own, link);
    ASSERT_EQ(exportRoute({"WX1", "2026-03-01", "2026-03-01", link.string()}), 0) << err.str();
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(lines("link.csv"), 2u);
    EXPECT_EQ(file("own.txt"), "mine\n");

    fs::create_directory(folder.path() / "folder.gpx");
    // Opening a FIFO to write waits until somebody reads it, so the export must refuse it before
    // opening or this test would hang.
    ASSERT_EQ(::mkfifo((folder.path() / "fifo.csv").c_str(), 0644), 0);
    for (const char* name : {"folder.gpx", "fifo.csv"}) {
        const fs::path target = folder.path() / name;
        EXPECT_EQ(exportRoute({"WX1", "2026-03-01", "2026-03-01", target.string()}), 1) << name;
        EXPECT_NE(err.str().find("Eksport trasy nieudany: " + target.string() + ": pod tą nazwą jest "),
                  std::string::npos)
            << err.str();
        EXPECT_TRUE(out.str().empty()) << out.str();
    }
    // A refusal leaves what was there in place, rather than removing it to make room for the file.
    EXPECT_TRUE(fs::is_directory(folder.path() / "folder.gpx"));
    EXPECT_TRUE(fs::is_fifo(folder.path() / "fifo.csv"));
}

// The export beside a server that writes the same file at the same moment.
TEST_F(Export, ReadsBesideAWriterOfTheSameFile) {
    // One report is stored before the race starts, so the first export already finds WX1; a
    // vehicle unknown to the history would end in code 1.
    record({at("WX1", DateTime::fromParts(2026, 3, 1, 6, 0))});
    const HistorySettings settings = ReadHistorySettings(folder.path() / "serwer.ini");
    HistoryWriter writer([&] { return OpenHistoryStore(settings, StoreUse::Write); }, {});
    std::atomic<bool> stop{false};
    // Adds a report about every millisecond, each one second later on the route, so the exports
    // run while the same day is still growing.
    std::thread feed([&] {
        for (int i = 0; !stop; ++i) {
            writer.add(at("WX1", DateTime::fromParts(2026, 3, 1, 7, 0).addSeconds(i)));
            std::this_thread::sleep_for(1ms);
        }
    });
    // Each of the twenty exports has to succeed; a store held by the writer at that moment is no
    // excuse for an error.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(exportRoute({"WX1", "2026-03-01", "2026-03-01", (folder.path() / "t.csv").string()}), 0)
            << err.str();
    // The thread uses writer and stop by reference, so it has to end before they go out of scope.
    stop = true;
    feed.join();
}

// The message may name the password= key so that the user finds the entry, but it must not repeat
// the value.
TEST_F(Export, APostgresSettingWithAPasswordIsRefusedWithoutShowingIt) {
    writeIni("[Historia]\r\nBaza=host=127.0.0.1 dbname=historia password=tajne123\r\n");
    EXPECT_EQ(exportRoute({"WX1", "2026-03-01", "2026-03-01", (folder.path() / "t.csv").string()}), 1);
    EXPECT_NE(err.str().find("password="), std::string::npos) << err.str();
    EXPECT_EQ(err.str().find("tajne123"), std::string::npos) << err.str();
}

TEST_F(Export, ReadsAPostgresHistory) {
    // The cluster is one shared instance; where it cannot run, the test is skipped with the reason
    // the cluster gives.
    PgTestCluster& cluster = PgTestCluster::instance();
    if (!cluster.available()) GTEST_SKIP() << cluster.skipReason();
    // This must come before record, which takes its store from serwer.ini and would otherwise
    // write to the SQLite file in dane.
    writeIni("[Historia]\r\nBaza=" + cluster.connection(cluster.freshDatabase()) + "\r\n");
    record(
        {at("WX1", DateTime::fromParts(2026, 3, 1, 8, 0)), at("WX1", DateTime::fromParts(2026, 3, 1, 8, 2))});
    EXPECT_EQ(exportRoute({"WX1", "2026-03-01", "2026-03-01", (folder.path() / "t.csv").string()}), 0)
        << err.str();
    // The header and two reports.
    EXPECT_EQ(lines("t.csv"), 3u);
}

// The real program: beside a running Beaconhall it opens no window (no display at all), takes no
// single-instance guard, removes no temporary file, listens on nothing and writes only its file.
TEST_F(Export, TheProgramExportsBesideARunningServerAndTouchesNothingOfIt) {
    const fs::path program = fs::path(kestaBinaryDir()) / "positioning/ui/Beaconhall";
    if (!fs::exists(program)) GTEST_SKIP() << "built without windows";
    // The copy runs in the scratch folder, next to the serwer.ini and the dane folder made for
    // this test.
    fs::copy_file(program, folder.path() / "Beaconhall");
    const std::uint16_t port = freePort();
    // Written while Katalog still holds the full path; the relative dane set next leads the
    // program to the same folder.
    record({at("WX1", DateTime::fromParts(2026, 3, 1, 8, 0))});
    // As the program reads it: the data folder relative to the current folder.
    writeIni("[Ustawienia]\r\nPort=" + std::to_string(port) + "\r\nKatalog=dane\r\n");
    const pid_t server = spawnInFolder({"./Beaconhall", "start"}, folder.path(), "server.out", "server.out");
    ASSERT_GT(server, 0);
    bool listening = false;
    // Waits for the server to accept connections, at most 200 times 50 ms, which is about ten
    // seconds.
    for (int i = 0; i < 200 && !(listening = accepts(port)); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(listening);
    const std::string leftover = ".Aktualne.txt.kesta-tmp.Ab12Cd";
    // Looks like the temporary file of a save in progress. It is put there only once the server
    // listens, so its loss later would point to the exporter.
    std::ofstream(data() / leftover) << "a save under way";
    const std::string ini = file("serwer.ini");

    // The child either becomes the program or leaves through _exit. It must not return into the
    // test, where it would run the remaining checks and delete the scratch folder on its way out.
    const pid_t exporter = ::fork();
    if (exporter == 0) {
        if (::chdir(folder.path().c_str()) != 0) ::_exit(127);
        ::setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1); // where the server holds its guard
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
        // After chdir, so that both output files land in the scratch folder, where file() finds
        // them.
        std::freopen("export.out", "w", stdout);
        std::freopen("export.err", "w", stderr);
        ::execl("./Beaconhall", "./Beaconhall", "--eksport-trasy", "WX1", "2026-03-01", "2026-03-01",
                "trasa.gpx", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // An exit code means something only when the program ended by itself, so a death by signal is
    // told apart before the code is compared.
    int status = -1;
    ::waitpid(exporter, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << file("export.err");
    EXPECT_NE(file("export.out").find("punktów: 1,"), std::string::npos) << file("export.out");
    EXPECT_NE(file("trasa.gpx").find("<time>2026-03-01T07:00:00Z</time>"), std::string::npos);
    EXPECT_TRUE(fs::exists(data() / leftover)) << "the live server's temporary file was removed";
    EXPECT_EQ(file("serwer.ini"), ini);
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(server, 0), 0) << "the server went on";
    EXPECT_TRUE(accepts(port));
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
}

} // namespace route_export_command_test
} // namespace
