#include "DaneTips.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {
namespace dane_tips_test {

struct TipCase {
    const char* name;
    int status;
    int statusKoncowy;
    const char* port;
    std::optional<int> lastCode;
    bool aktualizowac;
    std::vector<const char*> lines; // the whole tooltip, line by line
};

void PrintTo(const TipCase& c, std::ostream* os) {
    *os << c.name;
}

class StateTipTest : public ::testing::TestWithParam<TipCase> {};

TEST_P(StateTipTest, SaysTheStateInWords) {
    const TipCase& c = GetParam();
    RegisterRow v;
    v.status = c.status;
    v.StatusKoncowy = c.statusKoncowy;
    v.Port = c.port;
    v.aktualizowac = c.aktualizowac;
    v.starttime = DateTime::fromParts(1899, 12, 30, 7, 39, 0);
    QStringList expected;
    for (const char* line : c.lines)
        expected << QString::fromUtf8(line);
    EXPECT_EQ(VehicleStateTip(v, c.lastCode).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Table, StateTipTest,
    ::testing::Values(
        TipCase{"NewCycle",
                -1,
                2,
                "",
                std::nullopt,
                true,
                {"Czerwone światło: cykl rozpoczęty, jeszcze bez próby", "Pierwsza próba od: 07:39:00"}},
        // A restart or the daily reset: the result it knows is an earlier cycle's.
        TipCase{"NewCycleAfterAnEarlierFailure",
                -1,
                2,
                "",
                -8,
                true,
                {"Czerwone światło: cykl rozpoczęty, jeszcze bez próby", "Pierwsza próba od: 07:39:00",
                 "Ostatni wynik przed tym cyklem: Numer zajęty"}},
        TipCase{
            "FirstAttemptBeingRead",
            -1,
            2,
            "COM1",
            std::nullopt,
            true,
            {"Niebieskie tło: trwa odczyt na porcie COM1", "Czerwone światło: pierwsza próba tego cyklu"}},
        TipCase{"ThirdAttemptFailedBusy",
                3,
                1,
                "",
                -8,
                true,
                {"Żółte światło: ostatnia próba nieudana, zaplanowano następną",
                 "Nieudane próby w tym cyklu: 3 z 10", "Następna próba od: 07:39:00",
                 "Ostatni wynik: Numer zajęty"}},
        TipCase{"NinthAttemptFailed",
                9,
                1,
                "",
                std::nullopt,
                true,
                {"Żółte światło: ostatnia próba nieudana, zaplanowano następną",
                 "Nieudane próby w tym cyklu: 9 z 10", "Następna próba od: 07:39:00"}},
        TipCase{"NoSuchAttempt",
                10,
                1,
                "",
                std::nullopt,
                true,
                {"Żółte światło: ostatnia próba nieudana, zaplanowano następną", "Stan próby nieznany (10)",
                 "Następna próba od: 07:39:00"}},
        TipCase{"BeingReadNow",
                2,
                1,
                "COM3",
                -10,
                true,
                {"Niebieskie tło: trwa odczyt na porcie COM3",
                 "Żółte światło: ostatnia próba nieudana, zaplanowano następną",
                 "Nieudane próby w tym cyklu: 2 z 10", "Ostatni wynik: Pojazd nie odbiera"}},
        TipCase{"QuickReadAfterAFailure",
                -1,
                1,
                "",
                -8,
                true,
                {"Żółte światło: ostatnia próba nieudana, zaplanowano następną",
                 "Zlecono odczyt poza kolejnością: auto jest pierwsze w kolejce",
                 "Następna próba od: 07:39:00", "Ostatni wynik: Numer zajęty"}},
        TipCase{"ReadToday",
                0,
                0,
                "",
                1,
                true,
                {"Zielone światło: ostatni odczyt udany", "W tym cyklu bez dalszych prób",
                 "Ostatni wynik: Odczyt udany"}},
        TipCase{"GivenUpUnticked",
                0,
                2,
                "",
                -17,
                false,
                {"Czerwone światło: wszystkie próby tego cyklu nieudane, koniec prób do następnego cyklu",
                 "Ostatni wynik: Strona pamięci wciąż błędna, nic nie zapisano",
                 "Auto nie jest odpytywane (niezaznaczone w pierwszej kolumnie)"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace dane_tips_test
} // namespace
