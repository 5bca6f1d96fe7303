#include "ResultLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {
namespace result_line_test {

using readercodes::ResultCode;

TEST(ResultLineTest, Text) {
    EXPECT_EQ(ResultLineText("7", "WX 1234", ResultCode::Success), "7=WX 1234\t1\r\n");
    EXPECT_EQ(ResultLineText("12", "KR5", ResultCode::Busy), "12=KR5\t-8\r\n");
    EXPECT_EQ(ResultLineText("3", "KR5", ResultCode::Stopped), "3=KR5\t0\r\n");
}

TEST(ResultLineTest, FindsTheLineOfTheCounter) {
    struct Case {
        std::string text;
        int counter;
        bool present;
        std::string vehicle;
        std::optional<int> code;
    };
    const Case cases[] = {
        {"3=ABC\t1\r\n", 4, false, "", {}},
        {"4=ABC 123\t-2\r\n", 4, true, "ABC 123", -2},
        {"4=FIRST\t1\r\n4=SECOND\t-1\r\n", 4, true, "FIRST", 1},
        {"noise\r\n14=X\t1\r\n4=Y\t5", 4, true, "Y", 5}, // last line without its line end
        {"4=AB_CD\t1\r\n", 4, true, "AB_CD", 1},         // split at the tab, not the '_'
        {"4=AB\tC\t-1\n", 4, true, "AB\tC", -1},         // at the last tab
        {"4=ABC_-7\r\n", 4, true, "ABC", -7},            // no tab: the first '_'
        {"4=ABC\tnone\r\n", 4, true, "ABC", {}},
        {"4=ABC\r\n", 4, true, "ABC", {}},
        {"1=A\t1\r2=B\t-1\r", 2, true, "B", -1}, // lone CR ends a line
    };
    for (const Case& c : cases) {
        const auto line = FindResultLine(c.text, c.counter);
        ASSERT_EQ(line.has_value(), c.present) << c.text;
        if (!line) continue;
        EXPECT_EQ(line->vehicle, c.vehicle) << c.text;
        EXPECT_EQ(line->code, c.code) << c.text;
    }
}

// What the reader writes, Ringwarden reads back whole, whatever the register's names hold.
TEST(ResultLineTest, ALineWrittenIsReadBackByItsCounter) {
    const struct {
        const char* vehicle;
        int code;
    } cases[] = {
        {"WX1234", 1}, {"ABC 123", -2}, {"AB_12", -22}, {"AB\tC", 0}, {"Ł\xA3Ó", -15}, {"1=2", 5},
    };
    for (const auto& c : cases) {
        const std::string log = ResultLineText("6", "OTHER", -1) + ResultLineText("7", c.vehicle, c.code) +
                                ResultLineText("7", "LATER", 1);
        const auto line = FindResultLine(log, 7);
        ASSERT_TRUE(line) << c.vehicle;
        EXPECT_EQ(line->vehicle, c.vehicle);
        EXPECT_EQ(line->code, c.code) << c.vehicle;
    }
}

} // namespace result_line_test
} // namespace
