#include "TestPaths.h"
#include "DeviceLink.h"
#include "FileIo.h"
#include "ScratchFolder.h"
#include "SerialPorts.h"
#include "online_DialModem.h"
#include "online_ReaderProcess.h"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <zip.h>

#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

extern char** environ; // posix_spawn passes it on

namespace {
namespace online_modem_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OnlineModemTest : public ReaderProcessTest {};

std::string entryOf(const fs::path& archive) {
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip) return {};
    std::string content;
    zip_stat_t stat;
    if (zip_get_num_entries(zip, 0) == 1 && zip_stat(zip, "SOURCE", 0, &stat) == 0) {
        content.resize(stat.size);
        zip_file_t* file = zip_fopen(zip, "SOURCE", 0);
        if (!file || zip_fread(file, content.data(), stat.size) != static_cast<zip_int64_t>(stat.size))
            content.clear();
        if (file) zip_fclose(file);
    }
    zip_discard(zip);
    return content;
}

TEST_F(OnlineModemTest, ReadStoresThePagesAndDeletesThem) {
    DialModem::Device device;
    device.options.pages = 5;
    device.options.badPages = {2}; // sent bad once, good when repeated
    modem.play(device);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(logText(), "7=WX1234\t1\r\n");
    const auto found = archives();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].filename().string().rfind("WX1234", 0), 0u);
    std::string expected;
    for (int p = 0; p < 5; ++p)
        expected += PageData(p, false);
    expected.resize(262144, '\xFF');
    EXPECT_EQ(entryOf(found[0]), expected);
    const auto log = modem.log();
    const std::vector<std::string> start(log.begin(), log.begin() + std::min<std::size_t>(3, log.size()));
    EXPECT_EQ(start, (std::vector<std::string>{"ATZ", "ATE0", "ATD5551234"}));
    EXPECT_TRUE(modem.saw("AD:0012A4FF00003B01"));
    EXPECT_EQ(modem.count("AC:"), 1);
    EXPECT_TRUE(modem.saw("AC:0002"));
    EXPECT_TRUE(modem.saw("DC:0004"));
    EXPECT_TRUE(modem.saw("ATH"));
    EXPECT_TRUE(portFree());
    EXPECT_NE(trace().find("> ATD5551234"), std::string::npos);
    EXPECT_NE(trace().find("< CONNECT 9600"), std::string::npos);
}

TEST_F(OnlineModemTest, EchoesOfAModemArePassedOver) {
    DialModem::Device device;
    device.options.pages = 3;
    device.echo = true;
    modem.play(device);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(logText(), "7=WX1234\t1\r\n");
    EXPECT_EQ(archives().size(), 1u);
    EXPECT_TRUE(modem.saw("DC:0002"));
}

// Failures before or during the read, each with its code; the port is free afterwards.
struct FailureCase {
    const char* name;
    std::function<void(OnlineModemTest&)> arrange;
    std::string telephone, counter;
    int code;
    bool dials; // whether the modem was told to dial
};
// Its name, which also names the ctest entry: the bytes of the structure would differ from build to build.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class OnlineFailureTest : public OnlineModemTest, public ::testing::WithParamInterface<FailureCase> {
  public:
    void writeDriver(const std::string& text) { WriteFileAtomically(driver, text); }
    void mapCom1(const std::string& device) {
        WriteFileAtomically(folder.path() / "Ringwarden.ini", "[urzadzenia]\r\nCOM1=" + device + "\r\n");
    }
};

TEST_P(OnlineFailureTest, ReadEndsWithItsCode) {
    const FailureCase& c = GetParam();
    c.arrange(*this);
    EXPECT_EQ(run(c.telephone, c.counter), 1);
    EXPECT_EQ(logText(), c.counter + "=WX1234\t" + std::to_string(c.code) + "\r\n");
    EXPECT_EQ(modem.count("ATD") > 0, c.dials);
    EXPECT_TRUE(archives().empty());
    EXPECT_EQ(modem.count("DC:"), 0);
    EXPECT_TRUE(portFree());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, OnlineFailureTest,
    ::testing::Values(FailureCase{"CounterNotANumber", [](OnlineModemTest&) {}, "5551234", "x7", -1, false},
                      FailureCase{"DriverLineNotAllowed",
                                  [](OnlineModemTest& t) {
                                      static_cast<OnlineFailureTest&>(t).writeDriver("ATZ\nbaud=9600\n");
                                  },
                                  "5551234", "7", -3, false},
                      FailureCase{
                          "NoVehicleFolder",
                          [](OnlineModemTest& t) { WriteFileAtomically(t.vehicle, "a file in the way"); },
                          "5551234", "7", -19, false},
                      FailureCase{"PortDeviceMissing",
                                  [](OnlineModemTest& t) {
                                      static_cast<OnlineFailureTest&>(t).mapCom1("/dev/no-such-port");
                                  },
                                  "5551234", "7", -4, false},
                      FailureCase{"NoConnectInTime",
                                  [](OnlineModemTest& t) {
                                      static_cast<OnlineFailureTest&>(t).writeDriver("connect_timeout=1\n");
                                      t.modem.answerNumber("300", "");
                                  },
                                  "300", "7", -13, true},
                      FailureCase{"FrameOfWrongLength",
                                  [](OnlineModemTest& t) {
                                      DialModem::Device device;
                                      device.options.wrongLength = true;
                                      t.modem.play(device);
                                  },
                                  "5551234", "7", -14, true},
                      FailureCase{"TimeLimit",
                                  [](OnlineModemTest& t) {
                                      t.extraEnvironment.push_back("ONLINE_TIME_LIMIT_SECONDS=3");
                                      DialModem::Device device;
                                      device.options.pages = 60;
                                      device.chunk = 512;
                                      device.chunkPause = 150ms; // about 5 s of download
                                      t.modem.play(device);
                                  },
                                  "5551234", "7", -20, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct DialCase {
    const char* name;
    const char* word;
    int code;
};
void PrintTo(const DialCase& c, std::ostream* os) {
    *os << c.name;
}

class OnlineDialTest : public OnlineModemTest, public ::testing::WithParamInterface<DialCase> {};

TEST_P(OnlineDialTest, AnswerEndsTheReadWithItsCode) {
    modem.answerNumber("200", GetParam().word);
    EXPECT_EQ(run("200"), 1);
    EXPECT_EQ(logText(), "7=WX1234\t" + std::to_string(GetParam().code) + "\r\n");
    EXPECT_EQ(modem.count("AD:"), 0);
    EXPECT_TRUE(modem.saw("ATH"));
    EXPECT_FALSE(modem.saw("+++")); // never in data mode
    EXPECT_TRUE(archives().empty());
    EXPECT_TRUE(portFree());
}

INSTANTIATE_TEST_SUITE_P(Answers, OnlineDialTest,
                         ::testing::Values(DialCase{"Busy", "BUSY", -8},
                                           DialCase{"NoCarrier", "NO CARRIER", -9},
                                           DialCase{"NoAnswer", "NO ANSWER", -10},
                                           DialCase{"NoDialtone", "NO DIALTONE", -11},
                                           DialCase{"Error", "ERROR", -12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnlineModemTest, CarrierLostInTheMiddleOfTheDownloadStoresNothing) {
    DialModem::Device device;
    device.options.pages = 5;
    device.carrierLostAfter = 700; // within page 2
    modem.play(device);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(logText(), "7=WX1234\t-15\r\n");
    EXPECT_TRUE(archives().empty());
    EXPECT_EQ(modem.count("DC:"), 0);
    EXPECT_FALSE(modem.saw("+++")); // the modem is in command mode already
    EXPECT_TRUE(modem.saw("ATH"));
    EXPECT_TRUE(portFree());
}

TEST_F(OnlineModemTest, APageThatStaysBadStoresNothingAndDeletesNothing) {
    DialModem::Device device;
    device.options.pages = 5;
    device.options.badPages = {3};
    device.options.badRepeats = 100;
    modem.play(device);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(logText(), "7=WX1234\t-17\r\n");
    EXPECT_TRUE(archives().empty());
    EXPECT_EQ(modem.count("AC:0003"), 2); // asked for twice in a row, never a third time
    EXPECT_EQ(modem.count("DC:"), 0);
    EXPECT_TRUE(modem.saw("+++"));
    EXPECT_TRUE(modem.saw("ATH"));
    EXPECT_TRUE(portFree());
}

TEST_F(OnlineModemTest, SigtermInTheMiddleWritesCodeZeroAndReleasesThePort) {
    DialModem::Device device;
    device.options.pages = 60;
    device.chunk = 512;
    device.chunkPause = 100ms; // about 3 s of download
    modem.play(device);
    const pid_t pid = start();
    ASSERT_TRUE(modem.waitFor("AD:"));
    EXPECT_FALSE(portFree()); // Ringwarden's probe shows "Z" meanwhile
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait(pid), 1);
    EXPECT_EQ(logText(), "7=WX1234\t0\r\n");
    EXPECT_TRUE(archives().empty());
    EXPECT_EQ(modem.count("DC:"), 0);
    EXPECT_TRUE(modem.saw("ATH"));
    EXPECT_TRUE(portFree());
}

TEST_F(OnlineModemTest, SigtermWhileDiallingStopsTheDial) {
    modem.answerNumber("300", ""); // rings and rings
    const pid_t pid = start("300");
    ASSERT_TRUE(modem.waitFor("ATD300"));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait(pid), 1);
    EXPECT_EQ(logText(), "7=WX1234\t0\r\n");
    EXPECT_TRUE(modem.saw("ATH"));
    EXPECT_TRUE(portFree());
}

TEST_F(OnlineModemTest, PortHeldByAnotherProgramIsBusy) {

    {
        const int fd = ::open(modem.device().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(run(), 1);
        ::close(fd);
    }
    EXPECT_EQ(logText(), "7=WX1234\t-5\r\n");
    EXPECT_TRUE(modem.log().empty()); // not a byte reached the modem
    EXPECT_TRUE(portFree());
}

TEST_F(OnlineModemTest, MissingDriverFileHasItsCode) {
    fs::remove(driver);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(logText(), "7=WX1234\t-2\r\n");
    EXPECT_TRUE(modem.log().empty());
}

} // namespace online_modem_test
} // namespace
