// Places and drivers through CSV files as the office keeps them in a spreadsheet.
#include "CatalogCsv.h"

#include <gtest/gtest.h>

namespace {
namespace catalog_csv_test {

TEST(CatalogCsv, PlacesComeBackAsTheyWereWritten) {
    const std::vector<Place> places = {{0, "Magazyn; rampa \"A\"", 52.229712, 21.012218, 300},
                                       {0, "=Klient", -33.8688, 151.2093, 5000}};
    const std::string csv = PlacesCsv(places);
    EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(csv.find("\r\n\"Magazyn; rampa \"\"A\"\"\";52,229712;21,012218;300\r\n"), std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\r\n'=Klient;-33,868800;151,209300;5000\r\n"), std::string::npos) << csv;
    const auto back = ReadPlacesCsv(csv);
    EXPECT_EQ(back.items, places);
    EXPECT_TRUE(back.problems.empty());
}

TEST(CatalogCsv, APlacesFileFromASpreadsheetIsReadAndItsBadLinesNamed) {
    const auto read = ReadPlacesCsv("nazwa;lat;lon;promien\n"
                                    "Baza;52,2;21,0;300\n"
                                    "\n"
                                    "Klient B;52.3349;21.2207;150\r\n"
                                    "Za mały;52;21;20\n"
                                    "Bez promienia;52;21\n"
                                    "Zła liczba;52,x;21;100\n"
                                    "\"Wielo\nwierszowy\";50;20;100\n"
                                    "Baza,Zachód,51.1,17.0,200\n");
    ASSERT_EQ(read.items.size(), 2u);
    EXPECT_EQ(read.items[0], (Place{0, "Baza", 52.2, 21.0, 300}));
    EXPECT_EQ(read.items[1], (Place{0, "Klient B", 52.3349, 21.2207, 150}));
    EXPECT_EQ(read.problems.size(), 5u) << testing::PrintToString(read.problems);
    EXPECT_EQ(read.problems.at(0).substr(0, 10), "wiersz 5: ");
}

TEST(CatalogCsv, AFileFromAnOlderSpreadsheetInWindows1250IsReadAsSuch) {
    const auto read = ReadDriversCsv("ABC;Jan \xA3\xB9\x9Cki\r\n");
    EXPECT_EQ(read.items, (std::vector<DriverName>{{"ABC", "Jan Łąśki"}}));
    EXPECT_EQ(ReadPlacesCsv("\xA3\xF3"
                            "d\x9F;51,76;19,46;300\n")
                  .items.at(0)
                  .name,
              "Łódź");
}

TEST(CatalogCsv, DriversComeBackAndTheirHeaderIsSkipped) {
    const std::vector<DriverName> drivers = {{"ABC", "Jan Kowalski"}, {"X;Y", "Anna \"Ania\" Nowak"}};
    const auto back = ReadDriversCsv(DriversCsv(drivers));
    EXPECT_EQ(back.items, drivers);
    EXPECT_TRUE(back.problems.empty());
    const auto read = ReadDriversCsv("ABC \x7F;Jan\x01\nQQQ\n;Bez identyfikatora\n");
    EXPECT_EQ(read.items, (std::vector<DriverName>{{"ABC", "Jan"}}));
    EXPECT_EQ(read.problems.size(), 2u);
}

} // namespace catalog_csv_test
} // namespace
