#include "Aktualne.h"
#include "AktualneLines.h"

#include "IniFile.h"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {
namespace aktualne_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string titleLine =
    "\"Nazwa\";\"Grupa Kategoria Infomation\";\"Data-godzina\";\"Kierowca\";\"Pr\xEA"
    "dko\x9C\xE6\";\"GPS\";\"Silnik\";\"Punkty\";\"Vgraniczna\";\"Licencja\";\"Paliwo\";"
    "\"Licznik\";\"Szeroko\x9C\xE6 geograficzna Latitude\";\"D\xB3ugo\x9C\xE6 geograficzna "
    "Longitude\";\"Odczyt\";\"PROBA_ODCZYTU\"\r\n";

VehicleRow fullRow() {
    VehicleRow r;
    r.NAZWA = "A\"B";
    r.OPIS = "2005.06.19-22:22";
    r.KIEROWCA = "Brak ID";
    r.PREDKOSC = "0.50 Km/h";
    r.GPS = "OK";
    r.SILNIK = "ZA\xA3";
    r.PUNKTY = "12300 m";
    r.VGRANICZNA = "90 Km/h";
    r.LICENCJA = "0012A4FF00003B01";
    r.PALIWO = "Plywak-57 %";
    r.LICZNIK_ODCZYTOW = 3;
    r.SZEROKOSC = "52.2057500N";
    r.DLUGOSC = "19.2057500E";
    r.ODCZYT = DateTime::fromParts(2024, 5, 24, 14, 3, 7);
    r.PROBA_ODCZYTU = DateTime::fromParts(2024, 5, 24);
    return r;
}

VehicleRow sparseRow() {
    VehicleRow r;
    r.NAZWA = "B";
    r.KIEROWCA = std::string("x\r\ny\0z", 6);
    return r;
}

struct TempFolder {
    fs::path path = fs::temp_directory_path() / ("aktualne_test_" + std::to_string(::getpid()));
    TempFolder() { fs::create_directories(path); }
    ~TempFolder() { fs::remove_all(path); }
};

TEST(AktualneText, WritesTitlesQuotedEscapedValuesAndEmptyFieldsByteForByte) {
    VehicleTable t;
    t.post(sparseRow());
    t.post(fullRow());
    const std::string expected =
        titleLine + "\"A\"\"B\";\"Post\xF3j\";\"2005.06.19-22:22\";\"Brak ID\";\"0.50 "
                    "Km/h\";\"OK\";\"ZA\xA3\";\"12300 m\";"
                    "\"90 Km/h\";\"0012A4FF00003B01\";\"Plywak-57 %%\";\"3\";\"52.2057500N\";\"19.2057500E\";"
                    "\"24/05/2024 14:03:07\";\"24/05/2024\"\r\n"
                    "\"B\";\"Jazda\";;\"x%c%ny%0z\";;;;;;;;\"0\";;;;\r\n";
    EXPECT_EQ(AktualneText(t), expected);
}

TEST(AktualneText, RowLoadedWithOnlyItsKeyIsWrittenBackWithFourteenEmptyFields) {
    VehicleTable t;
    ReadAktualneText(titleLine + "\"C\";;;;;;;;;;;;;;;\r\n", t);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_FALSE(t.find("C")->LICZNIK_ODCZYTOW);
    EXPECT_EQ(AktualneText(t), titleLine + "\"C\";\"Jazda\";;;;;;;;;;;;;;\r\n");
}

TEST(AktualneText, EmptyTableIsTheTitleLineAlone) {
    EXPECT_EQ(AktualneText(VehicleTable{}), titleLine);
}

TEST(AktualneText, WhatIsWrittenReadsBackAsTheSameRows) {
    VehicleTable t;
    t.post(fullRow());
    t.post(sparseRow());
    VehicleTable back;
    ReadAktualneText(AktualneText(t), back);
    EXPECT_EQ(back.rows(), t.rows());
}

// The lines kept from one save to the next: after every kind of change to the table the text is
// the one the whole table gives, a row changed, removed, put back or replaced never keeping its old
// line, and a copied table keeping the lines of neither.
TEST(AktualneText, LinesKeptBetweenSavesGiveTheWholeTableAfterEveryChange) {
    VehicleTable t;
    AktualneLines lines;
    auto named = [](const std::string& name, const std::string& speed) {
        VehicleRow r = fullRow();
        r.NAZWA = name;
        r.PREDKOSC = speed;
        return r;
    };
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"rows added",
         [&] {
             for (int i = 0; i < 200; ++i)
                 t.post(named("V" + std::to_string(i), "1.00 Km/h"));
         }},
        {"a row changed", [&] { t.post(named("V17", "88.00 Km/h")); }},
        {"a row added before the others",
         [&] {
             t.post(sparseRow());
             t.post(named("A", "2.00 Km/h"));
         }},
        {"a row removed", [&] { t.erase("V18"); }},
        {"rows removed by a rule",
         [&] { t.eraseIf([](const VehicleRow& r) { return r.NAZWA.size() == 3; }); }},
        {"a removed row back, changed", [&] { t.post(named("V18", "3.00 Km/h")); }},
        {"a row read in anew",
         [&] {
             t.erase("B");
             t.insertNew(named("B", "4.00 Km/h"));
         }},
        {"most rows gone", [&] { t.eraseIf([](const VehicleRow& r) { return r.NAZWA != "V1"; }); }},
        {"the table emptied and filled again",
         [&] {
             t.clear();
             for (int i = 0; i < 3; ++i)
                 t.post(named("V" + std::to_string(i), "5.00 Km/h"));
         }},
        {"nothing changed", [] {}},
    };
    for (const auto& [what, change] : changes) {
        change();
        EXPECT_EQ(lines.text(t), AktualneText(t)) << what;
    }
    VehicleTable copy = t;
    copy.post(named("V1", "6.00 Km/h"));
    EXPECT_EQ(lines.text(copy), AktualneText(copy));
    EXPECT_EQ(lines.text(t), AktualneText(t));
}

TEST(AktualneRead, LoadsEveryKindOfValue) {
    // Titles in another case and order, a computed and an unknown column, quoted and unquoted
    // values, escapes, a one-digit hour, a date alone, empty lines, a NUL between lines and a line
    // with more fields than titles.
    const std::string file =
        std::string("\"licencja\";NAZWA;\"Grupa Kategoria Infomation\";Extra;\"Odczyt\";"
                    "\"proba_odczytu\";\"LICZNIK\";\"Paliwo\";\"Kierowca\"\r\n\r\n") +
        "\"0012\";\"WX\"\"1\";\"Postoj\";zzz;\"05/01/2024 7:05:09\";\"31/12/2023\";\"7\";"
        "\"Sonda-4 %%\";\"a%cb%nc%0d%q\"\n" +
        std::string("\0\0", 2) + ";XY1;;;;;;;\r\n" + "\"\";\"\"\r\n" +
        "\"0099\";XY2;;;;;\"3\";;\"k\";\"x\";\"01/01/2024\";\"9\"\r\n";
    VehicleTable t;
    ReadAktualneText(file, t);
    ASSERT_EQ(t.size(), 4u);
    const VehicleRow* longer = t.find("XY2");
    ASSERT_NE(longer, nullptr); // the fields past the titles belong to no column
    EXPECT_EQ(longer->LICENCJA, "0099");
    EXPECT_EQ(longer->LICZNIK_ODCZYTOW, 3);
    EXPECT_EQ(longer->KIEROWCA, "k");
    EXPECT_FALSE(longer->ODCZYT);
    const VehicleRow* e = t.find("");
    ASSERT_NE(e, nullptr); // a quoted empty field gives the empty text
    const VehicleRow* w = t.find("WX\"1");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->LICENCJA, "0012");
    EXPECT_EQ(w->ODCZYT, DateTime::fromParts(2024, 1, 5, 7, 5, 9));
    EXPECT_EQ(w->PROBA_ODCZYTU, DateTime::fromParts(2023, 12, 31));
    EXPECT_EQ(w->LICZNIK_ODCZYTOW, 7);
    EXPECT_EQ(w->PALIWO, "Sonda-4 %");
    EXPECT_EQ(w->KIEROWCA, std::string("a\rb\nc\0d%q", 9));
    const VehicleRow* x = t.find("XY1");
    ASSERT_NE(x, nullptr);
    EXPECT_FALSE(x->LICZNIK_ODCZYTOW); // an empty field leaves the counter empty
    EXPECT_FALSE(x->ODCZYT);
    EXPECT_FALSE(x->PROBA_ODCZYTU);
    EXPECT_EQ(x->PALIWO, "");
}

TEST(AktualneRead, ABadValueOrARepeatedKeyEndsTheLoadKeepingEarlierRows) {
    struct Case {
        const char* name;
        std::string lines;
        std::size_t rowsKept;
    } cases[] = {
        {"bad date", "\"A\";\"\"\r\n\"B\";\"32/01/2024\"\r\n\"C\";\"\"\r\n", 1},
        {"bad counter", "\"A\";\"\"\r\n\"B\";\"\"\r\n\"C\";\"x\"\r\n", 2},
        {"repeated key", "\"A\";\"\"\r\n\"B\";\"\"\r\n\"A\";\"\"\r\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string secondTitle = std::string(c.name) == "bad counter" ? "\"Licznik\"" : "\"Odczyt\"";
        VehicleTable t;
        EXPECT_THROW(ReadAktualneText("\"Nazwa\";" + secondTitle + "\r\n" + c.lines, t), std::runtime_error);
        EXPECT_EQ(t.size(), c.rowsKept);
    }
}

TEST(CurrentTableFile, SaveReplacesTheFileAndLoadReadsItUnderTheLock) {
    TempFolder dir;
    asio::io_context io;
    TableLock lock(io.get_executor());
    VehicleTable t;
    t.post(fullRow());
    std::ofstream(AktualnePath(dir.path)) << "old";
    SaveCurrentTable(t, dir.path);
    EXPECT_EQ(ReadWholeFile(AktualnePath(dir.path)), AktualneText(t));
    // Only the file itself is left: the temporary file was renamed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);

    VehicleTable loaded;
    EXPECT_TRUE(LoadCurrentTable(lock, loaded, dir.path));
    EXPECT_FALSE(lock.isLocked());
    EXPECT_EQ(loaded.rows(), t.rows());
}

TEST(CurrentTableFile, LoadGivesUpWhileTheLockStaysHeldAndReleasesItOnErrors) {
    TempFolder dir;
    asio::io_context io;
    TableLock lock(io.get_executor());
    VehicleTable t;
    ASSERT_TRUE(lock.tryLock());
    EXPECT_FALSE(LoadCurrentTable(lock, t, dir.path, 1ms, 3));
    lock.unlock();
    // Missing file: the error reaches the caller, and the lock is free again.
    EXPECT_THROW(LoadCurrentTable(lock, t, dir.path, 1ms, 3), std::runtime_error);
    EXPECT_FALSE(lock.isLocked());
}

TEST(CurrentTableFile, SaveIntoAMissingFolderFailsAndLeavesNothing) {
    TempFolder dir;
    VehicleTable t;
    EXPECT_THROW(SaveCurrentTable(t, dir.path / "missing"), std::runtime_error);
    EXPECT_FALSE(fs::exists(dir.path / "missing"));
}

} // namespace aktualne_test
} // namespace
