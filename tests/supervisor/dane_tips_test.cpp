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
    VehicleRow v;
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
    ::testing::Values(TipCase{"NewCycle",
                              -1,
                              2,
                              "",
                              std::nullopt,
                              true,
                              {"Odczyt nieudany: w tym cyklu jeszcze bez udanego odczytu",
                               "Cykl rozpoczęty, żadna próba jeszcze nie zawiodła",
                               "Następna próba od: 07:39:00"}},
                      TipCase{"ThirdAttemptFailedBusy",
                              3,
                              1,
                              "",
                              -8,
                              true,
                              {"Odczyt trwa: ostatnia próba nieudana, zaplanowano następne",
                               "Nieudane próby w tym cyklu: 3 z 10", "Następna próba od: 07:39:00",
                               "Ostatni wynik: Numer zajęty"}},
                      TipCase{"NinthAttemptFailed",
                              9,
                              1,
                              "",
                              std::nullopt,
                              true,
                              {"Odczyt trwa: ostatnia próba nieudana, zaplanowano następne",
                               "Nieudane próby w tym cyklu: 9 z 10", "Następna próba od: 07:39:00"}},
                      TipCase{"NoSuchAttempt",
                              10,
                              1,
                              "",
                              std::nullopt,
                              true,
                              {"Odczyt trwa: ostatnia próba nieudana, zaplanowano następne",
                               "Stan próby nieznany (10)", "Następna próba od: 07:39:00"}},
                      TipCase{"BeingReadNow",
                              2,
                              1,
                              "COM3",
                              -10,
                              true,
                              {"Odczyt trwa: ostatnia próba nieudana, zaplanowano następne",
                               "Nieudane próby w tym cyklu: 2 z 10", "Trwa odczyt na porcie COM3",
                               "Ostatni wynik: Pojazd nie odbiera"}},
                      TipCase{"ReadToday",
                              0,
                              0,
                              "",
                              1,
                              true,
                              {"Sukces: ostatni odczyt udany", "Odczytane, w tym cyklu bez dalszych prób",
                               "Ostatni wynik: Odczyt udany"}},
                      TipCase{"GivenUpUnticked",
                              0,
                              2,
                              "",
                              -17,
                              false,
                              {"Odczyt nieudany: w tym cyklu jeszcze bez udanego odczytu",
                               "Wszystkie próby tego cyklu nieudane, koniec prób do następnego cyklu",
                               "Ostatni wynik: Strona pamięci wciąż błędna, nic nie zapisano",
                               "Auto nie jest odpytywane (niezaznaczone w pierwszej kolumnie)"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace dane_tips_test
} // namespace
