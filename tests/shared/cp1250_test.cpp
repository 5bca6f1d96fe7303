#include "Cp1250.h"

#include <gtest/gtest.h>

namespace {
namespace cp1250_test {

TEST(Cp1250, PolishLettersAreSingleBytesBothWays) {
    struct Case {
        const char* bytes;
        const char* utf8;
    };
    const Case cases[] = {
        {"ZA\xA3", "ZAŁ"},
        {"WY\xA3", "WYŁ"},
        {"b\xB3\xB9"
         "d",
         "błąd"},
        {"Post\xF3j", "Postój"},
        {"Pr\xEA"
         "dko\x9C\xE6",
         "Prędkość"},
        {"\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF", "ĄĆĘŁŃÓŚŹŻ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FromCp1250(c.bytes), QString::fromUtf8(c.utf8));
        EXPECT_EQ(ToCp1250(QString::fromUtf8(c.utf8)), c.bytes);
    }
}

TEST(Cp1250, ZeroBytesSurvive) {
    const std::string bytes("a\0b", 3);
    EXPECT_EQ(ToCp1250(FromCp1250(bytes)), bytes);
}

TEST(Cp1250, NamesShowEveryByteThatHasNoLetter) {
    struct Case {
        std::string bytes;
        const char* shown;
    };
    const Case cases[] = {
        {"", ""},
        {"ZA\xA3", "ZAŁ"},
        {"AB\x98", "AB\\x98"},
        {"AB\x81\x83\x88\x90", "AB\\x81\\x83\\x88\\x90"},
        {"ZA\xC5\x81", "ZAĹ\\x81"}, // "ZAŁ" in UTF-8
        {"A\tB\x7F", "A\\x09B\\x7F"},
        {std::string("\0K", 2), "\\x00K"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NameFromCp1250(c.bytes), QString::fromUtf8(c.shown)) << testing::PrintToString(c.bytes);
}

} // namespace cp1250_test
} // namespace
