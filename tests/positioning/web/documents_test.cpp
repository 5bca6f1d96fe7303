// The JSON documents of the pages made from known rows and points: what a page reads in them.
#include "FleetJson.h"
#include "ReportJson.h"
#include "RouteJson.h"

#include "LocalZone.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
namespace documents_test {

using namespace std::chrono_literals;

// A parse error is reported with the raw text but does not stop the test; the caller then gets an
// empty object and its own checks fail as well.
QJsonObject parsed(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    return doc.object();
}

// Fills the fields as the table holds them, numbers as text with their units, so FleetJson has to
// parse "95.50 Km/h" into 95.5. The caller sets received, and ODCZYT where it wants one.
VehicleRow row(const std::string& name, const std::string& speed, const std::string& limit) {
    VehicleRow r;
    r.NAZWA = name;
    r.OPIS = "2026.03.02-09:59";
    r.PREDKOSC = speed;
    r.VGRANICZNA = limit;
    r.SILNIK = "ZA\xA3"; // ZAŁ in Windows-1250
    r.KIEROWCA = "Brak ID";
    r.SZEROKOSC = "52.2297000N";
    r.DLUGOSC = "21.0122000E";
    r.PALIWO = "57%";
    return r;
}

TEST(FleetJson, EachVehicleHasItsStateNumbersTimesAndTheTableAsItHoldsIt) {
    // Warsaw is an hour ahead of UTC on this date, so the local 10:00 below must come out as
    // 09:00Z.
    const LocalZone warsaw("Europe/Warsaw");
    const DateTime now = DateTime::fromParts(2026, 3, 2, 10, 0, 0);
    std::vector<VehicleRow> rows;
    rows.push_back(row("JAZDA", "95.50 Km/h", "90 Km/h"));
    rows.back().received = now.addSeconds(-30);
    rows.push_back(row("STOI", "0.00 Km/h", "0 Km/h"));
    // One minute over the limit of 60 passed to FleetJson, so the vehicle is silent, whatever its
    // speed says.
    rows.back().received = now.addSeconds(-61 * 60);
    rows.push_back(row("BEZ GPS", "12.00 Km/h", ""));
    // Spoils the latitude alone; the longitude stays readable, yet both must come out null, since
    // half a position cannot be drawn.
    rows.back().SZEROKOSC = "0";
    rows.back().ODCZYT = DateTime::fromParts(2026, 3, 1, 23, 5, 0);
    rows.back().LICZNIK_ODCZYTOW = 3;
    rows.back().received = now;
    const QJsonObject fleet =
        parsed(FleetJson(std::make_shared<const std::vector<VehicleRow>>(rows), now, 60, "run.7.1"));

    EXPECT_EQ(fleet.value(QStringLiteral("czas")).toString(), QStringLiteral("2026-03-02T09:00:00Z"));
    EXPECT_EQ(fleet.value(QStringLiteral("wersja")).toString(), QStringLiteral("run.7.1"));
    // The three states add up to all: 2 + 0 + 1 = 3. STOI is counted as silent and not as
    // standing, and BEZ GPS moves at 12 km/h without a position. zaSzybko is counted across the
    // states: JAZDA alone is over, 95.5 against 90.
    EXPECT_EQ(fleet.value(QStringLiteral("liczby")).toObject(),
              (QJsonObject{{QStringLiteral("wszystkie"), 3}, {QStringLiteral("jazda"), 2}, {QStringLiteral("postoj"), 0},
                           {QStringLiteral("bezRaportu"), 1}, {QStringLiteral("zaSzybko"), 1}}));
    const QJsonArray vehicles = fleet.value(QStringLiteral("pojazdy")).toArray();
    ASSERT_EQ(vehicles.size(), 3);

    const QJsonObject fast = vehicles[0].toObject();
    EXPECT_EQ(fast.value(QStringLiteral("nazwa")).toString(), QStringLiteral("JAZDA"));
    EXPECT_EQ(fast.value(QStringLiteral("stan")).toString(), QStringLiteral("jazda"));
    EXPECT_TRUE(fast.value(QStringLiteral("zaSzybko")).toBool());
    EXPECT_DOUBLE_EQ(fast.value(QStringLiteral("predkoscKmh")).toDouble(), 95.5);
    EXPECT_EQ(fast.value(QStringLiteral("limitKmh")).toInt(), 90);
    EXPECT_DOUBLE_EQ(fast.value(QStringLiteral("szerokosc")).toDouble(), 52.2297);
    EXPECT_DOUBLE_EQ(fast.value(QStringLiteral("dlugosc")).toDouble(), 21.0122);
    EXPECT_EQ(fast.value(QStringLiteral("odebrano")).toString(), QStringLiteral("2026-03-02T08:59:30Z"));
    EXPECT_EQ(fast.value(QStringLiteral("bezRaportuSekund")).toInt(), 30);
    const QJsonObject table = fast.value(QStringLiteral("tabela")).toObject();
    // Fails when a column is added to or dropped from the table object, so the number changes
    // together with the columns.
    EXPECT_EQ(table.size(), 16);
    // JSON is UTF-8, so the single Windows-1250 byte in SILNIK must have been converted on the
    // way.
    EXPECT_EQ(table.value(QStringLiteral("SILNIK")).toString(), QStringLiteral("ZAŁ"));
    EXPECT_EQ(table.value(QStringLiteral("PALIWO")).toString(), QStringLiteral("57%"));
    EXPECT_EQ(table.value(QStringLiteral("GRUPA")).toString(), QStringLiteral("Jazda"));
    EXPECT_EQ(table.value(QStringLiteral("OPIS")).toString(), QStringLiteral("2026.03.02-09:59"));
    // This row was never given an ODCZYT, which shows as null and not as an empty text.
    EXPECT_TRUE(table.value(QStringLiteral("ODCZYT")).isNull());

    // Silent by the server's clock: the last report more than the limit ago.
    const QJsonObject silent = vehicles[1].toObject();
    EXPECT_EQ(silent.value(QStringLiteral("stan")).toString(), QStringLiteral("bez_raportu"));
    EXPECT_FALSE(silent.value(QStringLiteral("zaSzybko")).toBool()) << "a limit of 0 is none";
    // The table keeps its own grouping: a silent vehicle at speed 0 is still under Postój there,
    // while stan says bez_raportu.
    EXPECT_EQ(silent.value(QStringLiteral("tabela")).toObject().value(QStringLiteral("GRUPA")).toString(),
              QStringLiteral("Postój"));

    const QJsonObject unplaced = vehicles[2].toObject();
    EXPECT_TRUE(unplaced.value(QStringLiteral("szerokosc")).isNull());
    EXPECT_TRUE(unplaced.value(QStringLiteral("dlugosc")).isNull());
    EXPECT_TRUE(unplaced.value(QStringLiteral("limitKmh")).isNull());
    // Times inside the table stay local and in the table's form, unlike czas and odebrano, which
    // are UTC.
    EXPECT_EQ(unplaced.value(QStringLiteral("tabela")).toObject().value(QStringLiteral("ODCZYT")).toString(),
              QStringLiteral("2026-03-01 23:05:00"));
    EXPECT_EQ(unplaced.value(QStringLiteral("tabela")).toObject().value(QStringLiteral("LICZNIK_ODCZYTOW")).toInt(), 3);

    // A null list of rows must still give a well-formed document, which parsed checks, with no
    // vehicles in it.
    EXPECT_EQ(parsed(FleetJson(nullptr, now, 60, "")).value(QStringLiteral("pojazdy")).toArray().size(), 0);
}

// The expected lists match i * (count - 1) / (most - 1) rounded down. For 6 points cut to 5 the
// step is 5 / 4 = 1.25, so 0, 1.25, 2.5, 3.75, 5 become 0, 1, 2, 3, 5. When count is within the
// bound all the indices stay, and a bound of 1, where that formula would divide by zero, keeps the
// first point.
TEST(RouteJson, ThinningKeepsTheEndsAndSpreadsTheRestEvenly) {
    struct Case {
        std::size_t count, most;
        std::vector<std::size_t> kept;
    };
    const Case cases[] = {
        {0, 5, {}},
        {3, 5, {0, 1, 2}},
        {5, 5, {0, 1, 2, 3, 4}},
        {6, 5, {0, 1, 2, 3, 5}},
        {101, 5, {0, 25, 50, 75, 100}},
        {10, 2, {0, 9}},
        {10, 1, {0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThinnedIndices(c.count, c.most), c.kept) << c.count << " of " << c.most;
    const auto many = ThinnedIndices(1'000'000, MostRoutePoints);
    ASSERT_EQ(many.size(), MostRoutePoints);
    EXPECT_EQ(many.back(), 999'999u);
    // Sorted and without equal neighbours together mean strictly rising, so a route is never drawn
    // backwards.
    EXPECT_TRUE(std::is_sorted(many.begin(), many.end()));
    EXPECT_EQ(std::adjacent_find(many.begin(), many.end()), many.end()) << "no point twice";
}

TEST(RouteJson, ARouteDrawsItsPlacedPointsThinnedAndItsStops) {
    // No zone is set in this test; the expected start is made with UtcText from the same instant,
    // so the result does not hang on the machine's zone.
    const Instant start = InstantFromLocal(DateTime::fromParts(2026, 3, 2, 8, 0, 0));
    std::vector<HistoryPoint> points;
    for (int i = 0; i < 30; ++i) {
        HistoryPoint p;
        p.vehicle = "WX1";
        p.received = start + std::chrono::minutes(i);
        // Report 7 counts among the 30 of punktowWszystkich but not among the 29 of
        // punktowZPozycja, and thinning works on the 29.
        if (i != 7) { // one report without a fix
            p.latitude = 52.0 + i * 0.001;
            p.longitude = 21.0;
        }
        p.speedKmh = 40;
        p.engineOn = true;
        p.driver = "ABC";
        points.push_back(p);
    }
    Movement movement;
    // Handed in ready made: the points all move at 40 km/h, so the stop in the document can come
    // from nowhere else. It lasts from minute 10 to minute 25, 900 seconds, with 3 minutes of
    // engine, 180 seconds.
    movement.stops.push_back({start + 10min, start + 25min, 10, 25, Spot{52.01, 21.0}, 3min, "ABC"});
    const QJsonObject route = parsed(RouteJson("WX1", start, start + 30min, points, movement, 10));
    EXPECT_EQ(route.value(QStringLiteral("punktowWszystkich")).toInt(), 30);
    EXPECT_EQ(route.value(QStringLiteral("punktowZPozycja")).toInt(), 29);
    EXPECT_TRUE(route.value(QStringLiteral("przerzedzona")).toBool());
    const QJsonArray drawn = route.value(QStringLiteral("punkty")).toArray();
    ASSERT_EQ(drawn.size(), 10);
    EXPECT_EQ(drawn.first().toObject().value(QStringLiteral("czas")).toString(),
              QString::fromStdString(UtcText(start)));
    // Thinning keeps the last placed point, i = 29, at 52.0 + 29 * 0.001 = 52.029.
    EXPECT_DOUBLE_EQ(drawn.last().toObject().value(QStringLiteral("szerokosc")).toDouble(), 52.029);
    EXPECT_TRUE(drawn.first().toObject().value(QStringLiteral("silnik")).toBool());
    EXPECT_TRUE(drawn.first().toObject().value(QStringLiteral("limitKmh")).isNull());
    const QJsonArray stops = route.value(QStringLiteral("postoje")).toArray();
    ASSERT_EQ(stops.size(), 1);
    EXPECT_EQ(stops[0].toObject().value(QStringLiteral("sekund")).toInt(), 15 * 60);
    EXPECT_EQ(stops[0].toObject().value(QStringLiteral("silnikSekund")).toInt(), 180);
    // Without the last argument the default bound applies, and 29 points are below it, so nothing
    // is left out.
    EXPECT_FALSE(parsed(RouteJson("WX1", start, start + 30min, points, movement)).value(QStringLiteral("przerzedzona")).toBool());
}

// One column of each kind used here, so every cell form is met once: text, moment, date, span and
// number. A row is a plain array, and a cell is found by its column's index.
TEST(ReportJson, EveryCellInItsOwnForm) {
    ReportTable table;
    table.kind = ReportKind::Trips;
    table.columns = {{"Pojazd"}, {"Początek", ColumnType::Moment}, {"Dzień", ColumnType::Date},
                     {"Czas jazdy", ColumnType::Span, 0, Total::Sum}, {"Km", ColumnType::Number, 1, Total::Sum}};
    const Instant at = InstantFromLocal(DateTime::fromParts(2026, 3, 2, 8, 0, 0));
    table.rows.push_back({std::string("WX1"), at, DateTime::fromParts(2026, 3, 2), Duration(90s), 12.5});
    // std::monostate is an empty cell. It must come out as null in its place, or the cells after
    // it would slide under the wrong columns.
    table.rows.push_back({std::string("WX1"), std::monostate{}, std::monostate{}, Duration(30s), 2.5});
    const QJsonObject report = parsed(ReportJson(table));
    EXPECT_EQ(report.value(QStringLiteral("rodzaj")).toString(), QStringLiteral("przejazdy"));
    const QJsonArray columns = report.value(QStringLiteral("kolumny")).toArray();
    ASSERT_EQ(columns.size(), 5);
    EXPECT_EQ(columns[1].toObject().value(QStringLiteral("tytul")).toString(), QStringLiteral("Początek"));
    EXPECT_EQ(columns[3].toObject().value(QStringLiteral("typ")).toString(), QStringLiteral("czas"));
    const QJsonArray first = report.value(QStringLiteral("wiersze")).toArray()[0].toArray();
    // A moment goes out in UTC, while a date stays the bare local day with no time that could
    // shift it to a neighbouring one.
    EXPECT_EQ(first[1].toString(), QString::fromStdString(UtcText(at)));
    EXPECT_EQ(first[2].toString(), QStringLiteral("2026-03-02"));
    // Spans are sent as whole seconds, leaving their format to the page.
    EXPECT_EQ(first[3].toInt(), 90);
    EXPECT_DOUBLE_EQ(first[4].toDouble(), 12.5);
    EXPECT_TRUE(report.value(QStringLiteral("wiersze")).toArray()[1].toArray()[1].isNull());
    const QJsonArray totals = report.value(QStringLiteral("razem")).toArray();
    // Sums by column index: 90 + 30 = 120 seconds and 12.5 + 2.5 = 15. Columns without a total
    // hold null, so the indices match those of the rows.
    EXPECT_EQ(totals[3].toInt(), 120);
    EXPECT_DOUBLE_EQ(totals[4].toDouble(), 15.0);
    EXPECT_TRUE(totals[0].isNull());
}

} // namespace documents_test
} // namespace
