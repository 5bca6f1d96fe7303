#include "Conversions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace conversions_test {

std::string bytes(std::initializer_list<unsigned char> list) {
    return std::string(list.begin(), list.end());
}

// Runs a test body under both decimal separators and puts the regional one back afterwards.
class SeparatorTest : public ::testing::TestWithParam<char> {
  protected:
    void SetUp() override {
        m_saved = DecimalSeparator();
        SetDecimalSeparator(GetParam());
    }
    void TearDown() override { SetDecimalSeparator(m_saved); }
    // The expected text written with '.', turned to the separator under test.
    static std::string withSeparator(std::string text) {
        for (char& c : text)
            if (c == '.') c = GetParam();
        return text;
    }

  private:
    char m_saved = '.';
};

TEST(BcdByte, ReadsHexDigitsAsDecimal) {
    EXPECT_EQ(BcdByte(0x47), 47);
    EXPECT_EQ(BcdByte(0x05), 5);
    EXPECT_EQ(BcdByte(0x99), 99);
    EXPECT_EQ(BcdByte(0x00), 0);
}

TEST(BcdByte, FailsOnLetterNibble) {
    for (unsigned char b : {0x4A, 0xA0, 0x0F, 0xF9, 0xFF})
        EXPECT_THROW(BcdByte(b), ConversionError) << int(b);
}

TEST(BcdNumber, CutsTheJoinedHexText) {
    struct Case {
        std::string run;
        int first, count;
        std::int64_t value;
    };
    const std::vector<Case> cases = {
        {bytes({0x01, 0x23}), 1, 4, 123},
        {bytes({0x00, 0x45, 0x67}), 1, 6, 4567},
        {bytes({0x12, 0x34}), 2, 2, 23},
        {bytes({0x12, 0x34}), 3, 10, 34}, // fewer characters when the text ends
        {bytes({0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99}), 1, 16, 9999999999999999},
        {bytes({0x1A, 0x34}), 3, 2, 34}, // a letter outside the cut does not matter
    };
    for (const Case& c : cases)
        EXPECT_EQ(BcdNumber(c.run, c.first, c.count), c.value) << c.first << "," << c.count;
}

TEST(BcdNumber, FailsOnLettersOrEmptyCut) {
    EXPECT_THROW(BcdNumber(bytes({0x00, 0x1A}), 1, 4), ConversionError);
    EXPECT_THROW(BcdNumber(bytes({0xAB, 0xCD}), 1, 4), ConversionError);
    EXPECT_THROW(BcdNumber(bytes({0x12, 0x34}), 5, 2), ConversionError);
    EXPECT_THROW(BcdNumber(bytes({0x12}), 1, 0), ConversionError);
    EXPECT_THROW(BcdNumber("", 1, 4), ConversionError);
}

TEST(HexText, UpperCasePairsCut) {
    const std::string licence = bytes({0x00, 0x12, 0xA4, 0xFF, 0x00, 0x00, 0x3B, 0x01});
    EXPECT_EQ(HexText(licence, 1, 16), "0012A4FF00003B01");
    EXPECT_EQ(HexText(licence, 5, 4), "A4FF");
    EXPECT_EQ(HexText(bytes({0x0A, 0x9F}), 1, 4), "0A9F");
}

TEST(TextFromBytes, StopsAtZeroAndTrims) {
    EXPECT_EQ(TextFromBytes(bytes({'A', 'B', ' ', '1', '2', '3', '4', 0})), "AB 1234");
    EXPECT_EQ(TextFromBytes("        "), "");
    EXPECT_EQ(TextFromBytes("ABCDEFGH"), "ABCDEFGH");
    EXPECT_EQ(TextFromBytes(bytes({' ', 'W', 'X', 0x09, 0, 'Z', 'Z', 'Z'})), "WX");
    EXPECT_EQ(TextFromBytes(bytes({0, 'A', 'B', 'C', 'D', 'E', 'F', 'G'})), "");
    // Windows-1250 letters are above 32 and stay.
    EXPECT_EQ(TextFromBytes(bytes({0xA3, 'D', 'Z', ' ', ' ', ' ', ' ', ' '})), "\xA3"
                                                                               "DZ");
}

TEST(DegreesFromDms, DomainCheck) {
    EXPECT_DOUBLE_EQ(DegreesFromDms(19, 12, 20.7), 19.20575);
    EXPECT_DOUBLE_EQ(DegreesFromDms(-19, 12, 20.7), -19.20575);
    EXPECT_DOUBLE_EQ(DegreesFromDms(52, 60, 60), 53 + 1 / 60.0);
    for (auto [m, s] : std::vector<std::pair<int, double>>{{61, 0}, {-1, 0}, {0, -0.5}, {0, 60.01}}) {
        try {
            DegreesFromDms(10, m, s);
            ADD_FAILURE() << m << " " << s;
        } catch (const ConversionError& e) {
            EXPECT_STREQ(e.what(), "Domain check failure in JclMath");
        }
    }
}

TEST_P(SeparatorTest, SpeedAndFixedText) {
    EXPECT_DOUBLE_EQ(SpeedFromBcd(bytes({0x00, 0x45, 0x67})), 45.67);
    EXPECT_THROW(SpeedFromBcd(bytes({0x00, 0x4F, 0x67})), ConversionError);
    EXPECT_EQ(FixedText(45.67, 2), withSeparator("45.67"));
}

TEST_P(SeparatorTest, LongitudeText) {
    struct Case {
        std::string b10to13;
        unsigned char b14;
        std::string text;
    };
    const std::string sample = bytes({0x01, 0x91, 0x23, 0x45});
    const std::vector<Case> cases = {
        {sample, 0x00, "19.2057500E"},
        {sample, 0x25, "19.2057500E"},
        {sample, 0x10, "19.2057500W"},
        {sample, 0x35, "19.2057500W"},
        {sample, 0x40, "19.2057500"},
        {sample, 0xF0, "19.2057500"},
        {bytes({0x01, 0x19, 0x70, 0x00}), 0x00, "0"},           // 97 minutes
        {bytes({0x01, 0x96, 0x10, 0x00}), 0x00, "0"},           // 61 minutes
        {bytes({0x01, 0x96, 0x00, 0x00}), 0x00, "20.0000000E"}, // exactly 60 minutes
        {bytes({0x01, 0xA1, 0x23, 0x45}), 0x00, "0"},           // letter in the minutes
        {bytes({0x01, 0x91, 0x23, 0x4B}), 0x00, "0"},           // letter in the thousandths
        {bytes({0x17, 0x95, 0x99, 0x99}), 0x10, "179.9999833W"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LongitudeText(c.b10to13, c.b14), c.text == "0" ? "0" : withSeparator(c.text)) << c.text;
}

TEST_P(SeparatorTest, LatitudeText) {
    struct Case {
        std::string b14to17;
        std::string text;
    };
    const std::vector<Case> cases = {
        {bytes({0x05, 0x21, 0x23, 0x45}), "52.2057500N"},
        {bytes({0x15, 0x21, 0x23, 0x45}), "52.2057500N"},
        {bytes({0x25, 0x21, 0x23, 0x45}), "52.2057500S"},
        {bytes({0x35, 0x21, 0x23, 0x45}), "52.2057500S"},
        {bytes({0x45, 0x21, 0x23, 0x45}), "52.2057500"},
        {bytes({0x05, 0x26, 0x00, 0x00}), "53.0000000N"}, // minute value 60 carries into degrees
        {bytes({0x05, 0x26, 0x05, 0x00}), "53.0083333N"},
        {bytes({0x05, 0x26, 0x10, 0x00}), "0"},           // 61 minutes
        {bytes({0x05, 0x2A, 0x23, 0x45}), "0"},           // letter in the minutes
        {bytes({0x05, 0x21, 0x23, 0xC5}), "0"},           // letter in the thousandths
        {bytes({0x0C, 0x21, 0x23, 0x45}), "12.3539083N"}, // low nibble 12 is two digits: D=12, M=21
    };
    for (const Case& c : cases)
        EXPECT_EQ(LatitudeText(c.b14to17), c.text == "0" ? "0" : withSeparator(c.text)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(BothSeparators, SeparatorTest, ::testing::Values('.', ','));

TEST(DeviceDate, ValidAndImpossibleDates) {
    EXPECT_EQ(DeviceDate(0x19, 0x06, 0x05), DateTime::fromParts(2005, 6, 19));
    EXPECT_EQ(DeviceDate(0x29, 0x02, 0x04), DateTime::fromParts(2004, 2, 29));
    EXPECT_EQ(DeviceDate(0x31, 0x12, 0x99), DateTime::fromParts(2099, 12, 31));
    EXPECT_EQ(DeviceDate(0x29, 0x02, 0x00), DateTime::fromParts(2000, 2, 29));
    struct Bad {
        unsigned char day, month, year;
    };
    for (Bad b : std::vector<Bad>{{0x31, 0x02, 0x06},
                                  {0x30, 0x02, 0x08},
                                  {0x29, 0x02, 0x06},
                                  {0x00, 0x01, 0x06},
                                  {0x01, 0x00, 0x06},
                                  {0x01, 0x13, 0x06},
                                  {0x31, 0x04, 0x06},
                                  {0x1A, 0x01, 0x06},
                                  {0x01, 0x0B, 0x06},
                                  {0x01, 0x01, 0xA6}})
        EXPECT_THROW(DeviceDate(b.day, b.month, b.year), ConversionError)
            << int(b.day) << "." << int(b.month) << "." << int(b.year);
}

TEST(LastSunday, MarchAndOctober) {
    EXPECT_EQ(LastSundayOfMarch(2006), DateTime::fromParts(2006, 3, 26));
    EXPECT_EQ(LastSundayOfOctober(2006), DateTime::fromParts(2006, 10, 29));
    // The last day itself is a Sunday.
    EXPECT_EQ(LastSundayOfMarch(2013), DateTime::fromParts(2013, 3, 31));
    EXPECT_EQ(LastSundayOfOctober(2010), DateTime::fromParts(2010, 10, 31));
    // The last day is a Saturday: six days back.
    EXPECT_EQ(LastSundayOfMarch(2007), DateTime::fromParts(2007, 3, 25));
    EXPECT_EQ(LastSundayOfOctober(2009), DateTime::fromParts(2009, 10, 25));
}

TEST(DeviceDateTime, SummerTimeBoundaries) {
    struct Case {
        unsigned char hour, minute, day, month, year;
        DateTime local;
    };
    const std::vector<Case> cases = {
        {0x00, 0x00, 0x26, 0x03, 0x06, DateTime::fromParts(2006, 3, 26, 1, 0)},
        {0x00, 0x01, 0x26, 0x03, 0x06, DateTime::fromParts(2006, 3, 26, 2, 1)},
        {0x23, 0x59, 0x25, 0x03, 0x06, DateTime::fromParts(2006, 3, 26, 0, 59)},
        {0x00, 0x00, 0x29, 0x10, 0x06, DateTime::fromParts(2006, 10, 29, 1, 0)},
        {0x23, 0x59, 0x28, 0x10, 0x06, DateTime::fromParts(2006, 10, 29, 1, 59)},
        {0x22, 0x22, 0x19, 0x06, 0x05, DateTime::fromParts(2005, 6, 20, 0, 22)},
        {0x12, 0x00, 0x15, 0x01, 0x06, DateTime::fromParts(2006, 1, 15, 13, 0)},
        {0x23, 0x30, 0x31, 0x12, 0x06, DateTime::fromParts(2007, 1, 1, 0, 30)},
        {0x12, 0x00, 0x15, 0x12, 0x99, DateTime::fromParts(2099, 12, 15, 13, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeviceDateTime(c.hour, c.minute, c.day, c.month, c.year), c.local) << c.local.isoDateTime();
}

TEST(DeviceDateTime, FailsOnImpossibleTimes) {
    EXPECT_THROW(DeviceDateTime(0x24, 0x00, 0x01, 0x01, 0x06), ConversionError);
    EXPECT_THROW(DeviceDateTime(0x25, 0x00, 0x01, 0x01, 0x06), ConversionError);
    EXPECT_THROW(DeviceDateTime(0x12, 0x60, 0x01, 0x01, 0x06), ConversionError);
    EXPECT_THROW(DeviceDateTime(0x1A, 0x00, 0x01, 0x01, 0x06), ConversionError);
    EXPECT_THROW(DeviceDateTime(0x12, 0x5F, 0x01, 0x01, 0x06), ConversionError);
    EXPECT_THROW(DeviceDateTime(0x12, 0x00, 0x31, 0x02, 0x06), ConversionError);
}

TEST(ToLocalTime, AddsOneOrTwoHours) {
    const DateTime summerStart = DateTime::fromParts(2006, 3, 26);
    const DateTime summerEnd = DateTime::fromParts(2006, 10, 29);
    EXPECT_EQ(ToLocalTime(summerStart), summerStart.addSeconds(3600));
    EXPECT_EQ(ToLocalTime(summerStart.addSeconds(1)), summerStart.addSeconds(7201));
    EXPECT_EQ(ToLocalTime(summerEnd.addSeconds(-1)), summerEnd.addSeconds(7199));
    EXPECT_EQ(ToLocalTime(summerEnd), summerEnd.addSeconds(3600));
    EXPECT_EQ(ToLocalTime(summerEnd.addSeconds(1)), summerEnd.addSeconds(3601));
}

} // namespace conversions_test
} // namespace
