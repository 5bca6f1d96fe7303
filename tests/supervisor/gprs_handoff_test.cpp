#include "AktualneFormat.h"
#include "Clock.h"
#include "Cp1250.h"
#include "FileIo.h"
#include "GprsHandoff.h"
#include "RingwardenCore.h"
#include "Scheduler.h"
#include "Utilities.h"

#include "ScratchFolder.h"
#include "supervisor_FakeOperator.h"
#include "supervisor_Fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace {
namespace gprs_handoff_test {

const DateTime Now = DateTime::fromParts(2024, 5, 6, 12, 30, 0);

aktualne::VehicleRow gprsRow(const std::string& name, std::optional<DateTime> odczyt) {
    aktualne::VehicleRow r;
    r.NAZWA = name;
    r.PREDKOSC = "0";
    r.ODCZYT = odczyt;
    return r;
}

VehicleRow registered(const std::string& name) {
    VehicleRow v;
    v.Auto = name;
    v.Port = "COM1";
    v.status = 3;
    v.StatusKoncowy = 1;
    v.starttime = TimeFromMinutes(13 * 60);
    return v;
}

// The GPRS file as the Positioning server writes it, read back as the Supervisor does.
GprsReads throughTheFile(const ScratchFolder& folder, const std::vector<aktualne::VehicleRow>& rows) {
    const auto path = folder.path() / "Aktualne.txt";
    WriteFileAtomically(path, aktualne::AktualneText(rows));
    return GprsReadsOf(ReadGprsTable(path.string()));
}

TEST(GprsHandoffTest, MarksVehiclesDownloadedWithinTheChosenDays) {
    ScratchFolder folder("gprs");
    struct Case {
        std::string name;
        std::optional<DateTime> odczyt;
        int dni;
        bool marked;
    };
    const Case cases[] = {
        {"A1", Now.addSeconds(-(2 * 86400 + 23 * 3600)), 3, true},
        {"A2", Now.addSeconds(-(3 * 86400 + 3600)), 3, false},
        {"A3", Now.addDays(-3), 3, false}, // exactly three days back
        {"A4", Now.addDays(-3), 4, true},
        {"A5", Now.addSeconds(-60), 1, true},
        {"A6", std::nullopt, 7, false}, // never downloaded
    };
    for (const Case& c : cases) {
        std::vector<VehicleRow> rows{registered(c.name), registered("OTHER")};
        ApplyGprsReads(rows, throughTheFile(folder, {gprsRow(c.name, c.odczyt)}), c.dni, Now);
        const VehicleRow& v = rows[0];
        EXPECT_EQ(v.zrodlo == "G", c.marked) << c.name;
        EXPECT_EQ(rows[1].zrodlo, "M") << "a vehicle not in the file is not marked";
        if (!c.marked) {
            EXPECT_EQ(v.status, 3) << c.name;
            continue;
        }
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.StatusKoncowy, 0);
        EXPECT_EQ(v.Port, "");
        EXPECT_EQ(v.OstDobryOdczyt, c.odczyt);
        EXPECT_EQ(v.DataZdarzenia, Now.date());
        EXPECT_EQ(v.CzasZdarzenia->secondsOfDay(), Now.secondsOfDay());
        EXPECT_EQ(MinutesOfDay(v.starttime), 13 * 60) << "starttime is not touched";
    }
}

TEST(GprsHandoffTest, NamesMatchExactlyAndOnlyUpToTenCharacters) {
    ScratchFolder folder("gprs");
    const DateTime recent = Now.addSeconds(-3600);
    std::vector<VehicleRow> rows{registered("ABCDEFGHIJK"), registered("abc1"), registered("ABCDEFGHIJ")};
    const GprsReads reads = throughTheFile(folder, {gprsRow("ABCDEFGHIJK", recent), gprsRow("ABC1", recent)});
    ApplyGprsReads(rows, reads, 3, Now);
    EXPECT_EQ(rows[0].zrodlo, "M") << "the file keeps ten characters of a name";
    EXPECT_EQ(rows[1].zrodlo, "M") << "names differing in case do not match";
    EXPECT_EQ(rows[2].zrodlo, "G") << "the cut name is the ten-character vehicle's";
}

TEST(GprsHandoffTest, AFileThatDoesNotParseIsAnError) {
    ScratchFolder folder("gprs");
    const auto path = (folder.path() / "Aktualne.txt").string();
    const std::string title =
        aktualne::AktualneText({}).substr(0, aktualne::AktualneText({}).find("\r\n") + 2);
    const std::string bad[] = {
        title + "\"A1\";" + std::string(13, ';') + "\"31/02/2024\";\r\n", // no such date
        title + "\"A1\"\r\n\"A1\"\r\n",                                   // NAZWA twice
    };
    for (const std::string& text : bad) {
        WriteFileAtomically(path, text);
        EXPECT_THROW(ReadGprsTable(path), std::runtime_error) << text;
    }
    EXPECT_THROW(ReadGprsTable((folder.path() / "none.txt").string()), std::runtime_error);
}

// The GPRS step comes before the reset: in its start minute a marked vehicle is dialled once.
TEST(GprsHandoffTest, TheResetInTheStartMinuteWinsOverTheMark) {
    ScratchFolder folder("gprs");
    VehicleRow v;
    v.Auto = "WX1";
    v.days.fill(true);
    v.aktualizowac = true;
    v.PoczatekOdpytywania = TimeFromMinutes(12 * 60);
    v.starttime = v.PoczatekOdpytywania;
    std::vector<VehicleRow> rows{v};
    std::vector<TPortRec> ports(1);
    ports[0].PortName = "COM1";
    ports[0].LogFile = (folder.path() / "COM1.txt").string();
    struct AlwaysModem : PollingPorts {
        int starts = 0;
        TextList probeAll(const std::vector<TPortRec>& p) override { return TextList(p.size(), "M"); }
        bool isPortFree(const TPortRec&) override { return true; }
        bool startReader(size_t, const ReaderCommand&) override { return ++starts, true; }
        bool readerRunning(size_t) override { return true; }
    } world;
    Scheduler scheduler(rows, ports, world, folder.path().string());
    const GprsReads reads = throughTheFile(folder, {gprsRow("WX1", Now.addDays(-1))});
    TextList letters;
    const auto tick = [&](int hour, int minute) {
        const DateTime now = DateTime::fromParts(2024, 5, 6, hour, minute);
        scheduler.beginTick();
        ApplyGprsReads(rows, reads, 3, now);
        scheduler.ResetDailyCycle(now);
        scheduler.CollectResults(now);
        scheduler.StartDueReads(now, letters);
    };
    tick(11, 58);
    EXPECT_EQ(rows[0].status, -1) << "reset in its window";
    EXPECT_EQ(world.starts, 0);
    tick(12, 0);
    EXPECT_EQ(world.starts, 1);
    EXPECT_EQ(rows[0].Port, "COM1");
    tick(12, 1);
    EXPECT_EQ(rows[0].status, 0);
    EXPECT_EQ(rows[0].zrodlo, "G");
    EXPECT_EQ(rows[0].Port, "");
    EXPECT_EQ(world.starts, 1);
}

TEST(GprsHandoffTest, TheServerStartsFromItsFolderWithTheParameterSplitAtBlanks) {
    struct Case {
        std::string parametr;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {{"", {}}, {"start", {"start"}}, {"  sv  start ", {"sv", "start"}}};
    for (const Case& c : cases) {
        const ServerCommand command = BeaconhallCommand("/opt/kesta", c.parametr);
        EXPECT_EQ(command.program, "/opt/kesta/GPRS/Beaconhall");
        EXPECT_EQ(command.workingFolder, "/opt/kesta/GPRS");
        EXPECT_EQ(command.arguments, c.arguments) << c.parametr;
    }
}

TEST(GprsServerButtonTest, StartsTheServerInItsFolderOrSaysItIsMissing) {
    ensureCoreApp();
    ProgramFolder pf;
    pf.writeIni("[database]\r\ninit=x\r\n[gprs]\r\nparametr=start sv\r\n");
    FakeClock clock(Now);
    FakeOperator op;
    RingwardenCore core(pf.root(), clock, op);
    ASSERT_TRUE(core.startUp());
    core.btnGPRSClick();
    EXPECT_EQ(op.infoMessages, QStringList{QStringLiteral("Brak pliku serwera!")});

    std::filesystem::create_directories(pf.path("GPRS"));
    const std::string server = pf.path("GPRS/Beaconhall");
    ProgramFolder::writeFile(server, "#!/bin/sh\n{ pwd; echo \"$@\"; } > started.txt\n");
    std::filesystem::permissions(server, std::filesystem::perms::owner_all);
    const auto before = std::filesystem::current_path();
    core.btnGPRSClick();
    EXPECT_EQ(std::filesystem::current_path(), before) << "the Supervisor's own folder never changes";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (core.children().running("GPRS") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadWholeFile(pf.path("GPRS/started.txt")),
              std::filesystem::canonical(pf.path("GPRS")).string() + "\nstart sv\n");
    EXPECT_EQ(op.infoMessages.size(), 1);
}

TEST(ChildProcessesTest, ARunningChildOutlivesItsRecord) {
    pid_t pid = 0;
    {
        ChildProcesses children;
        ASSERT_TRUE(children.start("0", "/bin/sleep", {"30"}));
        pid = children.pid("0");
        EXPECT_TRUE(children.running("0"));
    }
    EXPECT_EQ(::kill(pid, 0), 0) << "a reader goes on when the Supervisor closes";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A damaged GPRS file at a tick: never a crash nor a box; what can be read is used, and a file that
// does not parse changes nothing (the cause goes to standard error once).
TEST(GprsHandoffTest, DamagedFileAtATickMarksOnlyWhatCanBeRead) {
    ensureCoreApp();
    const std::string titles = aktualne::AktualneText({});
    const std::string utf8Titles = FromCp1250(titles).toUtf8().toStdString();
    const std::string row = "\"WX1\";" + std::string(13, ';') + "\"05/05/2024 10:00:00\";\r\n";
    const struct {
        const char* name;
        std::string bytes;
        bool marked;
    } cases[] = {
        {"whole", titles + row, true},
        {"titles in UTF-8", utf8Titles + row, true},
        {"a line of several MB before", titles + "\"X\";;;\"" + std::string(4 << 20, 'k') + "\"\r\n" + row,
         true},
        {"last line end cut off", titles + row.substr(0, row.size() - 2), true},
        {"cut off in the date", titles + row.substr(0, row.size() - 15), false},
        {"garbage", "to nie jest tabela\r\n\x01\x02\x03;;\r\n", false},
        {"zero bytes and binary", std::string("\0\xFF\xFE\0\x80;\"\r\n\0\0\x7F", 12), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder pf;
        pf.writeIni("[database]\r\ninit=x\r\n");
        pf.vehicle("WX1", "[config]\r\naktualizowac=T\r\n");
        ProgramFolder::writeFile(pf.data() + "/Aktualne.txt", c.bytes);
        FakeClock clock{Now};
        FakeOperator op;
        RingwardenCore core(pf.root(), clock, op);
        ASSERT_TRUE(core.startUp());
        core.PollTick();
        EXPECT_EQ(core.Dane().row(0).zrodlo == "G", c.marked);
        EXPECT_TRUE(op.errors.isEmpty());
        EXPECT_TRUE(op.infoMessages.isEmpty());
    }
}

} // namespace gprs_handoff_test
} // namespace
