#include "VehicleChecks.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {
namespace vehicle_checks_test {

const QString NumberEmpty = QStringLiteral("Numer rejestracyjny musi być uzupełniony!");
const QString NumberChars = QStringLiteral(
    "Numer rejestracyjny zawiera nieprawidłowe znaki! Niedozowlone jest stosowanie spacji oraz znaków "
    "szczególnych np.: \"!@#$%^&*()_+{}[]:\";,.<>/?ĄŚĘÓŁŚĄŻŹĆŃ \"");
const QString PhoneEmpty = QStringLiteral("Numer telefonu musi być uzupełniony!");
const QString PhoneChars = QStringLiteral("Numer telefonu zawiera nieprawidłowe znaki!(Spacje, \"_\")");
const QString TimeBad = QStringLiteral("Czas odczytu jest nieprawidłowy!");
const QString PhoneNotDialled =
    QStringLiteral("Numer telefonu zawiera znaki, których nie można wybrać! Dozwolone są cyfry, znak + na "
                   "początku, przecinek (pauza) oraz litery W, P, T; myślniki, nawiasy i kropki są pomijane. "
                   "Znaki * i # są niedozwolone (kody usług sieci GSM).");

struct CheckCase {
    const char* name;
    const char* number;
    const char* phone;
    const char* time;
    QStringList expected;
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class VehicleChecksTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(VehicleChecksTest, MessagesInOrder) {
    const CheckCase& c = GetParam();
    EXPECT_EQ(VehicleEntryMessages(QString::fromUtf8(c.number), QString::fromUtf8(c.phone),
                                   QString::fromUtf8(c.time)),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VehicleChecksTest,
    ::testing::Values(
        CheckCase{"AllEmpty", "", "", "  :  :  ", {NumberEmpty, PhoneEmpty, TimeBad}},
        CheckCase{"Good", "WX12345", "+48 600-100", "12:00:00", {PhoneChars}},
        CheckCase{"GoodDigits", "0123456789", "+48600-100-200", "7:05:00", {}},
        CheckCase{"Blank", "WX 123", "600", "12:00:00", {NumberChars}},
        CheckCase{"Hyphen", "WX-123", "600", "12:00:00", {NumberChars}},
        CheckCase{"DiacriticShownOnce", "WXĄŚ1", "600", "12:00:00", {NumberChars}},
        CheckCase{"SmallLetter", "wx1", "600", "12:00:00", {NumberChars}},
        CheckCase{"Underscore", "WX1", "600_1", "12:00:00", {PhoneChars}},
        CheckCase{"LineBreakWouldAddKeys",
                  "WX1",
                  "600\r\naktualizowac=T",
                  "12:00:00",
                  {PhoneChars, PhoneNotDialled}},
        CheckCase{"Tab", "WX1", "600\t1", "12:00:00", {PhoneChars}},
        CheckCase{"Hour24", "WX1", "600", "24:00:00", {TimeBad}},
        CheckCase{"Minute60", "WX1", "600", "12:60:00", {TimeBad}},
        CheckCase{"Incomplete", "WX1", "600", "12:3 :  ", {TimeBad}},
        CheckCase{"HourWithoutItsSecondDigit", "WX1", "600", "1 :30:00", {TimeBad}},
        CheckCase{"EveryCheckFails", "", "6 0", "99:99:99", {NumberEmpty, PhoneChars, TimeBad}},
        CheckCase{"ModemCommandsAfterTheNumber", "WX1", "600100200;+CFUN=0", "12:00:00", {PhoneNotDialled}},
        CheckCase{"Letters", "WX1", "600ABC", "12:00:00", {PhoneNotDialled}},
        CheckCase{"NothingToDial", "WX1", "-().", "12:00:00", {PhoneNotDialled}},
        CheckCase{"BlankAndSemicolon", "WX1", "600 ;", "12:00:00", {PhoneChars, PhoneNotDialled}},
        CheckCase{"DialModifiersInEitherCase", "WX1", "+48(600)100.200,w1P2t", "12:00:00", {}},
        // A GSM service code (call forwarding of the SIM, its serial number) is no call.
        CheckCase{"ServiceCode", "WX1", "*#06#", "12:00:00", {PhoneNotDialled}},
        CheckCase{"ForwardingCode", "WX1", "**21*600100200#", "12:00:00", {PhoneNotDialled}},
        CheckCase{"StarInTheNumber", "WX1", "600*1", "12:00:00", {PhoneNotDialled}},
        CheckCase{"PlusNotFirst", "WX1", "48+600", "12:00:00", {PhoneNotDialled}},
        CheckCase{"TwoPluses", "WX1", "++48600", "12:00:00", {PhoneNotDialled}},
        CheckCase{"ModifiersWithoutDigits", "WX1", ",W", "12:00:00", {PhoneNotDialled}},
        CheckCase{"DiacriticInTheNumber", "WX1", "600ł", "12:00:00", {PhoneNotDialled}},
        CheckCase{"UnderscoreOnly", "WX1", "_", "12:00:00", {PhoneChars}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VehicleChecksTest, ARegisteredNumberKeptAsItWasIsNotCheckedAgain) {
    for (const char* number : {"abc123", "AB-12", "ABCDEFGHIJKL"})
        EXPECT_EQ(VehicleEntryMessages(QString::fromUtf8(number), QStringLiteral("600"),
                                       QStringLiteral("12:00:00"), false),
                  QStringList())
            << number;
    EXPECT_EQ(VehicleEntryMessages(QString(), QString(), QStringLiteral("12:00:00"), false),
              QStringList{PhoneEmpty});
}

TEST(StartTimeTest, BoxTextToSeconds) {
    EXPECT_EQ(StartTimeFromText(QStringLiteral("23:59:59")), 23 * 3600 + 59 * 60 + 59);
    EXPECT_EQ(StartTimeFromText(QStringLiteral(" 7:05:00")), 7 * 3600 + 5 * 60);
    EXPECT_EQ(StartTimeFromText(QStringLiteral("::")), std::nullopt);
}

} // namespace vehicle_checks_test
} // namespace
