#include "AdminMode.h"
#include "Clock.h"
#include "Cp1250.h"
#include "RingwardenCore.h"
#include "supervisor_FakeOperator.h"
#include "supervisor_Fixture.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {
namespace admin_test {

TEST(PasswordCodingTest, RotationRoundTripsEveryByteAndKeepsTheLength) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string coded = EncodePassword(all);
    EXPECT_EQ(coded.size(), all.size());
    EXPECT_NE(coded, all);
    EXPECT_EQ(DecodePassword(coded), all);
    EXPECT_EQ(EncodePassword("\x01"), "\x08"); // three places to the left
    EXPECT_EQ(EncodePassword("\x80"), "\x04");
}

TEST(PasswordCodingTest, HashIsArgon2idAndChecksExactly) {
    const std::string hash = HashPassword(QStringLiteral("Tajne1ł"));
    EXPECT_TRUE(IsPasswordHash(hash));
    EXPECT_EQ(hash.find("Tajne"), std::string::npos);
    EXPECT_TRUE(PasswordMatches(hash, QStringLiteral("Tajne1ł")));
    EXPECT_FALSE(PasswordMatches(hash, QStringLiteral("tajne1ł")));
    EXPECT_FALSE(PasswordMatches(hash, QString()));
    EXPECT_TRUE(PasswordMatches(EncodePassword(ToCp1250(QStringLiteral("Stare"))), QStringLiteral("Stare")));
    EXPECT_FALSE(PasswordMatches(EncodePassword("Stare"), QStringLiteral("stare")));
}

struct RuleCase {
    const char* name;
    ControlInputs in;
    ControlStates out;
};

void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

class ControlRulesTest : public ::testing::TestWithParam<RuleCase> {};

const QString StopPolling = QStringLiteral("Zatrzymaj odpytywanie, aby zmieniać rejestr");
const QString NotAdmin =
    QStringLiteral("Zaloguj się jako administrator („Loguj jako Admin”), aby zmieniać rejestr");

TEST_P(ControlRulesTest, IdleUpdateSetsEveryControl) {
    EXPECT_EQ(actlstUpdateRules(GetParam().in), GetParam().out);
}

// in: isAdmin, timerRunning, registerHasRows, anyModem
// out: btnTeraz, btnChangePass, login caption, actions, tsUstawienia, start caption, bold, start enabled,
// panel, why the actions are grey
INSTANTIATE_TEST_SUITE_P(
    Table, ControlRulesTest,
    ::testing::Values(
        RuleCase{"NobodyStoppedEmptyNoModem",
                 {false, false, false, false},
                 {false, false, "Loguj jako Admin", false, false, "Rozpocznij", true, false, true, NotAdmin}},
        RuleCase{"AdminStoppedWithRowsAndModem",
                 {true, false, true, true},
                 {false, true, "Wyloguj", true, true, "Rozpocznij", true, true, false, {}}},
        RuleCase{"AdminWhilePolling",
                 {true, true, true, true},
                 {true, true, "Wyloguj", false, false, "Wstrzymaj...", false, true, false, StopPolling}},
        RuleCase{"NobodyWhilePollingModemGoneCanStillStop",
                 {false, true, true, false},
                 {true, false, "Loguj jako Admin", false, false, "Wstrzymaj...", false, true, true,
                  StopPolling + "\nPotrzebne jest też logowanie jako administrator („Loguj jako Admin”)"}},
        RuleCase{"StoppedNoModemCannotStart",
                 {true, false, true, false},
                 {false, true, "Wyloguj", true, true, "Rozpocznij", true, false, true, {}}},
        RuleCase{"ModemButEmptyRegister",
                 {true, false, false, true},
                 {false, true, "Wyloguj", true, true, "Rozpocznij", true, false, false, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

class AdminModeTest : public ::testing::Test {
  protected:
    void SetUp() override { ensureCoreApp(); }
    void start(const std::string& init) {
        pf.writeIni(init.empty() ? std::string() : "[database]\r\ninit=" + init + "\r\n");
        core = std::make_unique<RingwardenCore>(pf.root(), clock, op);
        ASSERT_TRUE(core->startUp());
    }
    std::string storedInit() const { return IniFile(pf.ini()).readString("database", "init", ""); }

    ProgramFolder pf;
    FakeClock clock;
    FakeOperator op;
    std::unique_ptr<RingwardenCore> core;
};

TEST_F(AdminModeTest, FirstStartSetsThePasswordAndLoginTakesOnlyThatPassword) {
    op.newPasswords.push_back(QStringLiteral("Haslo"));
    start("");
    EXPECT_TRUE(core->IsAdmin());
    core->AdminLogin(); // log out at once, no dialog
    EXPECT_FALSE(core->IsAdmin());
    EXPECT_EQ(op.loginDialogs, 0);

    op.loginAnswers.push_back(QStringLiteral("haslo"));
    core->AdminLogin();
    EXPECT_FALSE(core->IsAdmin());
    op.loginAnswers.push_back(QString()); // cancelled
    core->AdminLogin();
    EXPECT_FALSE(core->IsAdmin());
    op.loginAnswers.push_back(QStringLiteral("Haslo"));
    core->AdminLogin();
    EXPECT_TRUE(core->IsAdmin());
    EXPECT_EQ(op.loginDialogs, 3);
    EXPECT_TRUE(op.infoMessages.isEmpty());
}

TEST_F(AdminModeTest, WithoutAStoredPasswordLoginSetsOneInsteadOfLettingAnEmptyEntryIn) {
    start(""); // the first start's dialog is cancelled
    EXPECT_FALSE(core->IsAdmin());
    EXPECT_EQ(storedInit(), "");
    core->AdminLogin();
    EXPECT_EQ(op.loginDialogs, 0);
    EXPECT_EQ(op.newPasswordDialogs, 2);
    EXPECT_FALSE(core->IsAdmin());

    op.newPasswords.push_back(QStringLiteral("nowe"));
    core->AdminLogin();
    EXPECT_TRUE(core->IsAdmin());
    EXPECT_TRUE(PasswordMatches(storedInit(), QStringLiteral("nowe")));
}

TEST_F(AdminModeTest, OlderRotatedPasswordWorksOnceAndIsReplacedByAHash) {
    start(EncodePassword("Stare"));
    EXPECT_EQ(op.newPasswordDialogs, 0);
    op.loginAnswers.push_back(QStringLiteral("Stare"));
    core->AdminLogin();
    EXPECT_TRUE(core->IsAdmin());
    const std::string stored = storedInit();
    EXPECT_TRUE(IsPasswordHash(stored));
    EXPECT_EQ(core->StoredPassword(), stored);
    core->AdminLogin();
    op.loginAnswers.push_back(QStringLiteral("Stare"));
    core->AdminLogin();
    EXPECT_TRUE(core->IsAdmin());
}

TEST_F(AdminModeTest, WrongOlderPasswordLeavesItAsItWas) {
    const std::string old = EncodePassword("Stare");
    start(old);
    op.loginAnswers.push_back(QStringLiteral("STARE"));
    core->AdminLogin();
    EXPECT_FALSE(core->IsAdmin());
    EXPECT_EQ(storedInit(), old);
}

TEST_F(AdminModeTest, ChangingThePasswordReplacesTheHashAndAnEmptyAnswerChangesNothing) {
    op.newPasswords.push_back(QStringLiteral("pierwsze"));
    start("");
    const std::string first = storedInit();
    core->SetPassword(); // cancelled
    EXPECT_EQ(storedInit(), first);
    op.newPasswords.push_back(QStringLiteral("drugie"));
    core->SetPassword();
    EXPECT_TRUE(PasswordMatches(storedInit(), QStringLiteral("drugie")));
    EXPECT_FALSE(PasswordMatches(storedInit(), QStringLiteral("pierwsze")));
}

TEST_F(AdminModeTest, AdministratorActionsFollowTheTimer) {
    op.newPasswords.push_back(QStringLiteral("a"));
    start("");
    EXPECT_TRUE(core->controlStates().registerActionsEnabled);
    EXPECT_TRUE(core->controlStates().tsUstawieniaVisible);
    core->btnRozpocznijClick();
    EXPECT_FALSE(core->controlStates().registerActionsEnabled);
    EXPECT_FALSE(core->controlStates().tsUstawieniaVisible);
    EXPECT_TRUE(core->controlStates().btnChangePassVisible);
    EXPECT_FALSE(core->controlStates().btnTerazEnabled); // empty register
}

} // namespace admin_test
} // namespace
