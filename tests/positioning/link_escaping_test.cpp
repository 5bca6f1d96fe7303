#include "LinkEscaping.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {
namespace link_escaping_test {

std::string bytes(std::initializer_list<unsigned char> list) {
    return std::string(list.begin(), list.end());
}

struct EscapeCase {
    std::string plain;
    std::string escaped;
};

TEST(EscapeText, ThreeBytesTravelEscaped) {
    const std::vector<EscapeCase> cases = {
        {bytes({0x10}), bytes({0x1B, 0x04})},
        {bytes({0x1B}), bytes({0x1B, 0x1B})},
        {bytes({0x03}), bytes({0x1B, 0x02})},
        {bytes({0x24, 0x00, 0x04, 0x02, 0xFF}), bytes({0x24, 0x00, 0x04, 0x02, 0xFF})},
        {bytes({0x10, 0x03}), bytes({0x1B, 0x04, 0x1B, 0x02})}, // page 1003 as BCD
        // Runs with and without a byte to escape, to cross the sixteen-byte steps.
        {"ABCDEFGH" + bytes({0x10}) + "IJKLMNOPQRSTUVW" + bytes({0x1B}),
         "ABCDEFGH" + bytes({0x1B, 0x04}) + "IJKLMNOPQRSTUVW" + bytes({0x1B, 0x1B})},
        {"", ""},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(EscapeText(c.plain), c.escaped);
        EXPECT_EQ(UnescapeText(c.escaped), c.plain);
        EXPECT_EQ(UnescapeStream(c.escaped), c.plain);
    }
}

TEST(EscapeText, RoundTripOfEveryByteAtEveryAlignment) {
    std::mt19937 random(7);
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    for (int round = 0; round < 50; ++round) {
        std::string text = all.substr(static_cast<std::size_t>(round % 9));
        for (int k = 0; k < 500; ++k) {
            // Mostly plain bytes with the escaped ones sprinkled in.
            const unsigned pick = random() % 16;
            text += static_cast<char>(pick == 0   ? 0x10
                                      : pick == 1 ? 0x1B
                                      : pick == 2 ? 0x03
                                                  : random() % 256);
        }
        const std::string escaped = EscapeText(text);
        for (std::size_t i = 0; i < escaped.size(); ++i) {
            const unsigned char b = static_cast<unsigned char>(escaped[i]);
            ASSERT_TRUE(b != 0x10 && b != 0x03) << "raw control byte at " << i;
        }
        ASSERT_EQ(UnescapeText(escaped), text);
        ASSERT_EQ(UnescapeStream(escaped), text);
    }
}

TEST(UnescapeText, UnknownOrLoneEscapeStays) {
    const std::vector<EscapeCase> cases = {
        {bytes({0x1B, 0x41}), bytes({0x1B, 0x41})},
        {bytes({0x41, 0x1B}), bytes({0x41, 0x1B})},
        {bytes({0x1B, 0x04}), bytes({0x1B, 0x1B, 0x04})},
        {bytes({0x1B, 0x41, 0x03}), bytes({0x1B, 0x41, 0x1B, 0x02})},
        {"12345678" + bytes({0x1B}), "12345678" + bytes({0x1B})},
    };
    for (const EscapeCase& c : cases)
        EXPECT_EQ(UnescapeText(c.escaped), c.plain);
}

TEST(UnescapeStream, UnknownOrLoneEscapeIsDropped) {
    const std::vector<EscapeCase> cases = {
        {"", bytes({0x1B, 0x41})},
        {bytes({0x41}), bytes({0x41, 0x1B})},
        {bytes({0x1B, 0x04}), bytes({0x1B, 0x1B, 0x04})},
        {bytes({0x1B, 0x1B, 0x42}), bytes({0x1B, 0x1B, 0x1B, 0x05, 0x1B, 0x1B, 0x42})},
        {"12345678", "12345678" + bytes({0x1B})},
        {"1234567890", "12345678" + bytes({0x1B, 0x99}) + "90"},
    };
    for (const EscapeCase& c : cases)
        EXPECT_EQ(UnescapeStream(c.escaped), c.plain);
}

// Both unescapings written byte by byte, as plainly as they can be, to hold the sixteen-byte
// versions against.
std::string plainUnescape(const std::string& in, bool dropUnknown) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(in[i]);
        if (b != 0x1B) {
            out += in[i];
            continue;
        }
        if (i + 1 == in.size()) {
            if (!dropUnknown) out += in[i];
            continue;
        }
        const unsigned char code = static_cast<unsigned char>(in[i + 1]);
        if (code == 0x04 || code == 0x1B || code == 0x02) {
            out += static_cast<char>(code == 0x04 ? 0x10 : code == 0x1B ? 0x1B : 0x03);
            ++i;
        } else if (dropUnknown) {
            ++i;
        } else {
            out += in[i];
        }
    }
    return out;
}

TEST(UnescapeText, AgreesWithAByteByByteUnescapeOnRandomLinkBytes) {
    std::mt19937 random(5);
    for (int round = 0; round < 2000; ++round) {
        // Escape bytes followed by known and unknown codes, runs of escapes, a lone one at the end.
        const std::size_t size = random() % 80;
        std::string in;
        for (std::size_t k = 0; k < size; ++k) {
            const unsigned pick = random() % 8;
            in += static_cast<char>(pick < 3    ? 0x1B
                                    : pick == 3 ? "\x02\x04\x41\x00"[random() % 4]
                                                : random() % 256);
        }
        ASSERT_EQ(UnescapeText(in), plainUnescape(in, false)) << round;
        ASSERT_EQ(UnescapeStream(in), plainUnescape(in, true)) << round;
    }
}

} // namespace link_escaping_test
} // namespace
