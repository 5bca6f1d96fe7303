#include "LinkCommands.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace link_commands_test {

using namespace std::string_literals;

// The bytes every link sends a device: the command byte raw, the rest escaped.
TEST(LinkCommandsTest, CommandBytes) {
    struct Case {
        std::string built, expected;
    };
    const Case cases[] = {
        {PageRequest(37), "\xAC\x00\x37"s},
        {PageRequest(1003), "\xAC\x1B\x04\x1B\x02"s},
        {DeleteCommand(2), "\xDC\xBA\x00\x02"s},
        {DeleteCommand(1003), "\xDC\xBA\x1B\x04\x1B\x02"s},
        {DownloadRequest("\x00\x12\xA4\xFF\x00\x03\x3B\x10"s),
         "\xAD\x00\x12\xA4\xFF\x00\x1B\x02\x3B\x1B\x04"s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.built, c.expected);
}

// n bytes of 'a', then tail.
std::string filled(std::size_t n, const char* tail) {
    std::string s(n, 'a');
    s += tail;
    return s;
}

TEST(LinkCommandsTest, RepliesAreReadWhole) {
    EXPECT_FALSE(IsPageReplyComplete(std::string(260, 'a')));
    EXPECT_TRUE(IsPageReplyComplete(std::string(261, 'a')));
    // 262 raw bytes holding one escape pair are 261 bytes of block.
    EXPECT_TRUE(IsPageReplyComplete(filled(260, "\x1B\x04")));
    EXPECT_FALSE(IsPageReplyComplete(filled(259, "\x1B\x04")));
    EXPECT_TRUE(IsDeleteConfirmed("xxKKKKKKyy"));
    EXPECT_FALSE(IsDeleteConfirmed("KKKKK"));
}

TEST(LinkCommandsTest, ThirdRequestOfOnePageInARowFails) {
    PageRepeats repeats;
    repeats.request(4);
    repeats.request(4);
    repeats.request(5); // another page starts the count again
    repeats.request(4);
    repeats.request(4);
    EXPECT_THROW(repeats.request(4), RepeatsExceeded);
}

// Page 0 as one block, its checksum right or one off.
std::string block0(bool good) {
    std::string b = "\xAB\xCD\x00\x00"s;
    b.append(256, '\x41');
    unsigned sum = 0;
    for (char c : b)
        sum += static_cast<unsigned char>(c);
    b.push_back(static_cast<char>((sum + (good ? 0 : 1)) & 0xFF));
    return b;
}

TEST(LinkCommandsTest, APageLeftBadFails) {
    const std::string markers = "\xDC\xBA\x00\x00\xDC\xBA\x00\x00"s;
    PageTable pages;
    pages.ScanPages(block0(true).append(markers));
    EXPECT_NO_THROW(PageRepeats::checkAllGood(pages));
    pages.ClearPageTable();
    pages.ScanPages(block0(false).append(markers));
    EXPECT_THROW(PageRepeats::checkAllGood(pages), RepeatsExceeded);
}

} // namespace link_commands_test
} // namespace
