// Ringwarden's schedule with the real reader `online` dialling a simulated modem (modemsim) that plays
// a vehicle device over the line.
#include "TestPaths.h"
#include "Clock.h"
#include "Cp1250.h"
#include "FileIo.h"
#include "ReadHistory.h"
#include "RingwardenCore.h"
#include "supervisor_FakeOperator.h"
#include "supervisor_Fixture.h"
#include "tools_ModemSim.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {
namespace polling_e2e_test {

namespace fs = std::filesystem;

const std::string AllDays = "poniedzialek=T\r\nwtorek=T\r\nsroda=T\r\nczwartek=T\r\npiatek=T\r\nsobota=T\r\n"
                            "niedziela=T\r\naktualizowac=T\r\n";

bool waitForReader(RingwardenCore& core) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (core.children().running("0")) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

TEST(PollingEndToEndTest, AVehicleIsReadByModemAndTurnsGreen) {
    ensureCoreApp();
    ProgramFolder pf;
    fs::copy_file(fs::path(kestaBinaryDir()) / "tools/online/online", pf.path("online"));
    const std::string link = pf.path("ttyModem");
    ModemSimProcess modem(
        {"--link", link, "--number", "600100200=device,registration=WX1,pages=4,bad-page=1"});
    ASSERT_FALSE(modem.nextLine().empty()) << "modemsim names its port";
    ProgramFolder::writeFile(pf.path("modem.drv"), "ATZ\r\n");
    pf.writeIni("[database]\r\ninit=x\r\n[porty]\r\nCOM1=" + pf.path("modem.drv") +
                "\r\n[urzadzenia]\r\nCOM1=" + link + "\r\n");
    pf.vehicle("WX1", "[config]\r\ntelefon=600100200\r\nstarttime=07:00:00\r\n" + AllDays);
    FakeClock clock(DateTime::fromParts(2024, 5, 6, 7, 8, 0));
    FakeOperator op;
    RingwardenCore core(pf.root(), clock, op);
    ASSERT_TRUE(core.startUp());
    ASSERT_EQ(core.modemLetters(), TextList{"M"});

    core.PollTick();
    ASSERT_EQ(core.Dane().row(0).Port, "COM1");
    ASSERT_TRUE(waitForReader(core));
    clock.advance(60);
    core.PollTick();
    const RegisterRow& v = core.Dane().row(0);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.StatusKoncowy, 0);
    EXPECT_EQ(v.zrodlo, "M");
    EXPECT_EQ(v.Port, "");
    int archives = 0;
    for (const auto& entry : fs::directory_iterator(pf.data() + "/WX1"))
        archives += entry.path().extension() == ".sve";
    EXPECT_EQ(archives, 1);
    const std::string call = modem.nextLine();
    EXPECT_NE(call.find("outcome=CONNECT"), std::string::npos) << call;
    EXPECT_NE(call.find("DC:"), std::string::npos) << "the delete command came after the archive: " << call;
}

// The read history of a success and of a busy number, through the real reader and one modem. The
// clock moves on while each reader runs, so its duration is the time until it was reaped.
TEST(PollingEndToEndTest, TheReadHistoryHoldsWhatTheRealReaderAnswered) {
    ensureCoreApp();
    ProgramFolder pf;
    fs::copy_file(fs::path(kestaBinaryDir()) / "tools/online/online", pf.path("online"));
    const std::string link = pf.path("ttyModem");
    ModemSimProcess modem({"--link", link, "--number", "600100200=device,registration=WX1,pages=3",
                           "--number", "600100201=busy"});
    ASSERT_FALSE(modem.nextLine().empty()) << "modemsim names its port";
    ProgramFolder::writeFile(pf.path("modem.drv"), "ATZ\r\n");
    pf.writeIni("[database]\r\ninit=x\r\n[porty]\r\nCOM1=" + pf.path("modem.drv") +
                "\r\n[urzadzenia]\r\nCOM1=" + link + "\r\n");
    pf.vehicle("WX1", "[config]\r\ntelefon=600100200\r\nstarttime=07:00:00\r\n" + AllDays);
    pf.vehicle("WX2", "[config]\r\ntelefon=600100201\r\nstarttime=07:01:00\r\n" + AllDays);
    FakeClock clock(DateTime::fromParts(2024, 5, 6, 7, 8, 0));
    FakeOperator op;
    RingwardenCore core(pf.root(), clock, op);
    ASSERT_TRUE(core.startUp());

    core.PollTick(); // WX1 dialled
    clock.advance(40);
    ASSERT_TRUE(waitForReader(core));
    clock.advance(20);
    core.PollTick(); // WX1 collected, WX2 dialled
    clock.advance(15);
    ASSERT_TRUE(waitForReader(core));
    clock.advance(45);
    core.PollTick(); // WX2 collected

    struct Expected {
        std::string vehicle;
        DateTime time;
        int counter, code, duration;
        QString meaning;
    };
    const Expected expected[] = {
        {"WX1", DateTime::fromParts(2024, 5, 6, 7, 9, 0), 1, 1, 40, QStringLiteral("Odczyt udany")},
        {"WX2", DateTime::fromParts(2024, 5, 6, 7, 10, 0), 2, -8, 15, QStringLiteral("Numer zajęty")},
    };
    for (const Expected& e : expected) {
        const HistoryRead read = ReadHistoryFile(core.historyFile(e.vehicle));
        EXPECT_TRUE(read.damaged.empty());
        ASSERT_EQ(read.entries.size(), 1u) << e.vehicle;
        const HistoryEntry& h = read.entries[0];
        EXPECT_EQ(h.time, e.time) << e.vehicle;
        EXPECT_EQ(h.port, "COM1");
        EXPECT_EQ(h.counter, e.counter);
        EXPECT_EQ(h.code, e.code);
        EXPECT_EQ(h.source, 'M');
        EXPECT_EQ(h.durationSeconds, e.duration) << e.vehicle;
        EXPECT_EQ(FromCp1250(h.meaning), e.meaning);
    }
}

// A number that carries modem commands (";" returns a real modem to command mode, "+CFUN=0" would
// switch its radio off) loads, but nothing of it reaches the modem: each read fails with the
// reader's bad-arguments code, a failed attempt the grid shows in yellow.
TEST(PollingEndToEndTest, ANumberCarryingModemCommandsIsNeverDialled) {
    ensureCoreApp();
    ProgramFolder pf;
    fs::copy_file(fs::path(kestaBinaryDir()) / "tools/online/online", pf.path("online"));
    const std::string link = pf.path("ttyModem");
    ModemSimProcess modem({"--link", link});
    ASSERT_FALSE(modem.nextLine().empty()) << "modemsim names its port";
    ProgramFolder::writeFile(pf.path("modem.drv"), "ATZ\r\n");
    pf.writeIni("[database]\r\ninit=x\r\n[porty]\r\nCOM1=" + pf.path("modem.drv") +
                "\r\n[urzadzenia]\r\nCOM1=" + link + "\r\n");
    pf.vehicle("WX1", "[config]\r\ntelefon=600100200;+CFUN=0\r\nstarttime=07:00:00\r\n" + AllDays);
    FakeClock clock(DateTime::fromParts(2024, 5, 6, 7, 8, 0));
    FakeOperator op;
    RingwardenCore core(pf.root(), clock, op);
    ASSERT_TRUE(core.startUp());
    ASSERT_EQ(core.Dane().rowCount(), 1);
    EXPECT_EQ(core.Dane().row(0).Telefon, "600100200;+CFUN=0");
    ASSERT_EQ(core.modemLetters(), TextList{"M"});

    core.PollTick();
    ASSERT_EQ(core.Dane().row(0).Port, "COM1");
    ASSERT_TRUE(waitForReader(core));
    clock.advance(60);
    core.PollTick();
    const RegisterRow& v = core.Dane().row(0);
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.StatusKoncowy, 1);
    EXPECT_EQ(v.Port, "");
    const QModelIndex light = core.Dane().index(0, DaneModel::ColStatusKoncowy);
    EXPECT_EQ(core.Dane().data(light, DaneModel::ValueRole).toInt(), 1) << "the yellow light";
    EXPECT_EQ(ReadWholeFile(core.ports()[0].LogFile), "1=WX1\t-1\r\n#zebrany 1\r\n") << "the line is marked once the history holds it";
    EXPECT_EQ(modem.stop(), 0);
    EXPECT_EQ(modem.nextLine(std::chrono::milliseconds(500)), "") << "no call was made";
    EXPECT_EQ(core.modemLetters(), TextList{"M"}) << "the modem still answers";
}

} // namespace polling_e2e_test
} // namespace
