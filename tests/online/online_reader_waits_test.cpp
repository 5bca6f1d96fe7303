// The reader's waits and refusals that the other tests leave out: the wait for the position frame,
// a driver command answered ERROR, page numbers that are not BCD, the time limit of the repeats.
#include "Clock.h"
#include "DeviceLink.h"
#include "LinkEscaping.h"
#include "OnlineRead.h"
#include "online_ReaderProcess.h"

#include <gtest/gtest.h>

namespace {
namespace online_reader_waits_test {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

class OnlineReaderWaitsTest : public ReaderProcessTest {};

// The device speaks first; a device that sends no position frame is given 30 s from CONNECT.
TEST_F(OnlineReaderWaitsTest, NoPositionFrameWithinThirtySeconds) {
    DialModem::Device device;
    device.options.sendFrame = false;
    modem.play(device);
    const pid_t pid = start();
    ASSERT_TRUE(modem.waitFor("ATD5551234"));
    const auto connected = SteadyClock::now();
    ASSERT_TRUE(modem.waitFor("+++", 60s));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - connected);
    EXPECT_EQ(wait(pid), 1);
    EXPECT_EQ(logText(), "7=WX1234\t-14\r\n");
    EXPECT_GE(waited, 29500ms);
    EXPECT_LT(waited, 40s);
    EXPECT_EQ(modem.count("AD:"), 0);
    EXPECT_TRUE(modem.saw("ATH"));
    EXPECT_TRUE(archives().empty());
}

// Each command of the driver file must be answered OK; an ERROR ends the read before the dial.
TEST_F(OnlineReaderWaitsTest, ADriverCommandAnsweredErrorEndsTheReadBeforeTheDial) {
    modem.answerCommand("ATE0", "ERROR");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(logText(), "7=WX1234\t-7\r\n");
    EXPECT_TRUE(modem.saw("ATZ"));
    EXPECT_EQ(modem.count("ATD"), 0);
    EXPECT_TRUE(portFree());
}

// A page number or an end-marker number that is not BCD: the device's data are not to be trusted,
// nothing is stored and nothing deleted.
TEST_F(OnlineReaderWaitsTest, PageNumbersThatAreNotBcdFailTheRead) {
    const std::string goodMarker = EscapeText(std::string("\xDC\xBA\x00\x02", 4));
    std::string badHeader = PageBlock(1, true);
    badHeader[3] = '\x0A'; // page "000A"
    const struct {
        const char* name;
        std::string download;
    } cases[] = {
        {"end marker", EscapeText(PageBlock(0, true)) + EscapeText(PageBlock(1, true)) +
                           EscapeText(PageBlock(2, true)) + EscapeText(std::string("\xDC\xBA\x00\x1F", 4)) +
                           EscapeText(std::string("\xDC\xBA\x00\x1F", 4))},
        {"page header", EscapeText(PageBlock(0, true)) + EscapeText(badHeader) +
                            EscapeText(PageBlock(2, true)) + goodMarker + goodMarker},
    };
    int counter = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialModem::Device device;
        device.download = c.download;
        modem.play(device);
        WriteFileAtomically(log, "");
        const std::string key = std::to_string(++counter);
        EXPECT_EQ(run("5551234", key), 1);
        EXPECT_EQ(logText(), key + "=WX1234\t-16\r\n");
        EXPECT_TRUE(archives().empty());
        EXPECT_EQ(modem.count("DC:"), 0);
    }
}

// All repeats of a download together have a time limit (2 minutes; shortened here through the
// read's settings): a device that never answers a repeat fails the read.
TEST_F(OnlineReaderWaitsTest, RepeatsThatTakeTooLongFailTheRead) {
    DialModem::Device device;
    device.options.pages = 4;
    device.options.badPages = {2};
    device.options.answerRepeats = false;
    modem.play(device);
    serialports::PortDevices devices;
    devices.set("COM1", modem.device());
    ReadRequest request{"WX1234", "5551234", driver.string(), log.string(), "COM1", "7", true};
    ReadSettings settings;
    settings.timing.repeatLimit = 3s;
    std::atomic<bool> stop{false};
    Trace trace;
    SystemClock clock;
    std::optional<ResultCode> reported;
    std::filesystem::create_directories(vehicle);
    EXPECT_EQ(RunRead(request, devices, stop, trace, clock, settings, [&](ResultCode c) { reported = c; }),
              ResultCode::RepeatTimeout);
    EXPECT_EQ(reported, ResultCode::RepeatTimeout);
    EXPECT_TRUE(modem.saw("AC:0002"));
    EXPECT_EQ(modem.count("DC:"), 0);
    EXPECT_TRUE(archives().empty());
    EXPECT_TRUE(portFree());
}

// A device that answers the download request with bytes that are no pages (or stops bringing new
// pages and sends on) would hold the port for the read's whole time limit: a minute (shortened here)
// without a new page ends the read with its code, nothing stored, nothing deleted, and the hang-up
// reads and drops what still floods in.
TEST_F(OnlineReaderWaitsTest, AFloodWithoutNewPagesEndsTheRead) {
    const std::string marker = EscapeText(std::string("\xDC\xBA\x00\x03", 4));
    const struct {
        const char* name;
        std::string download; // before the flood
    } cases[] = {
        {"no page at all", ""},
        {"two pages, then no more", EscapeText(PageBlock(0, true)) + EscapeText(PageBlock(1, true))},
        {"an end marker alone", marker},
    };
    int counter = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialModem::Device device;
        device.download = c.download.empty() ? std::string("x") : c.download;
        device.flood = true;
        modem.play(device);
        serialports::PortDevices devices;
        devices.set("COM1", modem.device());
        const std::string key = std::to_string(++counter);
        ReadRequest request{"WX1234", "5551234", driver.string(), log.string(), "COM1", key, true};
        ReadSettings settings;
        settings.timing.progressLimit = 1s;
        std::atomic<bool> stop{false};
        Trace trace;
        ASSERT_TRUE(trace.open((folder.path() / ("trace" + key)).string()));
        SystemClock clock;
        std::filesystem::create_directories(vehicle);
        const auto started = SteadyClock::now();
        EXPECT_EQ(RunRead(request, devices, stop, trace, clock, settings, {}), ResultCode::NoPageProgress);
        const auto took = SteadyClock::now() - started;
        EXPECT_GE(took, 1s);
        EXPECT_LT(took, 30s);
        EXPECT_TRUE(archives().empty());
        EXPECT_EQ(modem.count("DC:"), 0);
        EXPECT_GE(modem.count("+++"), counter);
        EXPECT_TRUE(portFree());
        const std::string told = ReadWholeFile(folder.path() / ("trace" + key));
        EXPECT_NE(told.find("no new page for 1 s"), std::string::npos) << told.substr(told.size() - 2000);
        EXPECT_NE(told.find("of the device while hanging up"), std::string::npos);
    }
    EXPECT_EQ(readercodes::ResultCodeOf(-22), ResultCode::NoPageProgress);
}

} // namespace online_reader_waits_test
} // namespace
