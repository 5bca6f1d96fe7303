#include "Clock.h"
#include "FileSizeLimit.h"
#include "Ports.h"
#include "RingwardenCore.h"
#include "supervisor_FakeOperator.h"
#include "supervisor_Fixture.h"
#include "supervisor_PtyModem.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <ostream>

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {
namespace ports_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const DateTime Now = DateTime::fromParts(2024, 5, 6, 7, 8, 9);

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

struct ProbeCase {
    const char* name;
    PtyModem::Mode mode;
    std::chrono::milliseconds delay;
    std::string staleBytes; // already in the line before the probe
    const char* letter;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

class ProbeTableTest : public ::testing::TestWithParam<ProbeCase> {
  protected:
    void SetUp() override { ensureCoreApp(); }
};

TEST_P(ProbeTableTest, LetterOfTheLine) {
    const ProbeCase& c = GetParam();
    PtyModem modem(c.mode, c.delay);
    PortDevices devices;
    devices.set("COM1", modem.device());
    if (!c.staleBytes.empty()) modem.send(c.staleBytes);
    EXPECT_TRUE(IsPortFree(devices, "COM1"));
    EXPECT_EQ(ProbePort(devices, "COM1"), c.letter);
    EXPECT_EQ(modem.commandsSeen(), 1); // one "AT" CR per probe
}

// The slow modem answers long after the 300 ms: on a loaded machine a probe that starts late must
// still not meet its answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeTableTest,
    ::testing::Values(ProbeCase{"Answering", PtyModem::Mode::Answers, 30ms, "", "M"},
                      ProbeCase{"Silent", PtyModem::Mode::Silent, 30ms, "", "W"},
                      ProbeCase{"AnswerAfterMoreThan300ms", PtyModem::Mode::Answers, 3000ms, "", "W"},
                      ProbeCase{"SilentWithALateOk", PtyModem::Mode::Silent, 30ms, "\r\nOK\r\n", "W"},
                      ProbeCase{"SilentWithARing", PtyModem::Mode::Silent, 30ms, "\r\nRING\r\n", "W"}),
    [](const auto& info) { return std::string(info.param.name); });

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

TEST_F(ProbeTest, AHeldLineKeepsItsSettings) {
    PtyModem modem(PtyModem::Mode::Answers);
    devices.set("COM1", modem.device());
    PortHolder reader(modem.device());
    ASSERT_TRUE(reader.holds());
    // The reader's own line: 9600 baud, a stop bit more than the probe's, for its use alone.
    termios line{};
    ASSERT_EQ(::tcgetattr(reader.fd(), &line), 0);
    ::cfsetspeed(&line, B9600);
    line.c_cflag |= CSTOPB;
    ASSERT_EQ(::tcsetattr(reader.fd(), TCSANOW, &line), 0);
    ASSERT_EQ(::ioctl(reader.fd(), TIOCEXCL), 0);

    EXPECT_EQ(ProbePort(devices, "COM1"), "Z");
    termios after{};
    ASSERT_EQ(::tcgetattr(reader.fd(), &after), 0);
    EXPECT_EQ(::cfgetospeed(&after), speed_t(B9600));
    EXPECT_TRUE(after.c_cflag & CSTOPB);
    int exclusive = 0;
    ASSERT_EQ(::ioctl(reader.fd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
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

TEST(SavePortListTest, ASaveThatFailsLeavesTheOldListWhole) {
    // The file-size limit lets a file without ports be written but not the long new list: a save in
    // two replacements (erase the section, then write it) would stop between them with no ports.
    ProgramFolder pf;
    pf.writeIni("[porty]\r\nCOM9=/old.drv\r\n[gprs]\r\ndni=4\r\n");
    const std::string before = ReadWholeFile(pf.ini());
    TextList many;
    for (int n = 1; n <= 40; ++n)
        many.push_back("COM" + std::to_string(n) + "=/opt/modemy/sterownik.drv");
    {
        const FileSizeLimit limit(before.size() + 64);
        ASSERT_TRUE(limit.set());
        EXPECT_THROW(SavePortList(pf.ini(), many), std::runtime_error);
    }
    EXPECT_EQ(ReadWholeFile(pf.ini()), before);

    SavePortList(pf.ini(), many);
    EXPECT_EQ(ReadPortLines(pf.ini()), many);
    EXPECT_EQ(IniFile(pf.ini()).readString("gprs", "dni", ""), "4");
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

// Entries that name one modem, through one name, [urzadzenia] or a symbolic link, are probed once,
// at start-up, on "Odśwież" and at every tick, and all show its letter. Probed side by side, each
// probe would find the port taken by the other.
TEST_F(ModemGridTest, EntriesOfOneModemAreProbedOnceAndShowItsLetter) {
    PtyModem modem(PtyModem::Mode::Answers);
    PtyModem other(PtyModem::Mode::Answers);
    const std::string link = pf.path("ttyModem");
    std::filesystem::create_symlink(modem.device(), link);
    auto core =
        start("[porty]\r\nCOM1=/opt/a.drv\r\nCOM2=/opt/b.drv\r\nCOM1=/opt/c.drv\r\nCOM3=/opt/d.drv\r\n"
              "COM4=/opt/e.drv\r\n[urzadzenia]\r\nCOM1=" +
              modem.device() + "\r\nCOM2=" + link + "\r\nCOM3=" + other.device() +
              "\r\nCOM4=" + modem.device() + "\r\n");
    const TextList allM{"M", "M", "M", "M", "M"};
    EXPECT_EQ(core->modemLetters(), allM);
    EXPECT_EQ(modem.commandsSeen(), 1);
    EXPECT_EQ(other.commandsSeen(), 1);
    core->RefreshModemGrid();
    EXPECT_EQ(modem.commandsSeen(), 2);
    for (int tick = 1; tick <= 3; ++tick) {
        core->PollTick();
        EXPECT_EQ(core->modemLetters(), allM) << "tick " << tick;
        EXPECT_EQ(modem.commandsSeen(), 2 + tick);
        EXPECT_EQ(other.commandsSeen(), 2 + tick);
    }
    PortHolder reader(modem.device());
    core->PollTick();
    EXPECT_EQ(core->modemLetters(), (TextList{"Z", "Z", "Z", "M", "Z"}));
}

TEST(FirstOnSameDeviceTest, EachEntryPointsToTheFirstOfItsDevice) {
    EXPECT_EQ(FirstOnSameDevice({"/dev/a", "/dev/b", "/dev/a", "", "", "/dev/b"}),
              (std::vector<size_t>{0, 1, 0, 3, 4, 1}));
    EXPECT_TRUE(FirstOnSameDevice({}).empty());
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

} // namespace ports_test
} // namespace
