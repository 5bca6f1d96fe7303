#include "HistoryRecord.h"

#include "LocalZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {
namespace history_record_test {

using namespace std::chrono_literals;

aktualne::VehicleRow row() {
    aktualne::VehicleRow r;
    r.NAZWA = "WX 12345";
    r.OPIS = "2026.03.01-08:15";
    r.SZEROKOSC = "52.2057500N";
    r.DLUGOSC = "19.2057500E";
    r.PREDKOSC = "45.67 Km/h";
    r.VGRANICZNA = "90 Km/h";
    r.KIEROWCA = "ABC";
    r.GPS = "OK";
    r.SILNIK = "ZA\xA3";
    r.PALIWO = "Sonda-57 %";
    r.PUNKTY = "12300 m";
    return r;
}

TEST(RecordFromRow, ReadsEveryColumnOfATypicalRow) {
    const Instant received = Instant(1'772'345'678'123'456us);
    const HistoryRecord r = RecordFromRow(row(), received);
    EXPECT_EQ(r.vehicle, "WX 12345");
    EXPECT_EQ(r.received, received);
    EXPECT_EQ(r.deviceTime, DateTime::fromParts(2026, 3, 1, 8, 15));
    EXPECT_DOUBLE_EQ(*r.latitude, 52.20575);
    EXPECT_DOUBLE_EQ(*r.longitude, 19.20575);
    EXPECT_DOUBLE_EQ(*r.speedKmh, 45.67);
    EXPECT_EQ(r.speedLimitKmh, 90);
    EXPECT_EQ(r.driver, "ABC");
    EXPECT_EQ(r.gpsFix, true);
    EXPECT_EQ(r.engineOn, true);
    EXPECT_EQ(r.fuel, "Sonda-57 %");
    EXPECT_EQ(r.distanceM, 12300);
}

// The row's texts as the frame decoding leaves them: a decimal comma under Polish settings, a speed
// cut to its column's ten characters, the converter's "0" for a coordinate it could not read, a
// column a bad date left empty, the Windows-1250 letters of the engine and fuel texts.
TEST(RecordFromRow, ReadsTheTextsTheSessionsWrite) {
    struct Case {
        const char* what;
        void (*change)(aktualne::VehicleRow&);
        void (*check)(const HistoryRecord&);
    };
    const Case cases[] = {
        {"decimal comma",
         [](aktualne::VehicleRow& r) {
             r.SZEROKOSC = "52,2057500S";
             r.DLUGOSC = "19,2057500W";
             r.PREDKOSC = "0,50 Km/h";
         },
         [](const HistoryRecord& h) {
             EXPECT_DOUBLE_EQ(*h.latitude, -52.20575);
             EXPECT_DOUBLE_EQ(*h.longitude, -19.20575);
             EXPECT_DOUBLE_EQ(*h.speedKmh, 0.5);
         }},
        {"speed of 100 km/h or more cut to ten characters",
         [](aktualne::VehicleRow& r) { r.PREDKOSC = "123.45 Km/"; },
         [](const HistoryRecord& h) { EXPECT_DOUBLE_EQ(*h.speedKmh, 123.45); }},
        {"coordinate the converter could not read", [](aktualne::VehicleRow& r) { r.DLUGOSC = "0"; },
         [](const HistoryRecord& h) {
             EXPECT_FALSE(h.longitude);
             EXPECT_FALSE(h.latitude) << "half a position is no position";
         }},
        {"columns a bad date left empty in a new row",
         [](aktualne::VehicleRow& r) { r.OPIS = r.SZEROKOSC = r.DLUGOSC = ""; },
         [](const HistoryRecord& h) {
             EXPECT_FALSE(h.deviceTime);
             EXPECT_FALSE(h.latitude);
         }},
        {"engine off, no fix",
         [](aktualne::VehicleRow& r) {
             r.SILNIK = "WY\xA3";
             r.GPS = "BRAK";
         },
         [](const HistoryRecord& h) {
             EXPECT_EQ(h.engineOn, false);
             EXPECT_EQ(h.gpsFix, false);
         }},
        {"fix never reported", [](aktualne::VehicleRow& r) { r.GPS = ""; },
         [](const HistoryRecord& h) { EXPECT_FALSE(h.gpsFix); }},
        {"Windows-1250 texts become UTF-8",
         [](aktualne::VehicleRow& r) {
             r.NAZWA = "\xA3\xD3\xAF";
             r.PALIWO = "Sonda-b\xB3\xB9"
                        "d";
             r.KIEROWCA = "\xB9\xEA\x9C";
         },
         [](const HistoryRecord& h) {
             EXPECT_EQ(h.vehicle, "ŁÓŻ");
             EXPECT_EQ(h.fuel, "Sonda-błąd");
             EXPECT_EQ(h.driver, "ąęś");
         }},
        {"numbers that are not numbers",
         [](aktualne::VehicleRow& r) {
             r.PREDKOSC = "Km/h";
             r.VGRANICZNA = "";
             r.PUNKTY = "1.5 m";
         },
         [](const HistoryRecord& h) {
             EXPECT_FALSE(h.speedKmh);
             EXPECT_FALSE(h.speedLimitKmh);
             EXPECT_FALSE(h.distanceM);
         }},
        {"impossible device date", [](aktualne::VehicleRow& r) { r.OPIS = "2026.02.31-08:15"; },
         [](const HistoryRecord& h) { EXPECT_FALSE(h.deviceTime); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        aktualne::VehicleRow r = row();
        c.change(r);
        c.check(RecordFromRow(r, Instant{}));
    }
}

// Local civil time under the rules of Warsaw: the autumn hour that repeats and the spring hour
// that is skipped are where a store of local times would go wrong.
class WarsawTime : public ::testing::Test {
  protected:
    LocalZone m_zone{"Europe/Warsaw"};
};

TEST_F(WarsawTime, InstantsAndLocalTimesConvertBothWays) {
    const Instant winter = InstantFromLocal(DateTime::fromParts(2026, 1, 15, 12, 0));
    EXPECT_EQ(UtcText(winter), "2026-01-15T11:00:00Z");
    const Instant summer = InstantFromLocal(DateTime::fromParts(2026, 7, 15, 12, 0));
    EXPECT_EQ(UtcText(summer), "2026-07-15T10:00:00Z");
    EXPECT_EQ(LocalFromInstant(summer), DateTime::fromParts(2026, 7, 15, 12, 0));
    // The spring day is 23 hours long, the autumn day 25.
    const auto day = [](int m, int d) {
        return InstantFromLocal(DateTime::fromParts(2026, m, d).addDays(1)) -
               InstantFromLocal(DateTime::fromParts(2026, m, d));
    };
    EXPECT_EQ(day(3, 29), 23h);
    EXPECT_EQ(day(10, 25), 25h);
    // Both 02:30 of the autumn night show as 02:30 local time, an hour apart as instants.
    const Instant first = Instant(std::chrono::sys_days{std::chrono::year{2026} / 10 / 25} + 0h + 30min);
    const Instant second = first + 1h;
    EXPECT_EQ(LocalFromInstant(first), DateTime::fromParts(2026, 10, 25, 2, 30));
    EXPECT_EQ(LocalFromInstant(second), DateTime::fromParts(2026, 10, 25, 2, 30));
}

} // namespace history_record_test
} // namespace
