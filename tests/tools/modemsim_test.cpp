// modemsim as a real process on real pseudo-terminals, as the reader `online` meets it.
#include "DeviceLink.h"
#include "LinkEscaping.h"
#include "tools_ModemSim.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

namespace {
namespace modemsim_test {

const std::string deviceNumber("\x00\x12\xA4\xFF\x00\x00\x3B\x01", 8);
const std::string downloadRequest = "\xAD" + EscapeText(deviceNumber);
const std::string noCarrier = "\r\nNO CARRIER\r\n";

// The download a device of `pages` pages sends: its blocks, bad ones with a wrong checksum, and the
// end marker twice.
std::string download(int pages, std::set<int> bad) {
    std::string out;
    for (int p = 0; p < pages; ++p)
        out += EscapeText(PageBlock(p, !bad.count(p)));
    const std::string marker = EscapeText(std::string("\xDC\xBA\x00", 3) + static_cast<char>(pages - 1));
    return out + marker + marker;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The position frame as the server takes it: 128 bytes, then one at a time up to the '$' (data bytes
// may be '$' too), unescaped.
std::string frame(PtyLine& line) {
    std::string raw = line.take(128);
    while (raw.size() >= 128 && raw.size() < 140 && raw.back() != '$')
        raw += line.take(1);
    return UnescapeText(raw);
}

// Starts modemsim and opens its first port.
struct Started {
    explicit Started(const std::vector<std::string>& args)
        : sim(args), device(sim.nextLine()), line(device) {}
    ModemSimProcess sim;
    std::string device;
    PtyLine line;

    // Dials a device number and takes CONNECT and the unescaped position frame.
    std::string connect(const std::string& dial) {
        line.send(dial + "\r");
        if (line.until("\r\nCONNECT 9600\r\n").empty()) return {};
        return frame(line);
    }
};

TEST(ModemSimCalls, AnswersEachCommandAsItsNumberIsSetUp) {
    Started s({"--number", "600100201=busy", "--number", "600100202=no-carrier", "--number",
               "600100203=no-answer", "--number", "600100204=no-dialtone", "--number", "600100205=error",
               "--connect-delay", "50"});
    ASSERT_TRUE(s.line.isOpen()) << s.device;
    const struct {
        const char* command;
        const char* answer;
        const char* report; // the call's line on stdout, empty when none
    } cases[] = {
        {"AT", "OK", ""},
        {"ATZ", "OK", ""},
        {"AT+CREG?", "OK", ""},
        {"ATD600100201", "BUSY", "modem=0 number=600100201 outcome=BUSY"},
        {"ATDT600100202", "NO CARRIER", "modem=0 number=600100202 outcome=NO CARRIER"},
        {"ATDP600100203;", "NO ANSWER", "modem=0 number=600100203 outcome=NO ANSWER"},
        {"ATD 600-100-204", "NO DIALTONE", "modem=0 number=600100204 outcome=NO DIALTONE"},
        {"atd600100205", "ERROR", "modem=0 number=600100205 outcome=ERROR"},
        {"ATH", "OK", ""},
        {"ATH0", "OK", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        s.line.send(std::string(c.command) + "\r\n");
        // No echo: the answer is the first thing on the line.
        EXPECT_EQ(s.line.until("\r\n" + std::string(c.answer) + "\r\n"),
                  "\r\n" + std::string(c.answer) + "\r\n");
        if (*c.report) {
            EXPECT_EQ(s.sim.nextLine(), c.report);
        }
    }
}

TEST(ModemSimCalls, DeviceCallCarriesTheWholeSession) {
    Started s({"--number", "600100200=device,pages=3,bad-page=1,registration=WX1234"});
    const std::string frame = s.connect("ATDT600100200");
    ASSERT_EQ(frame.size(), 128u);
    EXPECT_EQ(frame.substr(31, 6), "WX1234");
    EXPECT_EQ(frame.substr(23, 8), deviceNumber);

    s.line.send(downloadRequest);
    const std::string expected = download(3, {1});
    EXPECT_EQ(s.line.take(expected.size()), expected);
    s.line.send(std::string("\xAC\x00\x01", 3));
    EXPECT_EQ(s.line.take(EscapeText(PageBlock(1, true)).size()), EscapeText(PageBlock(1, true)));
    // The device confirms the delete and hangs up: the carrier drops.
    s.line.send(std::string("\xDC\xBA\x00\x02", 4));
    EXPECT_EQ(s.line.until(noCarrier), "KKKKKK" + noCarrier);
    const std::string report = s.sim.nextLine();
    EXPECT_TRUE(contains(report, "modem=0 number=600100200 outcome=CONNECT registration=WX1234 "
                                 "commands=AD:0012A4FF00003B01,AC:0001,DC:0002 end=device"))
        << report;

    // Back in command mode, ready for the next call.
    s.line.send("AT\r");
    EXPECT_EQ(s.line.until("\r\nOK\r\n"), "\r\nOK\r\n");
}

TEST(ModemSimCalls, CarrierDropsWhereTheDeviceOrTheLineEnds) {
    const std::string whole = download(4, {});
    const struct {
        const char* setting;
        std::string before; // what arrives after the download request, before NO CARRIER
        const char* end;
    } cases[] = {
        {"device,pages=4,close-after-markers", whole, "end=device"},
        {"device,pages=4,drop-after=300", whole.substr(0, 300), "end=carrier-lost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        Started s({"--number", std::string("600100300=") + c.setting});
        ASSERT_EQ(s.connect("ATD600100300").size(), 128u);
        s.line.send(downloadRequest);
        EXPECT_EQ(s.line.until(noCarrier), c.before + noCarrier);
        const std::string report = s.sim.nextLine();
        EXPECT_TRUE(contains(report, c.end)) << report;
        s.line.send("AT\r");
        EXPECT_EQ(s.line.until("\r\nOK\r\n"), "\r\nOK\r\n");
    }
}

TEST(ModemSimCalls, EscapeAloneAfterSilenceReturnsToCommandModeWithTheCallUp) {
    Started s({});
    ASSERT_EQ(s.connect("ATD600100400").size(), 128u);
    // "+++" with other bytes is data: the device answers the download request behind it.
    s.line.send("+++" + downloadRequest);
    const std::string answered = s.line.until(std::string("\xDC\xBA\x00\x02\xDC\xBA\x00\x02", 8));
    EXPECT_EQ(answered, download(3, {}));

    // The guard time is the modem's rule itself: the escape counts only after this silence.
    std::this_thread::sleep_for(600ms);
    s.line.send("+++");
    EXPECT_EQ(s.line.until("\r\nOK\r\n"), "\r\nOK\r\n");
    s.line.send("AT\r");
    EXPECT_EQ(s.line.until("\r\nOK\r\n"), "\r\nOK\r\n");
    // ATO goes back to the device, which still answers.
    s.line.send("ATO\r");
    EXPECT_EQ(s.line.until("\r\nCONNECT 9600\r\n"), "\r\nCONNECT 9600\r\n");
    s.line.send(std::string("\xAC\x00\x02", 3));
    EXPECT_EQ(s.line.take(EscapeText(PageBlock(2, true)).size()), EscapeText(PageBlock(2, true)));
    std::this_thread::sleep_for(600ms);
    s.line.send("+++");
    EXPECT_EQ(s.line.until("\r\nOK\r\n"), "\r\nOK\r\n");
    s.line.send("ATH\r");
    EXPECT_EQ(s.line.until("\r\nOK\r\n"), "\r\nOK\r\n");
    const std::string report = s.sim.nextLine();
    EXPECT_TRUE(contains(report, "commands=AD:0012A4FF00003B01,AC:0002 end=ATH")) << report;
}

TEST(ModemSimCalls, ClosingThePortEndsTheCallAndTheNextReaderGetsAFreshModem) {
    Started s({"--delay", "0"});
    ASSERT_EQ(s.connect("ATD600100500").size(), 128u);
    s.line.close();
    const std::string report = s.sim.nextLine();
    EXPECT_TRUE(contains(report, "number=600100500 outcome=CONNECT") && contains(report, "end=reader-closed"))
        << report;

    PtyLine again(s.device);
    again.send("AT\r");
    EXPECT_EQ(again.until("\r\nOK\r\n"), "\r\nOK\r\n");
    again.send("ATD600100501\r");
    EXPECT_EQ(again.until("\r\nCONNECT 9600\r\n"), "\r\nCONNECT 9600\r\n");
    EXPECT_EQ(frame(again).size(), 128u);
}

TEST(ModemSimCalls, SeveralModemsInOneProcessEachWithItsLink) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("modemsim_links_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string link0 = (folder / "ttyM0").string(), link1 = (folder / "ttyM1").string();
    {
        ModemSimProcess sim({"--modems", "2", "--link", link0, "--link", link1, "--number", "1=busy"});
        const std::string first = sim.nextLine(), second = sim.nextLine();
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty());
        EXPECT_NE(first, second);
        EXPECT_EQ(std::filesystem::read_symlink(link0), first);
        EXPECT_EQ(std::filesystem::read_symlink(link1), second);

        // A call up on one modem leaves the other free to answer.
        PtyLine a(link0), b(link1);
        a.send("ATD2\r");
        EXPECT_FALSE(a.until("\r\nCONNECT 9600\r\n").empty());
        b.send("AT\r");
        EXPECT_EQ(b.until("\r\nOK\r\n"), "\r\nOK\r\n");
        b.send("ATD1\r");
        EXPECT_EQ(b.until("\r\nBUSY\r\n"), "\r\nBUSY\r\n");
        EXPECT_EQ(sim.nextLine(), "modem=1 number=1 outcome=BUSY");
        EXPECT_EQ(sim.stop(), 0);
        EXPECT_TRUE(contains(sim.nextLine(), "modem=0 number=2 outcome=CONNECT")); // ended by the stop
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link0)));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link1)));
    std::filesystem::remove_all(folder);
}

// "*" stands for every number not named; a named number keeps its own answer.
TEST(ModemSimCalls, StarAnswersEveryNumberNotNamed) {
    Started s({"--number", "*=busy", "--number", "600100200=device,registration=WX1"});
    s.line.send("ATD700\r");
    EXPECT_EQ(s.line.until("\r\nBUSY\r\n"), "\r\nBUSY\r\n");
    EXPECT_EQ(s.sim.nextLine(), "modem=0 number=700 outcome=BUSY");
    const std::string frame = s.connect("ATD600100200");
    ASSERT_EQ(frame.size(), 128u);
    EXPECT_EQ(frame.substr(31, 3), "WX1");
}

TEST(ModemSimCalls, WrongNumberSettingsStopTheStart) {
    for (const char* setting : {"1=ringing", "1=busy,pages=3", "1=device,bogus", "1=device,pages=x",
                                "1=device,drop-after=-5", "=busy", "1=device,port=4500"}) {
        SCOPED_TRACE(setting);
        ModemSimProcess sim({"--number", setting});
        EXPECT_EQ(sim.waitExit(), 2);
    }
}

// The device's side of the link takes commands in any pieces, an escape split from its code too.
TEST(DeviceLinkPieces, CommandsSplitAnywhereAreAnsweredAsWhole) {
    DeviceOptions options;
    options.deviceNumber = std::string("\x03\x10\x1B\x00\x00\x00\x00\x01", 8);
    options.badPages = {1};
    const std::string commands = "\xAD" + EscapeText(options.deviceNumber) + "\xAC" +
                                 EscapeText(std::string("\x00\x01", 2)) + "\xDC" +
                                 EscapeText(std::string("\xBA\x00\x02", 3));
    DeviceLink whole(options, "W1");
    const DeviceAnswer all = whole.Receive(commands);
    EXPECT_TRUE(all.hangUp);
    DeviceLink pieces(options, "W1");
    std::string answered;
    bool hungUp = false;
    for (char c : commands) {
        const DeviceAnswer a = pieces.Receive(std::string_view(&c, 1));
        answered += a.bytes;
        hungUp = hungUp || a.hangUp;
    }
    EXPECT_EQ(answered, all.bytes);
    EXPECT_TRUE(hungUp);
    EXPECT_EQ(pieces.Commands(), (std::vector<std::string>{"AD:03101B0000000001", "AC:0001", "DC:0002"}));
    EXPECT_TRUE(pieces.Receive(std::string("\xAC\x00\x01", 3)).bytes.empty()); // nothing after hanging up
}

} // namespace modemsim_test
} // namespace
