#include "Clock.h"
#include "Ports.h"
#include "RingwardenCore.h"
#include "supervisor_FakeOperator.h"
#include "supervisor_Fixture.h"
#include "supervisor_PtyModem.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
const DateTime Now = DateTime::fromParts(2024, 5, 6, 7, 8, 9);
}

TEST(PortTableTest, LinesGiveEntriesInFileOrderWithTheFirstDriverOfAName) {
    const TextList lines = {"COM1=/opt/a.drv", "COM2=/opt/b.drv", "com1=/opt/c.drv", "bez znaku", "=x.drv"};
    const auto ports = PortTableFromLines(lines);
    ASSERT_EQ(ports.size(), 5u);
    EXPECT_EQ(ports[0].PortName, "COM1");
    EXPECT_EQ(ports[0].DriverFile, "/opt/a.drv");
    EXPECT_EQ(ports[1].DriverFile, "/opt/b.drv");
    EXPECT_EQ(ports[2].PortName, "com1");
    EXPECT_EQ(ports[2].DriverFile, "/opt/a.drv");
    EXPECT_EQ(ports[3].PortName, "");
    EXPECT_EQ(ports[3].DriverFile, "x.drv");
    for (const auto& p : ports) {
        EXPECT_EQ(p.RunCount, 0);
        EXPECT_EQ(p.CurrentAuto, "");
        EXPECT_EQ(p.LogFile, "");
    }
}

TEST(PortTableTest, SectionIsReadAsTextLines) {
    ProgramFolder pf;
    pf.writeIni("[porty]\r\nCOM1=/opt/a.drv\r\n\r\nCOM2=/opt/b.drv\r\n[END]\r\nCOM3=/opt/c.drv\r\n");
    EXPECT_EQ(ReadPortLines(pf.ini()), (TextList{"COM1=/opt/a.drv", "COM2=/opt/b.drv"}));
}

TEST(PortTableTest, LogFilesAreCreatedEmptyAndNamedByTheStartMoment) {
    ProgramFolder pf;
    const std::string earlier = pf.data() + "/COM2_2024_05_06_07_08_09.txt";
    ProgramFolder::writeFile(earlier, "1=X\t1\r\n");
    auto ports = PortTableFromLines({"COM1=a", "COM2=b"});
    CreatePortLogFiles(ports, pf.data(), Now);
    EXPECT_EQ(ports[0].LogFile, pf.data() + "/COM1_2024_05_06_07_08_09.txt");
    EXPECT_EQ(ports[1].LogFile, earlier);
    EXPECT_TRUE(fs::exists(ports[0].LogFile));
    EXPECT_EQ(fs::file_size(earlier), 0u);
}

TEST(PortTableTest, ALogFileThatCannotBeMadeStopsTheRest) {
    ProgramFolder pf;
    auto ports = PortTableFromLines({"COM1=a", "COM2=b"});
    fs::create_directory(PortLogFileName(pf.data(), "COM1", Now)); // a folder in the way
    EXPECT_THROW(CreatePortLogFiles(ports, pf.data(), Now), std::runtime_error);
    EXPECT_EQ(ports[0].LogFile, "");
    EXPECT_EQ(ports[1].LogFile, "");
    EXPECT_EQ(ports[1].PortName, "COM2");
}

TEST(PortDevicesTest, NamesMapToDevices) {
    ProgramFolder pf;
    pf.writeIni("[urzadzenia]\r\nCOM3=/dev/ttyUSB0\r\n");
    const PortDevices devices(pf.ini());
    EXPECT_EQ(devices.deviceFor("COM3"), "/dev/ttyUSB0");
    EXPECT_EQ(devices.deviceFor("com3"), "/dev/ttyUSB0");
    EXPECT_EQ(devices.deviceFor("COM1"), "/dev/ttyS0");
    EXPECT_EQ(devices.deviceFor("COM12"), "/dev/ttyS11");
    EXPECT_EQ(devices.deviceFor("COM0"), "");
    EXPECT_EQ(devices.deviceFor(""), "");
    EXPECT_EQ(devices.deviceFor("LPT1"), "");
}

// ---- the probe on real pseudo-terminals ----

class ProbeTest : public ::testing::Test {
  protected:
    void SetUp() override { ensureCoreApp(); }
    PortDevices devices;
};

TEST_F(ProbeTest, AnsweringModemIsM) {
    PtyModem modem(PtyModem::Mode::Answers);
    devices.set("COM1", modem.device());
    EXPECT_TRUE(IsPortFree(devices, "COM1"));
    EXPECT_EQ(ProbePort(devices, "COM1"), "M");
    EXPECT_EQ(modem.commandsSeen(), 1);
}

TEST_F(ProbeTest, SilentPortIsW) {
    PtyModem modem(PtyModem::Mode::Silent);
    devices.set("COM1", modem.device());
    EXPECT_EQ(ProbePort(devices, "COM1"), "W");
    EXPECT_EQ(modem.commandsSeen(), 1);
}

TEST_F(ProbeTest, AnswerAfterMoreThan300msCountsAsNone) {
    PtyModem modem(PtyModem::Mode::Answers, 500ms);
    devices.set("COM1", modem.device());
    EXPECT_EQ(ProbePort(devices, "COM1"), "W");
}

TEST_F(ProbeTest, PortHeldByAnotherIsZ) {
    PtyModem modem(PtyModem::Mode::Answers);
    devices.set("COM1", modem.device());
    {
        PortHolder reader(modem.device());
        ASSERT_TRUE(reader.holds());
        EXPECT_FALSE(IsPortFree(devices, "COM1"));
        EXPECT_EQ(ProbePort(devices, "COM1"), "Z");
        EXPECT_THROW(HasModem(devices, "COM1"), PortError);
        EXPECT_EQ(modem.commandsSeen(), 0);
    }
    EXPECT_EQ(ProbePort(devices, "COM1"), "M");
}

TEST_F(ProbeTest, MissingDeviceIsZ) {
    devices.set("COM1", "/dev/nie-ma-takiego");
    EXPECT_EQ(ProbePort(devices, "COM1"), "Z");
    EXPECT_EQ(ProbePort(devices, ""), "Z");
}

TEST(AnyModemTest, OnlyAnExactMCounts) {
    EXPECT_FALSE(AnyModem({""}));
    EXPECT_FALSE(AnyModem({"Z", "W", "m"}));
    EXPECT_TRUE(AnyModem({"W", "M"}));
}

TEST(SavePortListTest, ReplacesTheSectionAndLeavesTheRest) {
    ProgramFolder pf;
    pf.writeIni("[porty]\r\nCOM9=/old.drv\r\n[gprs]\r\ndni=4\r\n");
    SavePortList(pf.ini(), {"COM1=/opt/a.drv", "bez znaku", "COM2=/opt/b.drv", "com1=/opt/c.drv", "=x"});
    const IniFile ini(pf.ini());
    EXPECT_EQ(ini.readSectionKeys("porty"), (std::vector<std::string>{"COM1", "COM2"}));
    EXPECT_EQ(ini.readString("porty", "COM1", ""), "/opt/a.drv");
    EXPECT_EQ(ini.readString("gprs", "dni", ""), "4");
    EXPECT_EQ(ReadPortLines(pf.ini()).front(), "COM1=/opt/a.drv");
}

TEST(SavePortListTest, AnUnchangedListLeavesTheFileAloneAndAStrayLineGoes) {
    ProgramFolder pf;
    pf.writeIni("[gprs]\r\ndni=4\r\n[porty]\r\nCOM1=/opt/a.drv\r\nCOM2=/opt/b.drv\r\n");
    struct stat before {};
    ASSERT_EQ(::stat(pf.ini().c_str(), &before), 0);
    SavePortList(pf.ini(), {"COM1=/opt/a.drv", "COM2=/opt/b.drv"});
    struct stat after {};
    ASSERT_EQ(::stat(pf.ini().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino); // every write replaces the file by a new one

    SavePortList(pf.ini(), {"COM2=/opt/b.drv", "COM1=/opt/a.drv"});
    EXPECT_EQ(ReadPortLines(pf.ini()), (TextList{"COM2=/opt/b.drv", "COM1=/opt/a.drv"}));

    pf.writeIni("[porty]\r\nCOM1=/opt/a.drv\r\nbez znaku\r\n", false);
    SavePortList(pf.ini(), {"COM1=/opt/a.drv"});
    EXPECT_EQ(ReadPortLines(pf.ini()), TextList{"COM1=/opt/a.drv"});

    SavePortList(pf.ini(), {});
    EXPECT_TRUE(ReadPortLines(pf.ini()).empty());
    EXPECT_FALSE(IniFile(pf.ini()).sectionExists("porty"));
}

// ---- the port table and the modem grid of the main window ----

class ModemGridTest : public ::testing::Test {
  protected:
    void SetUp() override { ensureCoreApp(); }
    std::unique_ptr<RingwardenCore> start(const std::string& sections) {
        pf.writeIni("[database]\r\ninit=x\r\n" + sections);
        auto core = std::make_unique<RingwardenCore>(pf.root(), clock, op);
        EXPECT_TRUE(core->startUp());
        return core;
    }
    ProgramFolder pf;
    FakeClock clock{Now};
    FakeOperator op;
};

TEST_F(ModemGridTest, NoPortsGiveOneEmptyColumnAndNoModem) {
    auto core = start("");
    EXPECT_TRUE(core->ports().empty());
    EXPECT_EQ(core->modemLetters(), TextList{""});
    EXPECT_FALSE(core->AnyModem());
    EXPECT_EQ(op.busyOn, 1);
    EXPECT_EQ(op.busyOff, 1);
}

TEST_F(ModemGridTest, TwoPortsOnlyTheSecondWithAModem) {
    PtyModem silent(PtyModem::Mode::Silent);
    PtyModem modem(PtyModem::Mode::Answers);
    auto core =
        start("[porty]\r\nCOM1=/opt/a.drv\r\nCOM2=/opt/b.drv\r\n[urzadzenia]\r\nCOM1=" + silent.device() +
              "\r\nCOM2=" + modem.device() + "\r\n");
    EXPECT_EQ(core->modemLetters(), (TextList{"W", "M"}));
    EXPECT_TRUE(core->AnyModem());
    EXPECT_EQ(core->ports()[1].LogFile, pf.data() + "/COM2_2024_05_06_07_08_09.txt");
    EXPECT_EQ(core->portLines(), (TextList{"COM1=/opt/a.drv", "COM2=/opt/b.drv"}));

    // Saved lists take effect at the next start only.
    core->SavePortList({"COM7=/opt/z.drv"});
    core->RefreshModemGrid();
    EXPECT_EQ(core->modemLetters(), (TextList{"W", "M"}));
    EXPECT_EQ(core->ports().size(), 2u);
}

TEST_F(ModemGridTest, HeldModemPortShowsZ) {
    PtyModem modem(PtyModem::Mode::Answers);
    auto core = start("[porty]\r\nCOM1=/opt/a.drv\r\n[urzadzenia]\r\nCOM1=" + modem.device() + "\r\n");
    ASSERT_TRUE(core->AnyModem());
    PortHolder reader(modem.device());
    core->RefreshModemGrid();
    EXPECT_EQ(core->modemLetters(), TextList{"Z"});
    EXPECT_FALSE(core->AnyModem());
    EXPECT_FALSE(core->controlStates().btnRozpocznijEnabled);
    EXPECT_TRUE(core->controlStates().pnPolaczeniaVisible);
}
