// Only a dial string reaches the modem: the reader `online` as a real process against a modem on a
// pseudo-terminal.
#include "DialString.h"
#include "online_ReaderProcess.h"

#include <gtest/gtest.h>

namespace {
namespace online_dial_string_test {

class OnlineDialStringTest : public ReaderProcessTest {
  public:
    std::string told() const {
        std::string all;
        for (const std::string& entry : modem.log())
            all += entry + " | ";
        return all;
    }
};

// Blanks, '-', '(', ')' and '.' are dropped; the modifiers go out in capitals.
TEST_F(OnlineDialStringTest, TheNumberIsDialledAsADialString) {
    const std::pair<std::string, std::string> cases[] = {
        {"600 100-200", "ATD600100200"},
        {"+48 (600) 100.200", "ATD+48600100200"},
        {"600w1,p2T", "ATD600W1,P2T"},
        {"T600100200", "ATDT600100200"},
    };
    int counter = 0;
    for (const auto& [telephone, dialled] : cases) {
        SCOPED_TRACE(telephone);
        const std::string number = dialled.substr(3);
        modem.answerNumber(number[0] == 'T' ? number.substr(1) : number, "BUSY");
        WriteFileAtomically(log, "");
        const std::string key = std::to_string(++counter);
        EXPECT_EQ(run(telephone, key), 1);
        EXPECT_EQ(logText(), key + "=WX1234\t-8\r\n");
        EXPECT_TRUE(modem.saw(dialled)) << told();
    }
}

// Anything else ends the read with the bad-arguments code before a byte is sent: ';' would return a
// real modem to command mode and run the rest ("+CFUN=0" switches its radio off).
TEST_F(OnlineDialStringTest, ANumberThatIsNoDialStringSendsNothing) {
    for (const std::string telephone : {"600100200;+CFUN=0", "600100200;", "600\rATH", "600a", "", "---",
                                        "600!", "*#06#", "**21*600100200#"}) {
        SCOPED_TRACE(telephone);
        WriteFileAtomically(log, "");
        EXPECT_EQ(run(telephone), 1);
        EXPECT_EQ(logText(), "7=WX1234\t-1\r\n");
        EXPECT_TRUE(modem.log().empty()) << told();
        EXPECT_TRUE(portFree());
    }
    EXPECT_NE(trace().find("not a telephone number: 600100200;+CFUN=0"), std::string::npos) << trace();
}

TEST(DialStringTest, KeptDroppedAndRefused) {
    const std::pair<const char*, const char*> kept[] = {
        {"0 (22) 123-45.67", "0221234567"},
        {"+48600,,1w2p3t4", "+48600,,1W2P3T4"},
        {" (+48) 600", "+48600"}, // '+' first of what is dialled
        {"T600", "T600"},
        {"W,600", "W,600"},
    };
    for (const auto& [telephone, dialled] : kept)
        EXPECT_EQ(dialing::DialString(telephone), dialled) << telephone;
    // '*' and '#' make GSM service codes (*#06#, **21*...# forwards the SIM's calls), never a call.
    for (const char* refused :
         {"", " -().", "600;", "600+CFUN", "600@", "600!", "600/1", "600\t1", "600_1", "*#06#",
          "**21*600100200#", "600*1", "600#", "48+600", "++48", "T+48600", "+", ",,W", "PT"})
        EXPECT_EQ(dialing::DialString(refused), std::nullopt) << refused;
}

} // namespace online_dial_string_test
} // namespace
