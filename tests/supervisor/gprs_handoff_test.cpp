#include "AktualneFormat.h"
#include "Clock.h"
#include "Cp1250.h"
#include "FileIo.h"
#include "GprsHandoff.h"
#include "OneInstance.h"
#include "RingwardenCore.h"
#include "Scheduler.h"
#include "Utilities.h"

#include "ScratchFolder.h"
#include "supervisor_FakeOperator.h"
#include "supervisor_Fixture.h"
#include "supervisor_PtyModem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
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

RegisterRow registered(const std::string& name) {
    RegisterRow v;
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
    return GprsReadsOf(ReadGprsTable(path.string()).rows);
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
        std::vector<RegisterRow> rows{registered(c.name), registered("OTHER")};
        ApplyGprsReads(rows, throughTheFile(folder, {gprsRow(c.name, c.odczyt)}), c.dni, Now);
        const RegisterRow& v = rows[0];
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
    std::vector<RegisterRow> rows{registered("ABCDEFGHIJK"), registered("abc1"), registered("ABCDEFGHIJ")};
    const GprsReads reads = throughTheFile(folder, {gprsRow("ABCDEFGHIJK", recent), gprsRow("ABC1", recent)});
    ApplyGprsReads(rows, reads, 3, Now);
    EXPECT_EQ(rows[0].zrodlo, "M") << "the file keeps ten characters of a name";
    EXPECT_EQ(rows[1].zrodlo, "M") << "names differing in case do not match";
    EXPECT_EQ(rows[2].zrodlo, "G") << "the cut name is the ten-character vehicle's";
}

// One line of the GPRS file: NAZWA, ODCZYT, and the values of Licznik and PROBA_ODCZYTU, columns the
// Supervisor never uses.
std::string gprsLine(const std::string& name, const std::string& odczyt, const std::string& licznik = "",
                     const std::string& proba = "") {
    return "\"" + name + "\";" + std::string(10, ';') + licznik + ";;;\"" + odczyt + "\";" + proba + "\r\n";
}

std::string titles() {
    return aktualne::AktualneText({});
}

// Only NAZWA and ODCZYT are read; a line with a bad ODCZYT or a repeated NAZWA is left out and named,
// the others still count.
TEST(GprsHandoffTest, ALineThatCannotCountIsLeftOutAndTheOthersStillCount) {
    ScratchFolder folder("gprs");
    const auto path = (folder.path() / "Aktualne.txt").string();
    const std::string bad = gprsLine("A2", "31/02/2024");
    const std::string again = gprsLine("A3", "01/05/2024 08:00:00");
    WriteFileAtomically(path, titles() + gprsLine("A1", "05/05/2024 10:00:00", "x1", "bzdura") +
                                  gprsLine("A3", "04/05/2024 09:00:00") + bad + again +
                                  gprsLine("A4", "03/05/2024", "-") + gprsLine("A5", ""));
    const GprsTable table = ReadGprsTable(path);
    const GprsReads reads = GprsReadsOf(table.rows);
    const GprsReads expected = {{"A1", DateTime::fromParts(2024, 5, 5, 10)},
                                {"A3", DateTime::fromParts(2024, 5, 4, 9)},
                                {"A4", DateTime::fromParts(2024, 5, 3)},
                                {"A5", std::nullopt}};
    EXPECT_EQ(reads, expected);
    ASSERT_EQ(table.skipped.size(), 2u);
    EXPECT_EQ(table.skipped[0].line, bad.substr(0, bad.size() - 2));
    EXPECT_NE(table.skipped[0].why.find("31/02/2024"), std::string::npos) << table.skipped[0].why;
    EXPECT_EQ(table.skipped[1].line, again.substr(0, again.size() - 2));
    EXPECT_NE(table.skipped[1].why.find("NAZWA"), std::string::npos) << table.skipped[1].why;
    EXPECT_THROW(ReadGprsTable((folder.path() / "none.txt").string()), std::runtime_error);
}

// At the ticks of a run: the other vehicles are marked, and each bad line is named on standard error
// once, never in a box.
TEST(GprsHandoffTest, ABadLineIsNamedOnceAndStopsNoMark) {
    ensureCoreApp();
    ProgramFolder pf;
    pf.writeIni("[database]\r\ninit=x\r\n");
    for (const char* name : {"WX1", "WX2", "WX3", "WX4"})
        pf.vehicle(name, "[config]\r\nstarttime=07:00:00\r\n");
    const std::string bad = gprsLine("WX2", "wczoraj");
    ProgramFolder::writeFile(pf.data() + "/Aktualne.txt",
                             titles() + gprsLine("WX1", "05/05/2024 10:00:00", "", "bzdura") + bad +
                                 gprsLine("WX3", "06/05/2024 09:00:00") + gprsLine("WX3", "01/01/2024") +
                                 gprsLine("WX4", "06/05/2024 11:00:00", "1x"));
    FakeClock clock(Now);
    FakeOperator op;
    RingwardenCore core(pf.root(), clock, op);
    ASSERT_TRUE(core.startUp());
    ::testing::internal::CaptureStderr();
    core.PollTick();
    clock.advance(60);
    core.PollTick();
    const std::string said = ::testing::internal::GetCapturedStderr();
    std::map<std::string, std::string> source;
    for (int r = 0; r < core.Dane().rowCount(); ++r)
        source[core.Dane().row(r).Auto] = core.Dane().row(r).zrodlo;
    EXPECT_EQ(source,
              (std::map<std::string, std::string>{{"WX1", "G"}, {"WX2", "M"}, {"WX3", "G"}, {"WX4", "G"}}));
    EXPECT_TRUE(op.errors.isEmpty());
    EXPECT_TRUE(op.infoMessages.isEmpty());
    const auto count = [&](const std::string& part) {
        size_t n = 0;
        for (size_t at = said.find(part); at != std::string::npos; at = said.find(part, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("\"WX2\""), 1u) << said;
    EXPECT_EQ(count("\"WX3\""), 1u) << said;
    EXPECT_EQ(count("pominięto wiersz"), 2u) << said;
}

// The GPRS step comes before the reset, driven through the tick itself: in the reset window the
// cycle of a marked vehicle begins, in its start minute it is dialled once, afterwards it is marked.
TEST(GprsHandoffTest, TheResetInTheStartMinuteWinsOverTheMark) {
    ensureCoreApp();
    ProgramFolder pf;
    PtyModem modem(PtyModem::Mode::Answers);
    pf.writeIni("[database]\r\ninit=x\r\n[porty]\r\nCOM1=/opt/a.drv\r\n[urzadzenia]\r\nCOM1=" +
                modem.device() + "\r\n");
    // A reader that ends without its line.
    ProgramFolder::writeFile(pf.path("online"), "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(pf.path("online"), std::filesystem::perms::owner_all);
    pf.vehicle("WX1", "[config]\r\nstarttime=12:00:00\r\naktualizowac=T\r\nponiedzialek=T\r\n");
    ProgramFolder::writeFile(pf.data() + "/Aktualne.txt", titles() + gprsLine("WX1", "05/05/2024 10:00:00"));
    FakeClock clock(DateTime::fromParts(2024, 5, 6, 11, 50));
    FakeOperator op;
    RingwardenCore core(pf.root(), clock, op);
    ASSERT_TRUE(core.startUp());
    const auto tickAt = [&](int hour, int minute) {
        clock.set(DateTime::fromParts(2024, 5, 6, hour, minute));
        core.PollTick();
        return core.Dane().row(0);
    };
    EXPECT_EQ(tickAt(11, 55).zrodlo, "G");
    EXPECT_EQ(tickAt(11, 55).status, 0);
    const RegisterRow inWindow = tickAt(11, 58);
    EXPECT_EQ(inWindow.status, -1) << "reset in its window";
    EXPECT_EQ(inWindow.StatusKoncowy, 2);
    EXPECT_EQ(inWindow.Port, "");
    const RegisterRow startMinute = tickAt(12, 0);
    EXPECT_EQ(startMinute.Port, "COM1") << "dialled in its start minute";
    EXPECT_EQ(core.ports()[0].RunCount, 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (core.children().running("0") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const RegisterRow after = tickAt(12, 1);
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.StatusKoncowy, 0);
    EXPECT_EQ(after.zrodlo, "G");
    EXPECT_EQ(after.Port, "");
    EXPECT_EQ(core.ports()[0].RunCount, 1) << "dialled once";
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
    // A runtime folder of its own: a server started by another test must not count as this one's.
    std::filesystem::create_directories(pf.path("runtime"));
    std::filesystem::permissions(pf.path("runtime"), std::filesystem::perms::owner_all);
    const char* const savedRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string oldRuntime = savedRuntime ? savedRuntime : "";
    ::setenv("XDG_RUNTIME_DIR", pf.path("runtime").c_str(), 1);
    struct Restore {
        std::string value;
        bool had;
        ~Restore() { had ? ::setenv("XDG_RUNTIME_DIR", value.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR"); }
    } restore{oldRuntime, savedRuntime != nullptr};
    pf.writeIni("[database]\r\ninit=x\r\n[gprs]\r\nparametr=start sv\r\n");
    FakeClock clock(Now);
    FakeOperator op;
    RingwardenCore core(pf.root(), clock, op);
    ASSERT_TRUE(core.startUp());
    core.btnGPRSClick();
    EXPECT_EQ(op.infoMessages,
              QStringList{QStringLiteral("Brak pliku serwera!\r\nPlik: Beaconhall, folder: ") +
                          QString::fromStdString(pf.path("GPRS"))});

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

    // While a Beaconhall holds its guard, the button says so and starts nothing.
    std::filesystem::remove(pf.path("GPRS/started.txt"));
    const int guard = ::open(TOneInstance::lockPathFor("Beaconhall").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(guard, 0);
    ASSERT_EQ(::flock(guard, LOCK_EX | LOCK_NB), 0);
    core.btnGPRSClick();
    ::close(guard);
    EXPECT_EQ(op.infoMessages.back(), QStringLiteral("Serwer GPRS już działa."));
    EXPECT_FALSE(core.children().running("GPRS"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(pf.path("GPRS/started.txt")));
    EXPECT_FALSE(TOneInstance::isRunning("Beaconhall")) << "the guard is free once its holder lets go";
}

// A reader in the Supervisor's session would be ended by a Ctrl+C in its terminal, a call with it.
TEST(ChildProcessesTest, AChildLeadsASessionOfItsOwn) {
    ChildProcesses children;
    ASSERT_TRUE(children.start("0", "/bin/sleep", {"30"}));
    const pid_t pid = children.pid("0");
    EXPECT_EQ(::getsid(pid), pid);
    EXPECT_NE(::getsid(pid), ::getsid(0));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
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
