#include "Conversions.h"
#include "DeviceSession.h"

#include <gtest/gtest.h>

namespace {
namespace read_rule_test {

DateTime at(int day, int hour, int minute) {
    return DateTime::fromParts(2024, 5, day, hour, minute, 0);
}

// A block of page 0 whose data hold the marker DC BA 00 01 twice, 50 bytes apart; its checksum
// good or not.
std::string blockWithMarkersInside(bool good) {
    std::string b("\xAB\xCD\x00\x00", 4);
    for (int k = 0; k < 256; ++k)
        b += static_cast<char>(k * 5 % 0x60 + 0x20);
    for (std::size_t at : {10u, 60u})
        b.replace(4 + at, 4, std::string("\xDC\xBA\x00\x01", 4));
    unsigned sum = 0;
    for (unsigned char c : b)
        sum += c;
    return b + static_cast<char>((sum + (good ? 0 : 1)) & 0xFF);
}

TEST(ReadRule, ItemsGiveTheirHourAndTheLastStandsForMidnight) {
    EXPECT_EQ(ReadHourOfItem(-1), 0);
    EXPECT_EQ(ReadHourOfItem(0), 1);
    EXPECT_EQ(ReadHourOfItem(8), 9);
    EXPECT_EQ(ReadHourOfItem(22), 23);
    EXPECT_EQ(ReadHourOfItem(23), 0);
}

TEST(ReadRule, PlannedReadIsTheNextMomentAtTheHour) {
    EXPECT_EQ(PlannedRead(at(24, 10, 30), 9), at(25, 9, 0));
    EXPECT_EQ(PlannedRead(at(24, 10, 30), 11), at(24, 11, 0));
    EXPECT_EQ(PlannedRead(at(24, 10, 30), 0), at(25, 0, 0));
}

TEST(ReadRule, DueAfterTheHourUntilReadAgain) {
    struct Case {
        DateTime lastRead, now;
        int hour;
        bool due;
    } cases[] = {
        {at(23, 15, 0), at(24, 8, 59), 9, false}, {at(23, 15, 0), at(24, 9, 1), 9, true},
        {at(24, 9, 30), at(24, 18, 0), 9, false}, {at(23, 10, 0), at(24, 3, 1), 3, true},
        {at(24, 3, 30), at(25, 2, 59), 3, false}, {at(23, 23, 0), at(24, 0, 1), 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now.logText());
        EXPECT_EQ(IsReadDue(c.lastRead, c.now, c.hour), c.due);
    }
}

TEST(EndMarkers, CompleteWhenTheSecondMarkerRepeatsTheNumberWithin256Bytes) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        bool complete;
        int last;
    } cases[] = {
        {"\xAB\xCD..\xDC\xBA\x00\x05\xDC\xBA\x00\x05"s, true, 5},
        {"\xDC\xBA\x00\x05\xDC\xBA\x00\x06"s, false, -1},
        {"\xDC\xBA\x00\x05"s, false, -1},
        {"\xDC\xBA\x00\x05\xDC\xBA\x00"s, false, -1},
        {"\xDC\xBA\x00\x05"s + std::string(260, 'x') + "\xDC\xBA\x00\x05"s, false, -1},
        // The second marker must lie wholly in the 256 bytes after the first pair.
        {"\xDC\xBA\x00\x05"s + std::string(252, 'x') + "\xDC\xBA\x00\x05"s, true, 5},
        {"\xDC\xBA\x00\x05"s + std::string(253, 'x') + "\xDC\xBA\x00\x05"s, false, -1},
        // A page number 1003 travels escaped.
        {"\xDC\xBA\x1B\x04\x1B\x02\xDC\xBA\x1B\x04\x1B\x02"s, true, 1003},
        // Marker pairs in the data of a whole good block are data: the real markers count.
        {blockWithMarkersInside(true) + "\xDC\xBA\x00\x05\xDC\xBA\x00\x05"s, true, 5},
        {blockWithMarkersInside(true), false, -1},
        {blockWithMarkersInside(true) + blockWithMarkersInside(true) + "\xDC\xBA\x00\x00\xDC\xBA\x00"s, false,
         -1},
        // A block whose checksum fails is no whole block: its first pair is taken as the marker.
        {blockWithMarkersInside(false) + "\xDC\xBA\x00\x05\xDC\xBA\x00\x05"s, true, 1},
    };
    for (const auto& c : cases) {
        int last = -1;
        EXPECT_EQ(IsDataComplete(c.text, last), c.complete);
        EXPECT_EQ(last, c.last);
    }
    int last = -1;
    EXPECT_THROW(IsDataComplete("\xDC\xBA\x0A\x05\xDC\xBA\x0A\x05"s, last), ConversionError);
}

TEST(EndMarkers, PageNumbersTravelAsTwoBcdBytes) {
    EXPECT_EQ(PageNumberBcd(37), std::string("\x00\x37", 2));
    EXPECT_EQ(PageNumberBcd(1003), std::string("\x10\x03", 2));
    EXPECT_EQ(PageNumberBcd(0), std::string("\x00\x00", 2));
}

} // namespace read_rule_test
} // namespace
