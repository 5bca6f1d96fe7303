// The office's numbers in serwer.ini: a decimal comma or point, blanks around, values past their
// range, and texts that are no number (said, the default kept).
#include "DecimalSetting.h"
#include "IniFile.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {
namespace decimal_setting_test {

TEST(DecimalSetting, ReadsTheOfficesNumbersAndSaysWhatIsNone) {
    ScratchFolder folder("decimal_setting");
    const auto file = folder.path() / "serwer.ini";
    std::ofstream(file, std::ios::binary)
        << "[Przejazdy]\r\nPrzecinek=12,5\r\nKropka= 7.25 \r\nZaDuzo=900\r\n"
           "ZaMalo=-3\r\nSlowo=dużo\r\nPuste=\r\nDwa=1 2\r\n";
    const IniFile ini(file);
    struct Case {
        const char* key;
        double expected;
        bool said;
    };
    const Case cases[] = {
        {"Przecinek", 12.5, false}, {"Kropka", 7.25, false}, {"ZaDuzo", 100, false}, {"ZaMalo", 0, false},
        {"Brak", 30, false},        {"Slowo", 30, true},     {"Puste", 30, true},    {"Dwa", 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        std::vector<std::string> problems;
        EXPECT_DOUBLE_EQ(ReadDecimalSetting(ini, "Przejazdy", c.key, 30, 0, 100, problems), c.expected);
        ASSERT_EQ(problems.size(), c.said ? 1u : 0u);
        if (c.said)
            EXPECT_EQ(problems[0], "zła wartość " + std::string(c.key) + "=" +
                                       ini.readString("Przejazdy", c.key, "") + " w [Przejazdy]");
    }
}

} // namespace decimal_setting_test
} // namespace
