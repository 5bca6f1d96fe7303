// Ringwarden's schedule with the real reader `online` dialling a simulated modem (modemsim) that plays
// a vehicle device over the line.
#include "TestPaths.h"
#include "Clock.h"
#include "FileIo.h"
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
    const VehicleRow& v = core.Dane().row(0);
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
    const VehicleRow& v = core.Dane().row(0);
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.StatusKoncowy, 1);
    EXPECT_EQ(v.Port, "");
    const QModelIndex light = core.Dane().index(0, DaneModel::ColStatusKoncowy);
    EXPECT_EQ(core.Dane().data(light, DaneModel::ValueRole).toInt(), 1) << "the yellow light";
    EXPECT_EQ(ReadWholeFile(core.ports()[0].LogFile), "1=WX1\t-1\r\n");
    EXPECT_EQ(modem.stop(), 0);
    EXPECT_EQ(modem.nextLine(std::chrono::milliseconds(500)), "") << "no call was made";
    EXPECT_EQ(core.modemLetters(), TextList{"M"}) << "the modem still answers";
}

} // namespace polling_e2e_test
} // namespace
