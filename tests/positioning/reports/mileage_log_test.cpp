// The mileage log over a real SQLite history: a month's entries are its trips (a trip across the
// month's end in the month it started), named by places and drivers; the odometer carried from the
// log's start month by month, a correction carried forward; a month kept at its export is shown as
// it was after a place or a driver is renamed, with what changed; its files.
#include "MileageLog.h"
#include "ReportDocument.h"
#include "SqliteHistoryStore.h"

#include "LocalZone.h"
#include "ScratchFolder.h"
#include "reports_DrivenDay.h"

#include <gtest/gtest.h>

namespace {
namespace mileage_log_test {

using namespace std::chrono_literals;

Instant local(int mo, int d, int h, int mi = 0) {
    return InstantFromLocal(DateTime::fromParts(2026, mo, d, h, mi));
}
DateTime day(int mo, int d) {
    return DateTime::fromParts(2026, mo, d);
}

class Mileage : public ::testing::Test {
  protected:
    // 2 March: the depot, 10 km to customer A, 30 minutes there, 10 km back. 31 March: 30 km from
    // 23:40 into 1 April. 1 April: 5 km in the afternoon.
    void SetUp() override {
        DrivenDay d(local(3, 2, 7));
        d.stand(20min);
        const HistoryPoint depot = d.points.back();
        d.drive(10000, 60).stand(30min);
        const HistoryPoint customer = d.points.back();
        d.drive(-10000, 60).stand(20min);
        d.silent(std::chrono::duration_cast<std::chrono::seconds>(local(3, 31, 23, 20) - d.now()));
        d.stand(20min).drive(30000, 60, true).stand(30min);
        d.silent(std::chrono::duration_cast<std::chrono::seconds>(local(4, 1, 15) - d.now()));
        d.stand(10min).drive(5000, 60, true).stand(20min);
        points = d.points;
        std::vector<HistoryRecord> batch(points.begin(), points.end());
        store.append(batch, {1, 1});
        store.catalog().savePlaces({{0, "Baza", *depot.latitude, *depot.longitude, 300},
                                    {0, "Klient A", *customer.latitude, *customer.longitude, 300}});
        store.catalog().saveDrivers({{"ABC", "Jan Kowalski"}});
        context = ReportContext::From(store.catalog(), TripRules{});
    }

    std::vector<MileageMonth> months(Instant now, DateTime from = day(3, 1), DateTime to = day(5, 1)) {
        return MileageLog(store, context, now).months("WX1", from, to);
    }

    LocalZone m_zone{"Europe/Warsaw"};
    ScratchFolder folder{"mileage_log_test"};
    SqliteHistoryStore store{folder.path() / "Historia.sqlite", "test:1", StoreUse::Write};
    std::vector<HistoryPoint> points;
    ReportContext context;
};

TEST_F(Mileage, AMonthsEntriesAreTheTripsThatStartedInItNumberedAndNamed) {
    const std::map<Instant, std::string> purposes = {{local(3, 2, 7, 20), "Dostawa towaru"}};
    const Instant may = local(5, 10, 12);
    const MileageMonth march =
        ComputeMileageMonth("WX1", day(3, 1), points, context, purposes, std::nullopt, may);
    ASSERT_EQ(march.entries.size(), 3u);
    const struct {
        const char* from;
        const char* to;
        double km;
        const char* purpose;
    } expected[] = {
        {"Baza", "Klient A", 10, "Dostawa towaru"}, {"Klient A", "Baza", 10, ""}, {"Baza", "", 30, ""}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        const MileageEntry& e = march.entries[std::size_t(i)];
        EXPECT_EQ(e.number, i + 1);
        EXPECT_EQ(e.from, expected[i].from);
        if (*expected[i].to) {
            EXPECT_EQ(e.to, expected[i].to);
        }
        EXPECT_NEAR(e.km, expected[i].km, 0.2);
        EXPECT_EQ(e.purpose, expected[i].purpose);
        EXPECT_EQ(e.driver, "Jan Kowalski");
    }
    EXPECT_EQ(march.entries[0].start, local(3, 2, 7, 20));
    EXPECT_EQ(march.entries[2].start, local(3, 31, 23, 40)) << "the trip into April is March's, whole";
    EXPECT_GT(march.entries[2].end, local(4, 1, 0, 0));
    EXPECT_NEAR(march.km, 50, 0.5);
    EXPECT_EQ(march.firstDay, day(3, 1));
    EXPECT_EQ(march.lastDay, day(3, 31));
    EXPECT_FALSE(march.inProgress);

    const MileageMonth april = ComputeMileageMonth("WX1", day(4, 1), points, context, {}, std::nullopt, may);
    ASSERT_EQ(april.entries.size(), 1u) << "not the trip from March again";
    EXPECT_EQ(april.entries[0].number, 1);
    EXPECT_NEAR(april.km, 5, 0.2);

    // A log from 10 March to 20 April: March from its 10th, April to its 20th; May outside it.
    const MileageStart start{"WX1", day(3, 10), 1000, day(4, 20)};
    const MileageMonth fromTenth = ComputeMileageMonth("WX1", day(3, 1), points, context, {}, start, may);
    EXPECT_EQ(fromTenth.firstDay, day(3, 10));
    ASSERT_EQ(fromTenth.entries.size(), 1u);
    EXPECT_EQ(fromTenth.entries[0].number, 1);
    EXPECT_EQ(ComputeMileageMonth("WX1", day(4, 1), points, context, {}, start, may).lastDay, day(4, 20));
    EXPECT_TRUE(ComputeMileageMonth("WX1", day(5, 1), points, context, {}, start, may).outsideLog);
    EXPECT_TRUE(ComputeMileageMonth("WX1", day(2, 1), points, context, {}, start, may).outsideLog);

    // While April goes on it ends today.
    const MileageMonth running =
        ComputeMileageMonth("WX1", day(4, 1), points, context, {}, std::nullopt, local(4, 1, 18));
    EXPECT_TRUE(running.inProgress);
    EXPECT_EQ(running.lastDay, day(4, 1));
}

TEST_F(Mileage, TheOdometerIsCarriedMonthByMonthAndACorrectionCarriesForward) {
    const Instant may = local(5, 10, 12);
    auto m = months(may);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_FALSE(m[0].startKm) << "no odometer entered yet";
    EXPECT_FALSE(m[1].endKm);

    store.catalog().saveMileageStart({"WX1", day(3, 1), 10000, std::nullopt});
    m = months(may);
    EXPECT_EQ(m[0].startKm, 10000);
    EXPECT_NEAR(*m[0].endKm, 10000 + m[0].km, 1e-9);
    EXPECT_FALSE(m[0].endCorrected);
    EXPECT_EQ(m[1].startKm, m[0].endKm);
    EXPECT_NEAR(*m[1].endKm, *m[0].endKm + m[1].km, 1e-9);
    EXPECT_EQ(m[0].logFirstDay, day(3, 1));
    // Asked for April alone, it still starts where March ended.
    EXPECT_EQ(months(may, day(4, 1), day(4, 2)).at(0).startKm, m[0].endKm);

    MileageLog(store, context, may).correctEnd("WX1", day(3, 1), 10100.0);
    m = months(may);
    EXPECT_EQ(m[0].endKm, 10100);
    EXPECT_TRUE(m[0].endCorrected);
    EXPECT_EQ(m[1].startKm, 10100);
    EXPECT_NEAR(*m[1].endKm, 10100 + m[1].km, 1e-9);

    // Without an odometer entered, a corrected month gives the next one its start.
    store.catalog().removeMileageStart("WX1");
    m = months(may, day(4, 1), day(5, 1));
    EXPECT_EQ(m.at(0).startKm, 10100);
    MileageLog(store, context, may).correctEnd("WX1", day(3, 1), std::nullopt);
    EXPECT_FALSE(months(may).at(1).startKm);
}

TEST_F(Mileage, AMonthKeptAtItsExportIsShownAsItWasAndSaysWhatChangedSince) {
    store.catalog().saveMileageStart({"WX1", day(3, 1), 10000, std::nullopt});
    const Instant exported = local(4, 15, 9);
    MileageLog log(store, context, exported);
    const auto shown = log.months("WX1", day(3, 1), day(5, 1));
    EXPECT_EQ(log.keep(shown), 1) << "March; April goes on";
    EXPECT_EQ(log.keep(log.months("WX1", day(3, 1), day(5, 1))), 0) << "kept once";

    // The office renames the customer and the driver, and types a purpose.
    Place customer = store.catalog().places()[1];
    ASSERT_EQ(customer.name, "Klient A");
    customer.name = "Klient A – Hurtownia";
    store.catalog().savePlaces({customer});
    context = ReportContext::From(store.catalog(), TripRules{});
    const Instant may = local(5, 10, 12);
    auto m = months(may);
    EXPECT_EQ(m[0].keptAt, exported);
    EXPECT_EQ(m[0].entries[0].to, "Klient A") << "as exported";
    EXPECT_EQ(m[0].entries, shown[0].entries);
    EXPECT_EQ(m[0].endKm, shown[0].endKm);
    EXPECT_EQ(m[0].changedSince, std::vector<std::string>{"miejsca"});
    EXPECT_EQ(MileageChangeText(m[0]),
              "Od zachowania tej ewidencji (2026-04-15 09:00) zmieniły się: miejsca. "
              "Pokazana jest taka, jaką wyeksportowano; można ją przeliczyć.");
    EXPECT_FALSE(m[1].keptAt);
    EXPECT_EQ(m[1].startKm, m[0].endKm) << "April starts where the kept March ends";

    store.catalog().saveDrivers({{"ABC", "Jan Nowak"}});
    MileageLog(store, context, may).setPurpose("WX1", m[0].entries[1].start, "Powrót do bazy");
    context = ReportContext::From(store.catalog(), TripRules{});
    m = months(may);
    EXPECT_EQ(m[0].changedSince, (std::vector<std::string>{"miejsca", "kierowcy", "cele wyjazdów"}));
    EXPECT_EQ(m[0].entries[1].purpose, "");

    // Other rules make other trips of the same km; a correction of the end is the odometer's change.
    context.rules.stopAfter = 100h;
    EXPECT_EQ(months(may)[0].changedSince, std::vector<std::string>{"przejazdy"});
    context.rules = TripRules{};
    MileageLog(store, context, may).correctEnd("WX1", day(3, 1), 10200.0);
    m = months(may);
    EXPECT_EQ(m[0].changedSince,
              (std::vector<std::string>{"miejsca", "kierowcy", "cele wyjazdów", "stan licznika"}));
    EXPECT_EQ(m[0].endKm, shown[0].endKm) << "shown as kept";
    EXPECT_EQ(m[1].startKm, 10200) << "carried from the correction";

    MileageLog(store, context, may).recompute("WX1", day(3, 1));
    m = months(may);
    EXPECT_FALSE(m[0].keptAt);
    EXPECT_EQ(m[0].entries[0].to, "Klient A – Hurtownia");
    EXPECT_EQ(m[0].entries[1].driver, "Jan Nowak");
    EXPECT_EQ(m[0].entries[1].purpose, "Powrót do bazy");
    EXPECT_EQ(m[0].endKm, 10200);
    EXPECT_TRUE(m[0].endCorrected);
}

TEST_F(Mileage, TheLogsFilesHoldTheFieldsTheLawNamesItsEntriesAndTheirSum) {
    store.catalog().saveMileageStart({"WX1", day(3, 1), 10000, std::nullopt});
    const auto m = months(local(5, 10, 12), day(3, 1), day(4, 1));
    const ReportDocument doc = MileageDocument(m, {"Sporządzono 2026-05-10 12:00"});
    const std::string csv = DocumentCsv(doc);
    for (const char* line :
         {"Ewidencja przebiegu pojazdu;WX1 – marzec 2026\r\n", "Numer rejestracyjny pojazdu;WX1\r\n",
          "Okres rozliczeniowy;marzec 2026: 2026-03-01 – 2026-03-31\r\n",
          "Dzień rozpoczęcia prowadzenia ewidencji;2026-03-01\r\n",
          "Stan licznika w dniu rozpoczęcia ewidencji [km];10000,0\r\n",
          "Stan licznika na koniec okresu [km];10050,0;obliczony\r\n",
          "Liczba przejechanych kilometrów w okresie;50,0\r\n",
          "Lp.;Data;Godziny;Cel wyjazdu;Opis trasy (skąd – dokąd);Km;Kierowca (imię i nazwisko)\r\n",
          "1;2026-03-02;07:20–07:30;;Baza – Klient A;10,0;Jan Kowalski\r\n",
          "2;2026-03-02;08:00–08:10;;Klient A – Baza;10,0;Jan Kowalski\r\n", "3;2026-03-31;23:40–00:",
          " (+1);;Baza – 52,22970 N 21,45269 E;30,0;Jan Kowalski\r\n", "Razem;;;;;50,0;\r\n"})
        EXPECT_NE(csv.find(line), std::string::npos) << line << "\n" << csv;

    const print::Document printed = PrintedReport(doc);
    EXPECT_FALSE(printed.landscape);
    ASSERT_EQ(printed.sections.size(), 1u);
    EXPECT_EQ(printed.sections[0].table.rows.size(), 3u);
    EXPECT_EQ(printed.sections[0].table.totals.at(5), "50,0");
    EXPECT_EQ(printed.sections[0].signatures.size(), 1u);
    EXPECT_EQ(printed.sections[0].table.columns[5].align, print::Align::Right);
}

} // namespace mileage_log_test
} // namespace
