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

} // namespace cp1250_test
} // namespace
