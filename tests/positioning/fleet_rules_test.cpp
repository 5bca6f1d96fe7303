/*
 * Checks the rules that turn the texts of a vehicle's row into a position, an overspeed, a silence
 * or a state, then the map settings and the board of running downloads. Most tests are tables of
 * inputs and expected results, run in a loop that prints the failing case. The time is always
 * passed in as a fixed moment, so results at the exact limit do not depend on when the tests run.
 * Rows are built by hand with only the fields that a rule reads.
 */
#include "DownloadBoard.h"
#include "FleetRules.h"
#include "MapSettings.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {
namespace fleet_rules_test {

// The reference moment for all the ages below: the texts in the tables are chosen by their
// distance from 2024-05-24 10:30.
const DateTime now = DateTime::fromParts(2024, 5, 24, 10, 30, 0);

// Fills in only the name and the two speed texts. A row made this way has no receipt time until a
// test sets one.
VehicleRow rowWith(std::string speed, std::string limit) {
    VehicleRow row;
    row.NAZWA = "WX1";
    row.PREDKOSC = std::move(speed);
    row.VGRANICZNA = std::move(limit);
    return row;
}

// The closing letter is required and gives the sign, so 33.8688000S reads as -33.8688. A decimal
// comma is accepted. Text without a letter, without a number or with something in front of it
// gives no value, not zero.
TEST(FleetRules, CoordinatesReadBackFromTheirTexts) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"52.2057500N", 52.20575}, {"19.2057500E", 19.20575}, {"33.8688000S", -33.8688},
        {"0.1276000W", -0.1276},   {"52,2057500N", 52.20575}, {"179.9999999E", 179.9999999},
        {"0", std::nullopt},       {"", std::nullopt},        {"52.2057500", std::nullopt},
        {"N", std::nullopt},       {"x52.1N", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto value = CoordinateOfText(c.text);
        // An ASSERT, because the comparison below dereferences both optionals and may only run
        // once they agree on having a value.
        ASSERT_EQ(value.has_value(), c.value.has_value()) << c.text;
        if (value) {
            EXPECT_NEAR(*value, *c.value, 1e-9) << c.text;
        }
    }
}

// Both coordinates have to be usable or there is no position. The table has a missing one on
// either side, 0/0, a latitude beyond 90, a longitude beyond 180, and a swapped pair that fails by
// its letters although the numbers would fit.
TEST(FleetRules, APositionNeedsBothCoordinatesInRangeAndNotNullIsland) {
    VehicleRow row;
    row.SZEROKOSC = "52.2297000N";
    row.DLUGOSC = "21.0122000E";
    ASSERT_TRUE(PositionOf(row));
    EXPECT_NEAR(PositionOf(row)->latitude, 52.2297, 1e-9);
    EXPECT_NEAR(PositionOf(row)->longitude, 21.0122, 1e-9);
    const std::pair<const char*, const char*> none[] = {
        {"0", "21.0122000E"},           {"52.2297000N", ""},
        {"0.0000000N", "0.0000000E"},   {"95.0000000N", "1.0000000E"},
        {"21.0122000E", "52.2297000N"}, {"52.2297000N", "200.0000000W"},
    };
    for (const auto& [lat, lon] : none) {
        row.SZEROKOSC = lat;
        row.DLUGOSC = lon;
        EXPECT_FALSE(PositionOf(row)) << lat << " " << lon;
    }
}

// The numbers the frame's texts were written from, compared as numbers: above the limit is too
// fast, at it is not, and a limit of 0 is none.
TEST(FleetRules, TooFastIsASpeedAboveANonZeroLimit) {
    struct Case {
        const char* speed;
        const char* limit;
        bool tooFast;
    };
    // Compared in hundredths: 90.01 is 9001 against 90 * 100 = 9000, so it is too fast, and 90.00
    // is not. As text "9.50" would sort above "10". The unit may be cut short, and a missing speed
    // or limit never counts as too fast. The largest limit gives 99999999900 hundredths, more than
    // 32 bits hold.
    const Case cases[] = {
        {"90.00 Km/h", "90 Km/h", false},
        {"90.01 Km/h", "90 Km/h", true},
        {"89.99 Km/h", "90 Km/h", false},
        {"100.00 Km/", "90 Km/h", true},
        {"9.50 Km/h", "10 Km/h", false},
        {"120,50 Km/h", "120 Km/h", true},
        {"150.00 Km/h", "0 Km/h", false},
        {"0.00 Km/h", "0 Km/h", false},
        {"", "90 Km/h", false},
        {"95.00 Km/h", "", false},
        {"9999.99 Km", "9999 Km/h", true},
        {"1000.00 Km", "999 Km/h", true},
        // Numbers no frame sends but a file may hold: no overflow.
        {"999999999.99", "999999999 Km/h", true},
        {"1.00 Km/h", "999999999 Km/h", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsTooFast(rowWith(c.speed, c.limit)), c.tooFast) << c.speed << " / " << c.limit;
    EXPECT_EQ(SpeedHundredths("45.67 Km/h"), 4567);
    // A single decimal means tenths, so "45.6" is 4560 and not 456.
    EXPECT_EQ(SpeedHundredths("45.6 Km/h"), 4560);
    EXPECT_EQ(SpeedLimitKmh("90 Km/h"), 90);
}

// By the server's clock from the last frame; a row loaded at start counts from its own report time.
TEST(FleetRules, SilentIsMoreThanTheLimitSinceTheLastReport) {
    struct Case {
        const char* what;
        std::optional<DateTime> received;
        const char* opis;
        bool silent;
    };
    // With a receipt time the device's own time in OPIS plays no part, whether older or newer.
    // Without one OPIS decides: exactly 60 minutes is not yet silent, a time ahead of the server
    // is not silent either, and a time that is missing or impossible, such as 31 February, is.
    const Case cases[] = {
        {"received exactly 60 min ago", now.addSeconds(-3600), "2024.05.24-10:30", false},
        {"received 60 min 1 s ago", now.addSeconds(-3601), "2024.05.24-10:30", true},
        {"received just now, device time old", now, "2024.05.20-08:00", false},
        {"received long ago, device time now", now.addSeconds(-7200), "2024.05.24-10:30", true},
        {"loaded, reported 59 min ago", std::nullopt, "2024.05.24-09:31", false},
        {"loaded, reported 60 min ago", std::nullopt, "2024.05.24-09:30", false},
        {"loaded, reported 61 min ago", std::nullopt, "2024.05.24-09:29", true},
        {"loaded, device clock ahead", std::nullopt, "2024.05.24-12:00", false},
        {"loaded, no time", std::nullopt, "", true},
        {"loaded, impossible time", std::nullopt, "2024.02.31-10:00", true},
    };
    for (const Case& c : cases) {
        VehicleRow row = rowWith("50.00 Km/h", "90 Km/h");
        row.received = c.received;
        row.OPIS = c.opis;
        EXPECT_EQ(IsSilent(row, now, 60), c.silent) << c.what;
        // StateOf has to agree with IsSilent for every row, although the row's speed of 50 km/h
        // would otherwise make it a moving one.
        EXPECT_EQ(StateOf(row, now, 60) == VehicleState::Silent, c.silent) << c.what;
    }
}

TEST(FleetRules, NotReportedForDaysCountsFromTheServersClockAndDisbelievesAFarFutureDeviceTime) {
    struct Case {
        const char* what;
        std::optional<DateTime> received;
        const char* opis;
        bool removable; // with 30 days
    };
    // The limit is exact to the second: 30 days is kept, 30 days and 1 s is removable. A device
    // clock one hour ahead is believed, but one in 2099 is not, since such a row would otherwise
    // never grow old enough to be removed.
    const Case cases[] = {
        {"received 30 days ago to the second", now.addDays(-30), "2020.01.01-00:00", false},
        {"received 30 days and 1 s ago", now.addDays(-30).addSeconds(-1), "2024.05.24-10:30", true},
        {"received today, device time old", now, "2020.01.01-00:00", false},
        {"loaded, reported 29 days ago", std::nullopt, "2024.04.25-10:30", false},
        {"loaded, reported 31 days ago", std::nullopt, "2024.04.23-10:30", true},
        {"loaded, device clock an hour ahead", std::nullopt, "2024.05.24-11:30", false},
        {"loaded, device time years ahead", std::nullopt, "2099.01.01-00:00", true},
        {"loaded, no time", std::nullopt, "", true},
    };
    for (const Case& c : cases) {
        VehicleRow row = rowWith("0.00 Km/h", "90 Km/h");
        row.received = c.received;
        row.OPIS = c.opis;
        EXPECT_EQ(NotReportedForDays(row, now, 30), c.removable) << c.what;
    }
}

TEST(FleetRules, StateFollowsGroupUnlessSilent) {
    VehicleRow row = rowWith("0.50 Km/h", "90 Km/h");
    row.received = now;
    EXPECT_EQ(StateOf(row, now, 60), VehicleState::Stopped);
    row.PREDKOSC = "12.00 Km/h";
    EXPECT_EQ(StateOf(row, now, 60), VehicleState::Moving);
    // The speed is still 12 km/h here, but 61 s have passed with a limit of one minute, and
    // silence takes precedence over movement.
    EXPECT_EQ(StateOf(row, now.addSeconds(61), 1), VehicleState::Silent);
}

// Each write opens the file anew and truncates it, so every read sees only the settings written
// just before it, and keys left out go back to their defaults.
TEST(MapSettingsFile, DefaultsRangesAndATileServerTurnedOff) {
    ScratchFolder dir("map_settings");
    const auto ini = dir.path() / "serwer.ini";
    MapSettings s = ReadMapSettings(ini);
    // No value means that the file does not mention a tile server. That is different from the
    // empty string further down, which comes from a key present with nothing after it and turns
    // the tiles off.
    EXPECT_FALSE(s.tileUrl);
    EXPECT_EQ(s.attribution, "\xA9 OpenStreetMap contributors");
    EXPECT_EQ(s.tileCacheMB, 100);
    EXPECT_EQ(s.silentMinutes, 60);
    EXPECT_STREQ(MapSettings::OpenStreetMapTiles, "https://tile.openstreetmap.org/{z}/{x}/{y}.png");

    // The section is written in lower case here and must be found all the same.
    std::ofstream(ini)
        << "[Ustawienia]\r\nPort=4500\r\n[mapa]\r\nKafelki=http://127.0.0.1:8080/{z}/{x}/{y}.png\r\n"
           "Atrybucja=Mapa: nasz serwer\r\nKafelkiMB=500\r\nBezRaportuMinut=15\r\n";
    s = ReadMapSettings(ini);
    EXPECT_EQ(s.tileUrl, "http://127.0.0.1:8080/{z}/{x}/{y}.png");
    EXPECT_EQ(s.attribution, "Mapa: nasz serwer");
    EXPECT_EQ(s.tileCacheMB, 500);
    EXPECT_EQ(s.silentMinutes, 15);

    // Two kinds of bad value: a number below the range is raised to the minimum, so 0 becomes 1,
    // while "1x" is not a number and gives the default of 60.
    std::ofstream(ini) << "[Mapa]\r\nKafelki=\r\nKafelkiMB=0\r\nBezRaportuMinut=1x\r\n";
    s = ReadMapSettings(ini);
    EXPECT_EQ(s.tileUrl, "");
    EXPECT_EQ(s.tileCacheMB, 1);
    EXPECT_EQ(s.silentMinutes, 60);
    std::ofstream(ini) << "[Mapa]\r\nBezRaportuMinut=99999\r\n";
    // Too large a number is lowered to the maximum and does not fall back to the default.
    EXPECT_EQ(ReadMapSettings(ini).silentMinutes, MapSettings::MaxSilentMinutes);
}

// The caller keeps a counter, and changedSince() hands out a copy of the board only if something
// changed after it, moving the counter on as it does. A caller that polls therefore copies nothing
// while the downloads stand still.
TEST(DownloadBoardCopies, OnlyWhenSomethingChanged) {
    DownloadBoard board;
    std::uint64_t seen = 0;
    EXPECT_FALSE(board.changedSince(seen));
    board.clear("WX1"); // nothing there: no change
    EXPECT_FALSE(board.changedSince(seen));
    DownloadProgress p;
    p.bytes = 512;
    board.set("WX1", p);
    auto copy = board.changedSince(seen);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->at("WX1").bytes, 512u);
    // Setting an equal value is no change, so a progress report that brings nothing new causes no
    // copy.
    board.set("WX1", p); // the same again
    EXPECT_FALSE(board.changedSince(seen));
    p.stage = DownloadProgress::Stage::Failed;
    board.set("WX1", p);
    EXPECT_TRUE(board.changedSince(seen)->at("WX1").finished());
    board.clear("WX1");
    copy = board.changedSince(seen);
    ASSERT_TRUE(copy);
    // Removing the last entry is a change too: the caller gets an empty board, which is not the
    // same as getting nothing.
    EXPECT_TRUE(copy->empty());
}

} // namespace fleet_rules_test
} // namespace
