#include "TestPaths.h"
#include "ModemAnswers.h"
#include "ModemDriver.h"
#include "ResultCodes.h"
#include "ResultLine.h"
#include "ResultLog.h"
#include "ScratchFolder.h"
#include "Unprivileged.h"

#include "FileIo.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {
namespace online_parts_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- the modem-driver file ----

TEST(ModemDriverTest, CommandsAndSettings) {
    const ModemDriver d = ParseModemDriver("# Siemens MC35\r\n"
                                           "ATZ\r\n"
                                           "; no echo\r\n"
                                           "\r\n"
                                           "  ATE0  \r\n"
                                           "ATS0=0\n"
                                           "Speed = 9600\n"
                                           "dial=atdt\n"
                                           "connect_timeout=90");
    EXPECT_EQ(d.initCommands, (std::vector<std::string>{"ATZ", "ATE0", "ATS0=0"}));
    EXPECT_EQ(d.speed, 9600);
    EXPECT_EQ(d.dial, "ATDT");
    EXPECT_EQ(d.connectTimeout, 90s);
}

TEST(ModemDriverTest, EmptyFileDialsWithDefaults) {
    const ModemDriver d = ParseModemDriver("");
    EXPECT_TRUE(d.initCommands.empty());
    EXPECT_EQ(d.speed, 19200);
    EXPECT_EQ(d.dial, "ATD");
    EXPECT_EQ(d.connectTimeout, 60s);
}

TEST(ModemDriverTest, LinesTheFormatRefuses) {
    for (const char* text : {"speed=fast", "speed=0", "speed=-9600", "connect_timeout=", "dial=ATX",
                             "baud=9600", "hello", "ATZ\nOK"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ParseModemDriver(text), DriverInvalid);
    }
}

TEST(ModemDriverTest, AFileThatCannotBeReadIsMissing) {
    ScratchFolder scratch("online_driver");
    EXPECT_THROW(ReadModemDriver((scratch.path() / "none.drv").string()), DriverMissing);
    EXPECT_THROW(ReadModemDriver(scratch.path().string()), DriverMissing); // a folder
    EXPECT_THROW(ReadModemDriver(""), DriverMissing);
    const fs::path locked = scratch.path() / "locked.drv";
    WriteFileAtomically(locked, "ATZ\n");
    fs::permissions(locked, fs::perms::none);
    Unprivileged nobody;
    EXPECT_THROW(ReadModemDriver(locked.string()), DriverMissing);
}

// ---- the modem's answers ----

TEST(ModemAnswersTest, FinalAnswers) {
    const std::pair<const char*, ModemAnswer> cases[] = {
        {"OK", ModemAnswer::Ok},
        {"CONNECT", ModemAnswer::Connect},
        {"CONNECT 9600", ModemAnswer::Connect},
        {"BUSY", ModemAnswer::Busy},
        {"NO CARRIER", ModemAnswer::NoCarrier},
        {"NO ANSWER", ModemAnswer::NoAnswer},
        {"NO DIALTONE", ModemAnswer::NoDialtone},
        {"NO DIAL TONE", ModemAnswer::NoDialtone},
        {"ERROR", ModemAnswer::Error},
        {"ATD123", ModemAnswer::Other}, // an echo
        {"RING", ModemAnswer::Other},
        {"OKAY", ModemAnswer::Other},
        {"BUSYNESS", ModemAnswer::Other},
    };
    for (const auto& [line, answer] : cases)
        EXPECT_EQ(ClassifyAnswer(line), answer) << line;
}

TEST(ModemAnswersTest, EchoAnswerAndTheDeviceBytesAfterConnect) {
    AnswerLines lines;
    lines.feed("ATD123\r\r\nCONN");
    EXPECT_EQ(lines.next(), "ATD123");
    EXPECT_EQ(lines.next(), std::nullopt);
    lines.feed("ECT 9600\r\n\x01\x02\r\n");
    EXPECT_EQ(lines.next(), "CONNECT 9600");
    EXPECT_EQ(lines.takeRest(), "\x01\x02\r\n"); // the device's bytes stay as they came
}

TEST(ModemAnswersTest, AnLfArrivingLaterBelongsToTheLine) {
    AnswerLines lines;
    lines.feed("\r\nCONNECT 9600\r");
    EXPECT_EQ(lines.next(), "CONNECT 9600");
    EXPECT_TRUE(lines.lfPending());
    lines.feed("\n\x0A\x05");
    EXPECT_EQ(lines.takeRest(), "\x0A\x05"); // only the first LF was the modem's
}

// ---- the result line and the exit status ----

TEST(ResultLineTest, AppendsAfterWhatTheFileHolds) {
    ScratchFolder scratch("online_line");
    const fs::path log = scratch.path() / "COM1_2024_05_24_10_00_00.txt";
    WriteFileAtomically(log, "1=ABC\t-8\r\n");
    ASSERT_TRUE(AppendResultLine(log.string(), "2=ABC\t1\r\n"));
    EXPECT_EQ(ReadWholeFile(log), "1=ABC\t-8\r\n2=ABC\t1\r\n");
    EXPECT_FALSE(AppendResultLine((scratch.path() / "no" / "such.txt").string(), "3=ABC\t1\r\n"));
}

// Readers of several ports may share one log file: each line goes in whole.
TEST(ResultLineTest, LinesOfWritersAtOnceNeverInterleave) {
    ScratchFolder scratch("online_line");
    const std::string log = (scratch.path() / "shared.txt").string();
    constexpr int Writers = 6, Lines = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < Writers; ++w)
        writers.emplace_back([&, w] {
            // Long lines, so a line written in pieces would be cut by another's.
            const std::string vehicle(3000, static_cast<char>('A' + w));
            for (int i = 0; i < Lines; ++i)
                AppendResultLine(log, ResultLineText(std::to_string(w), vehicle, ResultCode::Success));
        });
    for (auto& t : writers)
        t.join();
    const std::string text = ReadWholeFile(log);
    std::size_t pos = 0;
    int count = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(pos, end - pos);
        const char letter = line.size() > 2 ? line[2] : '?';
        std::string expected(1, char(letter - 'A' + '0'));
        expected.append("=").append(3000, letter).append("\t1");
        EXPECT_EQ(line, expected);
        pos = end + 2;
        ++count;
    }
    EXPECT_EQ(count, Writers * Lines);
}

TEST(ResultCodesTest, EveryCauseHasItsOwnCodeAndName) {
    std::set<int> codes;
    std::set<std::string> names;
    for (ResultCode c : AllResultCodes) {
        codes.insert(static_cast<int>(c));
        names.insert(ResultCodeName(c));
        if (c != ResultCode::Success && c != ResultCode::Stopped) {
            EXPECT_LT(static_cast<int>(c), 0);
        }
    }
    EXPECT_EQ(codes.size(), std::size(AllResultCodes));
    EXPECT_EQ(names.size(), std::size(AllResultCodes));
    EXPECT_EQ(names.count("UNKNOWN"), 0u);
}

TEST(ResultCodesTest, ReadmeListsEveryCode) {
    const std::string readme = ReadWholeFile(fs::path(kestaSourceDir()) / "tools/online/README.md");
    for (ResultCode c : AllResultCodes) {
        const std::string row =
            "| " + std::to_string(static_cast<int>(c)) + " | `" + ResultCodeName(c) + "` |";
        const size_t at = readme.find(row);
        ASSERT_NE(at, std::string::npos) << row;
        const std::string line = readme.substr(at, readme.find('\n', at) - at);
        EXPECT_TRUE(line.ends_with("| " + readercodes::ResultCodeMeaning(c) + " |")) << line;
    }
}

TEST(ResultCodesTest, EachCodeHasItsOwnPolishMeaningAndIsFoundByItsNumber) {
    std::set<std::string> meanings;
    for (ResultCode c : AllResultCodes) {
        meanings.insert(readercodes::ResultCodeMeaning(c));
        EXPECT_EQ(readercodes::ResultCodeOf(static_cast<int>(c)), c);
    }
    EXPECT_EQ(meanings.size(), std::size(AllResultCodes));
    EXPECT_EQ(meanings.count("Nieznany kod"), 0u);
    for (int notACode : {2, -23, -100, 1000})
        EXPECT_FALSE(readercodes::ResultCodeOf(notACode).has_value()) << notACode;
}

TEST(ResultCodesTest, ExitStatus) {
    EXPECT_EQ(ExitStatusOf(ResultCode::Success, true), 0);
    EXPECT_EQ(ExitStatusOf(ResultCode::Busy, true), 1);
    EXPECT_EQ(ExitStatusOf(ResultCode::Stopped, true), 1);
    EXPECT_EQ(ExitStatusOf(ResultCode::Success, false), 3);
}

} // namespace online_parts_test
} // namespace
