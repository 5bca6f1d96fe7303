#include "Utilities.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {
namespace utilities_test {

namespace fs = std::filesystem;

struct SectionCase {
    const char* name;
    TextList source;
    const char* section;
    TextList expected;
};

void PrintTo(const SectionCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadIniSectionTest : public ::testing::TestWithParam<SectionCase> {};

TEST_P(ReadIniSectionTest, TakesTheSectionLines) {
    TextList destination = {"left over"};
    ReadIniSection(GetParam().section, GetParam().source, destination);
    EXPECT_EQ(destination, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadIniSectionTest,
    ::testing::Values(
        SectionCase{"HeaderWithoutRegardToCaseStopsAtEnd",
                    {"[porty]", "COM1=a.drv", "", "COM2=b.drv", "[END]", "COM3=c.drv"},
                    "PORTY",
                    {"COM1=a.drv", "COM2=b.drv"}},
        SectionCase{"HeaderWithTrailingBlankIsNotFound", {"[porty] ", "COM1=a.drv"}, "porty", {}},
        SectionCase{"BracketedValueEndsTheSectionEarly",
                    {"[porty]", "COM1=a.drv", "COM2=b.drv [zapas]", "COM3=c.drv"},
                    "porty",
                    {"COM1=a.drv"}},
        SectionCase{"BracketsInAnyOrderEndIt",
                    {"[porty]", "COM1=a.drv", "x]y[z", "COM2=b.drv"},
                    "porty",
                    {"COM1=a.drv"}},
        SectionCase{"LastSectionRunsToTheEnd",
                    {"[inne]", "a=1", "[porty]", "COM1=a.drv", "", "COM2=b.drv"},
                    "porty",
                    {"COM1=a.drv", "COM2=b.drv"}},
        SectionCase{"BlankLinesAndBlanksStayAsTheyAre",
                    {"[porty]", "  ", " COM1 = a.drv "},
                    "porty",
                    {"  ", " COM1 = a.drv "}},
        SectionCase{"MissingSectionGivesNothing", {"[inne]", "a=1"}, "porty", {}},
        SectionCase{
            "FirstHeaderCounts", {"[porty]", "COM1=a", "[x]", "[PORTY]", "COM2=b"}, "porty", {"COM1=a"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JoinPathTest, AddsOneSeparator) {
    EXPECT_EQ(JoinPath("/dane", "ABC"), "/dane/ABC");
    EXPECT_EQ(JoinPath("/dane/", "ABC"), "/dane/ABC");
    EXPECT_EQ(JoinPath("", "ABC"), "ABC");
}

class ListingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir.path().toStdString();
        for (const char* folder : {"A1", "B2", ".ukryty"})
            fs::create_directory(root + "/" + folder);
        std::ofstream(root + "/plik.txt") << "x";
    }
    QTemporaryDir dir;
    std::string root;
};

TEST_F(ListingTest, SubfoldersLeaveOutHiddenOnesAndFiles) {
    TextList list = {"earlier"};
    EXPECT_EQ(ListSubfolders(root, list), 2);
    std::sort(list.begin() + 1, list.end());
    EXPECT_EQ(list, (TextList{"earlier", "A1", "B2"}));
}

TEST_F(ListingTest, EntriesTakeEverything) {
    TextList list;
    EXPECT_EQ(ListFolderEntries(root, list), 4);
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (TextList{".ukryty", "A1", "B2", "plik.txt"}));
}

TEST_F(ListingTest, MissingFolderGivesNothing) {
    TextList list = {"kept"};
    EXPECT_EQ(ListSubfolders(root + "/brak", list), 0);
    EXPECT_EQ(ListFolderEntries(root + "/brak", list), 0);
    EXPECT_EQ(list, TextList{"kept"});
}

TEST(MinutesTest, WholeMinutesOfTheDay) {
    EXPECT_EQ(MinutesOfDay(DateTime::fromParts(2024, 5, 6, 23, 59, 59)), 1439);
    EXPECT_EQ(MinutesOfDay(TimeOfDay(0)), 0);
    EXPECT_EQ(TimeFromMinutes(0), TimeOfDay(0));
    EXPECT_EQ(TimeFromMinutes(1439).isoTime(), "23:59:00");
    EXPECT_EQ(AddMinutesToTime(30, DateTime::fromParts(2024, 5, 6, 12, 0, 45)),
              TimeOfDay(12 * 3600 + 30 * 60));
    EXPECT_EQ(AddMinutesToTime(-30, TimeOfDay(12 * 3600)).isoTime(), "11:30:00");
}

TEST(MinutesTest, OutsideTheDayIsAnError) {
    EXPECT_THROW(TimeFromMinutes(1440), TimeConversionError);
    EXPECT_THROW(TimeFromMinutes(-1), TimeConversionError);
    EXPECT_THROW(AddMinutesToTime(30, TimeOfDay(23 * 3600 + 45 * 60)), TimeConversionError);
    EXPECT_THROW(AddMinutesToTime(-1, TimeOfDay(30)), TimeConversionError);
}

} // namespace utilities_test
} // namespace
