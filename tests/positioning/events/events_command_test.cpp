// Beaconhall --zdarzenia beside a server: the events of a range, one vehicle's or all, as our CSV
// and as a spreadsheet that openpyxl reads; a bad command line and an unknown vehicle.
#include "EventsCommand.h"
#include "SqliteHistoryStore.h"

#include "FileIo.h"
#include "LocalZone.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {
namespace events_command_test {

using namespace std::chrono_literals;

// Each test gets its own scratch folder with a settings file and a small history, and calls the
// command in-process through run(), so exit code, output and error text can be checked without
// starting a program.
class EventsCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // The stream is a temporary and closes at the end of the statement, so the settings are on
        // disk before the command reads them. Katalog names the same folder that receives
        // Historia.sqlite below.
        std::ofstream(folder.path() / "serwer.ini", std::ios::binary)
            << "[Ustawienia]\r\nKatalog=" << folder.path().string()
            << "\r\n[Historia]\r\nSerwer=biuro:4500\r\n";
        // The store is local to SetUp, so the writing side is gone before a test runs the command
        // on the same database.
        SqliteHistoryStore store(folder.path() / "Historia.sqlite", "biuro:4500", StoreUse::Write);
        const Instant t = InstantFromLocal(DateTime::fromParts(2026, 3, 2, 9, 0, 0));
        std::vector<FleetEvent> events(4);
        for (FleetEvent& e : events)
            e.server = "biuro:4500";
        events[0].vehicle = "WX1";
        events[0].kind = EventKind::Predkosc;
        events[0].start = t;
        // 95 seconds, which the CSV shows as 0:01:35 and the spreadsheet as a timedelta of the
        // same length.
        events[0].end = t + 95s;
        events[0].speedKmh = 96.5;
        events[0].limitKmh = 50;
        events[0].latitude = 52.22970;
        events[0].longitude = 21.01220;
        events[1].vehicle = "WX2";
        events[1].kind = EventKind::Cisza;
        // This event gets no end, so its end and duration columns must come out empty, not as
        // zero.
        events[1].start = t + 1h;
        events[1].note = "brak raportów dłużej niż 60 min";
        events[2].vehicle = "WX1";
        events[2].kind = EventKind::Paliwo;
        events[2].detail = "spadek";
        events[2].start = t + 2h;
        events[2].end = t + 3h;
        events[2].fuelBefore = 60;
        events[2].fuelAfter = 38;
        // A place given here is printed as it stands, while the first event has only coordinates
        // and its Miejsce column shows those instead.
        events[2].place = "Baza Żerań";
        events[3].vehicle = "WX1";
        events[3].kind = EventKind::Cisza;
        // 2026-03-04 09:00. It belongs to WX1, so the longer WX2 query in the first test covers
        // its time and must still leave it out.
        events[3].start = t + 48h; // outside the range
        store.events().saveEvents(events);
        // The acknowledgement goes by events[0].id, which nothing in SetUp assigns, so the save
        // has to come first. The moment t + 10min is the 09:10:00 in the Potwierdzono column.
        store.events().acknowledge(events[0].id, t + 10min, "kierowca upomniany");
    }

    // Returns the command's exit code: 0 when the file was written, 1 for a vehicle the history
    // does not know, 2 for a bad command line. Both streams are emptied first, so a check sees the
    // text of the latest call alone.
    int run(std::vector<std::string> args) {
        out.str({});
        err.str({});
        return RunEventsCommand(args, folder.path(), out, err);
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    // SetUp and the expected texts both work in local time and need the same zone throughout.
    LocalZone zone{"Europe/Warsaw"};
    ScratchFolder folder{"events_command"};
    std::ostringstream out, err;
};

// A last day given without a time is included whole: 2026-03-02 to 2026-03-02 is reported as
// ending on 2026-03-03 00:00. Three of the four events fall inside it.
TEST_F(EventsCommand, OneLinePerEventOfTheRangeOldestFirst) {
    const auto file = folder.path() / "zdarzenia.csv";
    ASSERT_EQ(run({"wszystkie", "2026-03-02", "2026-03-02", file.string()}), 0) << err.str();
    EXPECT_EQ(out.str(),
              "Zdarzenia (wszystkie pojazdy) od 2026-03-02 00:00 do 2026-03-03 00:00: 3; zapisano " +
                  file.string() + "\n");
    // Compared byte for byte: a UTF-8 byte order mark, semicolons between columns, decimal commas
    // and CRLF line ends. Empty columns keep their semicolons, so values stay under their
    // headings.
    EXPECT_EQ(ReadWholeFile(file),
              "\xEF\xBB\xBF"
              "Pojazd;Rodzaj;Szczegół;Początek;Koniec;Czas trwania;Miejsce;Szerokość;Długość;Vmax [km/h];"
              "Ograniczenie [km/h];Paliwo przed [%];Paliwo po [%];Opis;Potwierdzono;Uwaga\r\n"
              "WX1;predkosc;;2026-03-02 09:00:00;2026-03-02 09:01:35;0:01:35;52,22970 N 21,01220 "
              "E;52,22970;21,01220;"
              "96,5;50;;;96,5 km/h przy ograniczeniu 50 km/h, przez 0:01:35;2026-03-02 09:10:00;kierowca "
              "upomniany\r\n"
              "WX2;cisza;;2026-03-02 10:00:00;;;;;;;;;;brak raportów dłużej niż 60 min;;\r\n"
              "WX1;paliwo;spadek;2026-03-02 11:00:00;2026-03-02 12:00:00;1:00:00;Baza Żerań;;;;;60;38;"
              "spadek paliwa z 60 % do 38 % na postoju (możliwa kradzież);;\r\n");
    // Four days, which now hold all four events, but only one is of WX2. The count of 1 therefore
    // comes from the vehicle and not from the range.
    ASSERT_EQ(run({"WX2", "2026-03-02", "2026-03-05", file.string()}), 0) << err.str();
    EXPECT_NE(out.str().find(": 1;"), std::string::npos) << out.str();
}

// The range is given with times of day here. openpyxl reports the type of each cell, so moments,
// durations and numbers written as text would fail even if they looked right.
TEST_F(EventsCommand, ASpreadsheetWithRealMomentsAndNumbers) {
    // A non-zero status covers a missing interpreter as well as a missing module, and either one
    // skips the test.
    if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-openpyxl missing";
    const auto file = folder.path() / "zdarzenia.xlsx";
    ASSERT_EQ(run({"WX1", "2026-03-02T08:00", "2026-03-02T12:00", file.string()}), 0) << err.str();
    const auto script = folder.path() / "read.py";
    // The script reads rows 2 and 3, the two events. Its slices take the first six columns and
    // then columns 10 and 11, the top speed and the limit.
    std::ofstream(script) << R"py(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
print(ws.title, ws.max_row)
for row in ws.iter_rows(min_row=2, max_row=3):
    print("|".join("%s:%s" % (type(c.value).__name__, c.value) for c in row[:6] + row[9:11]))
)py";
    // Error output goes to the same file, so a Python traceback appears in the message of the
    // assertion that follows.
    const std::string command = "/usr/bin/python3 " + script.string() + " " + file.string() + " > " +
                                (folder.path() / "out.txt").string() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadWholeFile(folder.path() / "out.txt");
    EXPECT_EQ(ReadWholeFile(folder.path() / "out.txt"),
              "Zdarzenia 4\n"
              "str:WX1|str:predkosc|NoneType:None|datetime:2026-03-02 09:00:00|datetime:2026-03-02 09:01:35|"
              "timedelta:0:01:35|float:96.5|int:50\n"
              "str:WX1|str:paliwo|str:spadek|datetime:2026-03-02 11:00:00|datetime:2026-03-02 12:00:00|"
              "timedelta:1:00:00|NoneType:None|NoneType:None\n");
}

TEST_F(EventsCommand, WhatItRefuses) {
    const std::string file = (folder.path() / "x.csv").string();
    // The output file is missing from the arguments, which brings up the usage text.
    EXPECT_EQ(run({"WX1", "2026-03-02", "2026-03-02"}), 2);
    EXPECT_NE(err.str().find("Użycie: Beaconhall --zdarzenia"), std::string::npos) << err.str();
    // There is no month 13, so the date is refused as a bad command line before any file is made.
    EXPECT_EQ(run({"WX1", "2026-13-02", "2026-03-02", file}), 2);
    EXPECT_EQ(run({"WX1", "2026-03-02", "2026-03-02", (folder.path() / "x.pdf").string()}), 2);
    // The command line is well formed here and only the vehicle is unknown, hence 1 and not 2.
    EXPECT_EQ(run({"WX9", "2026-03-02", "2026-03-02", file}), 1);
    EXPECT_NE(err.str().find("Pojazdu WX9 nie ma w historii"), std::string::npos) << err.str();
    EXPECT_EQ(run({"WX1", "2026-03-02", "2026-03-02", folder.path().string()}), 2)
        << "a folder has no extension";
    // Asked once at the end for all the calls above that named this file: a refusal must not leave
    // an empty or partial export behind.
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace events_command_test
} // namespace
