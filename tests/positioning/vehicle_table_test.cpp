#include "VehicleTable.h"

#include <gtest/gtest.h>

namespace {
namespace vehicle_table_test {

VehicleRow rowNamed(std::string name, std::string speed = "") {
    VehicleRow r;
    r.NAZWA = std::move(name);
    r.PREDKOSC = std::move(speed);
    return r;
}

TEST(VehicleTable, KeepsRowsInAscendingKeyOrderAndReplacesByExactKey) {
    VehicleTable t;
    t.post(rowNamed("WX2"));
    t.post(rowNamed("AB1"));
    t.post(rowNamed("wx2"));
    t.post(rowNamed("WX2", "12.00 Km/h"));
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t.rows()[0].NAZWA, "AB1");
    EXPECT_EQ(t.rows()[1].NAZWA, "WX2");
    EXPECT_EQ(t.rows()[1].PREDKOSC, "12.00 Km/h");
    EXPECT_EQ(t.rows()[2].NAZWA, "wx2");
    ASSERT_NE(t.find("wx2"), nullptr);
    EXPECT_EQ(t.find("WX"), nullptr);
}

TEST(VehicleTable, EmptyKeyIsOneRowLikeAnyOther) {
    VehicleTable t;
    t.post(rowNamed("", "1"));
    t.post(rowNamed("", "2"));
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t.rows()[0].PREDKOSC, "2");
}

TEST(VehicleTable, CutsTextsToTheirWidthsOnStore) {
    VehicleTable t;
    VehicleRow r = rowNamed("ABCDEFGHIJKL", "100.50 Km/h");
    r.LICENCJA = "0012A4FF00003B01FF";
    r.OPIS = std::string(60, 'x');
    t.post(r);
    const VehicleRow& s = t.rows().front();
    EXPECT_EQ(s.NAZWA, "ABCDEFGHIJ");
    EXPECT_EQ(s.PREDKOSC, "100.50 Km/");
    EXPECT_EQ(s.LICENCJA, "0012A4FF00003B01");
    EXPECT_EQ(s.OPIS.size(), 50u);
}

TEST(VehicleTable, InsertNewRejectsATakenKeyAndKeepsTheFirstRow) {
    VehicleTable t;
    t.insertNew(rowNamed("A", "1"));
    EXPECT_THROW(t.insertNew(rowNamed("A", "2")), std::runtime_error);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t.rows()[0].PREDKOSC, "1");
}

TEST(VehicleTable, GroupFollowsTheFirstCharacterOfTheSpeed) {
    EXPECT_EQ(rowNamed("A", "0.50 Km/h").GRUPA(), "Post\xF3j");
    EXPECT_EQ(rowNamed("A", "").GRUPA(), "Jazda");
    EXPECT_EQ(rowNamed("A", "10.00 Km/h").GRUPA(), "Jazda");
}

TEST(VehicleTable, RefreshHandsOverAnImmutableCopy) {
    VehicleTable t;
    t.post(rowNamed("A"));
    VehicleSnapshot got;
    RefreshGridTable(t, [&](VehicleSnapshot s) { got = std::move(s); });
    t.post(rowNamed("B"));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 1u);
}

} // namespace vehicle_table_test
} // namespace
