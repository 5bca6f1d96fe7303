#include "FileIo.h"
#include "IniFile.h"
#include "ScratchFolder.h"
#include "ServerSettings.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace {
namespace server_settings_test {

namespace fs = std::filesystem;

class ServerSettingsTest : public ::testing::Test {
  protected:
    ScratchFolder m_scratch{"kesta_server_settings"};
    const fs::path m_file = m_scratch.path() / "serwer.ini";

    void writeIni(const std::string& lines) { std::ofstream(m_file) << "[Ustawienia]\r\n" << lines; }
};

TEST_F(ServerSettingsTest, ReadGivesDefaultsClampsAndReadsKasowacOnlyInServiceMode) {
    struct Case {
        const char* what;
        const char* lines; // nullptr: no file
        bool service;
        bool kasowac, odpytywac;
        int godzina;
        const char* port;
        const char* katalog;
    };
    const Case cases[] = {
        {"no file", nullptr, false, true, false, 0, "4500", "."},
        {"no file, service", nullptr, true, false, false, 0, "4500", "."},
        {"values", "Port=4501\r\nOdpytywac=1\r\nGodzina=8\r\nKatalog=dane\r\n", false, true, true, 8, "4501",
         "dane"},
        {"normal mode ignores Kasowac", "Kasowac=0\r\n", false, true, false, 0, "4500", "."},
        {"service reads Kasowac", "Kasowac=2\r\n", true, true, false, 0, "4500", "."},
        {"no item", "Godzina=-1\r\n", false, true, false, -1, "4500", "."},
        {"below -1", "Godzina=-8\r\n", false, true, false, -1, "4500", "."},
        {"above 23", "Godzina=57\r\n", false, true, false, 23, "4500", "."},
        {"not whole numbers", "Godzina=7x\r\nOdpytywac=x\r\nKasowac=1.0\r\n", true, false, false, 0, "4500",
         "."},
        {"blanks and plus", "Godzina= +5 \r\nOdpytywac= 0 \r\n", false, true, false, 5, "4500", "."},
        {"port kept as text", "Port=45x\r\n", false, true, false, 0, "45x", "."},
    };
    for (const Case& c : cases) {
        fs::remove(m_file);
        if (c.lines) writeIni(c.lines);
        const ServerSettings s = ReadServerSettings(m_file, c.service);
        EXPECT_EQ(s.Kasowac, c.kasowac) << c.what;
        EXPECT_EQ(s.Odpytywac, c.odpytywac) << c.what;
        EXPECT_EQ(s.Godzina, c.godzina) << c.what;
        EXPECT_EQ(s.Port, c.port) << c.what;
        EXPECT_EQ(s.Katalog, c.katalog) << c.what;
    }
}

TEST_F(ServerSettingsTest, WriteKeepsTheOrderAndNeverWritesKatalog) {
    ServerSettings s;
    s.Katalog = "elsewhere";
    s.Godzina = -1;
    s.Port = "4501";
    WriteServerSettings(m_file, s);
    const std::vector<std::string> fresh{"[Ustawienia]", "Odpytywac=0", "Kasowac=1", "Godzina=-1",
                                         "Port=4501"};
    EXPECT_EQ(IniFile(m_file).lines(), fresh);

    writeIni("Katalog=dane\r\nPort=4500\r\n");
    s.Odpytywac = true;
    s.Kasowac = false;
    s.Godzina = 23;
    WriteServerSettings(m_file, s);
    const std::vector<std::string> kept{"[Ustawienia]", "Katalog=dane", "Port=4501",
                                        "Odpytywac=1",  "Kasowac=0",    "Godzina=23"};
    EXPECT_EQ(IniFile(m_file).lines(), kept);

    fs::remove(m_file);
    fs::create_directory(m_file); // a folder in the file's place
    EXPECT_THROW(WriteServerSettings(m_file, s), std::runtime_error);
}

TEST_F(ServerSettingsTest, FirstFrameLimitIsReadClampedAndWrittenBackOnlyWhenSet) {
    struct Case {
        const char* lines; // nullptr: no file
        int seconds;
        const char* written; // the key's line after a write; empty: no line
    } cases[] = {
        {nullptr, 60, ""},
        {"CzasNaPozycje=15\r\n", 15, "CzasNaPozycje=15"},
        {"CzasNaPozycje=60\r\n", 60, "CzasNaPozycje=60"},
        {"CzasNaPozycje=0\r\n", 1, "CzasNaPozycje=1"},
        {"CzasNaPozycje=-5\r\n", 1, "CzasNaPozycje=1"},
        {"CzasNaPozycje=86400\r\n", 1200, "CzasNaPozycje=1200"},
        {"CzasNaPozycje=1 min\r\n", 60, "CzasNaPozycje=60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines ? c.lines : "no file");
        fs::remove(m_file);
        if (c.lines) writeIni(c.lines);
        const ServerSettings s = ReadServerSettings(m_file, false);
        EXPECT_EQ(s.CzasNaPozycje, c.seconds);
        WriteServerSettings(m_file, s);
        std::vector<std::string> keyLines;
        for (const auto& line : IniFile(m_file).lines())
            if (line.rfind("CzasNaPozycje", 0) == 0) keyLines.push_back(line);
        EXPECT_EQ(keyLines, *c.written ? std::vector<std::string>{c.written} : std::vector<std::string>{});
    }
    // A value set from outside the file reaches it.
    fs::remove(m_file);
    ServerSettings s;
    s.CzasNaPozycje = 300;
    WriteServerSettings(m_file, s);
    EXPECT_EQ(IniFile(m_file).lines().back(), "CzasNaPozycje=300");
}

TEST_F(ServerSettingsTest, MemoryRowAndLogLimitsAreReadClampedAndWrittenBackOnlyWhenSet) {
    struct Case {
        const char* key;
        int ServerSettings::*field;
        const char* value; // nullptr: no such line
        int read;
        const char* written; // the key's line after a write; empty: no line
    } cases[] = {
        {"PamiecPobieranMB", &ServerSettings::PamiecPobieranMB, nullptr, 256, ""},
        {"PamiecPobieranMB", &ServerSettings::PamiecPobieranMB, "512", 512, "PamiecPobieranMB=512"},
        {"PamiecPobieranMB", &ServerSettings::PamiecPobieranMB, "1", 16, "PamiecPobieranMB=16"},
        {"PamiecPobieranMB", &ServerSettings::PamiecPobieranMB, "999999", 65536, "PamiecPobieranMB=65536"},
        {"PamiecPobieranMB", &ServerSettings::PamiecPobieranMB, "duzo", 256, "PamiecPobieranMB=256"},
        {"MaksPojazdow", &ServerSettings::MaksPojazdow, nullptr, 50000, ""},
        {"MaksPojazdow", &ServerSettings::MaksPojazdow, "20000", 20000, "MaksPojazdow=20000"},
        {"MaksPojazdow", &ServerSettings::MaksPojazdow, "0", 1, "MaksPojazdow=1"},
        {"MaksRozmiarLoguMB", &ServerSettings::MaksRozmiarLoguMB, nullptr, 100, ""},
        {"MaksRozmiarLoguMB", &ServerSettings::MaksRozmiarLoguMB, "100", 100, "MaksRozmiarLoguMB=100"},
        {"MaksRozmiarLoguMB", &ServerSettings::MaksRozmiarLoguMB, "-3", 1, "MaksRozmiarLoguMB=1"},
        {"MinPobieranieBs", &ServerSettings::MinPobieranieBs, nullptr, 1024, ""},
        {"MinPobieranieBs", &ServerSettings::MinPobieranieBs, "2048", 2048, "MinPobieranieBs=2048"},
        {"MinPobieranieBs", &ServerSettings::MinPobieranieBs, "0", 1, "MinPobieranieBs=1"},
        {"MinPobieranieBs", &ServerSettings::MinPobieranieBs, "9999999", 1048576, "MinPobieranieBs=1048576"},
        {"MinPobieranieBs", &ServerSettings::MinPobieranieBs, "1 kB", 1024, "MinPobieranieBs=1024"},
        {"DownloadyNaAdres", &ServerSettings::DownloadyNaAdres, nullptr, 50, ""},
        {"DownloadyNaAdres", &ServerSettings::DownloadyNaAdres, "500", 500, "DownloadyNaAdres=500"},
        {"DownloadyNaAdres", &ServerSettings::DownloadyNaAdres, "0", 1, "DownloadyNaAdres=1"},
        {"DownloadyNaAdres", &ServerSettings::DownloadyNaAdres, "1000000", 100000, "DownloadyNaAdres=100000"},
        {"NowePojazdyNaGodzine", &ServerSettings::NowePojazdyNaGodzine, nullptr, 100, ""},
        {"NowePojazdyNaGodzine", &ServerSettings::NowePojazdyNaGodzine, "0", 0, "NowePojazdyNaGodzine=0"},
        {"NowePojazdyNaGodzine", &ServerSettings::NowePojazdyNaGodzine, "-5", 0, "NowePojazdyNaGodzine=0"},
        {"NowePojazdyNaGodzine", &ServerSettings::NowePojazdyNaGodzine, "2000000", 1000000,
         "NowePojazdyNaGodzine=1000000"},
        {"NowePojazdyNaGodzine", &ServerSettings::NowePojazdyNaGodzine, "sto", 100,
         "NowePojazdyNaGodzine=100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + (c.value ? c.value : "(none)"));
        fs::remove(m_file);
        writeIni(c.value ? std::string(c.key) + "=" + c.value + "\r\n" : std::string("Port=4500\r\n"));
        const ServerSettings s = ReadServerSettings(m_file, false);
        EXPECT_EQ(s.*c.field, c.read);
        WriteServerSettings(m_file, s);
        std::vector<std::string> keyLines;
        for (const auto& line : IniFile(m_file).lines())
            if (line.rfind(c.key, 0) == 0) keyLines.push_back(line);
        EXPECT_EQ(keyLines, *c.written ? std::vector<std::string>{c.written} : std::vector<std::string>{});
    }
}

// The networks are the administrator's text, never written; the binding is a switch kept as 1 or 0.
TEST_F(ServerSettingsTest, TrustSettingsAreReadAndOnlyTheSwitchIsWrittenBack) {
    struct Case {
        const char* lines;
        const char* networks;
        bool binding;
        std::vector<std::string> written; // the lines of both keys after a write
    } cases[] = {
        {"Port=4500\r\n", "", true, {}},
        {"DozwoloneSieci= 10.0.0.0/8, 2001:db8::/32 \r\nPowiazanieUrzadzen=0\r\n",
         "10.0.0.0/8, 2001:db8::/32",
         false,
         {"DozwoloneSieci= 10.0.0.0/8, 2001:db8::/32 ", "PowiazanieUrzadzen=0"}},
        {"PowiazanieUrzadzen=7\r\n", "", true, {"PowiazanieUrzadzen=1"}},
        {"PowiazanieUrzadzen=tak\r\n", "", true, {"PowiazanieUrzadzen=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        fs::remove(m_file);
        writeIni(c.lines);
        ServerSettings s = ReadServerSettings(m_file, false);
        EXPECT_EQ(s.DozwoloneSieci, c.networks);
        EXPECT_EQ(s.PowiazanieUrzadzen, c.binding);
        s.DozwoloneSieci = "192.0.2.0/24"; // never reaches the file
        WriteServerSettings(m_file, s);
        std::vector<std::string> lines;
        for (const auto& line : IniFile(m_file).lines())
            if (line.rfind("DozwoloneSieci", 0) == 0 || line.rfind("PowiazanieUrzadzen", 0) == 0)
                lines.push_back(line);
        EXPECT_EQ(lines, c.written);
    }
    writeIni("PowiazanieUrzadzen=tak\r\n");
    EXPECT_FALSE(ReadServerSettings(m_file, false).problems.empty())
        << "a switch that is no number is a problem";
}

TEST(PortNumber, WholeNumbersFrom1To65535) {
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"4500", 4500}, {" +4501 ", 4501}, {"1", 1},         {"65535", 65535},       {"0", std::nullopt},
        {"-1", std::nullopt}, {"65536", std::nullopt}, {"45x", std::nullopt}, {"4591SIM3", std::nullopt},
        {"", std::nullopt}, {"4 500", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto& [text, port] : cases)
        EXPECT_EQ(PortNumber(text), port) << text;
}

// A text typed into edPort that is no port never reaches the file, which keeps its last good one.
TEST_F(ServerSettingsTest, APortTextThatIsNoPortIsNeverWritten) {
    ServerSettings s;
    for (const char* bad : {"4591SIM3", "", "0", "70000"}) {
        writeIni("Port=4501\r\n");
        s.Port = bad;
        WriteServerSettings(m_file, s);
        EXPECT_EQ(IniFile(m_file).readString("Ustawienia", "Port", "?"), "4501") << bad;
    }
    fs::remove(m_file);
    s.Port = "x";
    WriteServerSettings(m_file, s);
    EXPECT_EQ(IniFile(m_file).readString("Ustawienia", "Port", "none"), "none");
    s.Port = " 4502";
    WriteServerSettings(m_file, s);
    EXPECT_EQ(IniFile(m_file).readString("Ustawienia", "Port", "?"), "4502");
}

TEST(ResetReadOuts, EveryRowBecomesDueAndTheCopyIsRebuiltUnderTheLock) {
    VehicleTable table;
    for (const char* name : {"WX1", "WX2"}) {
        VehicleRow r;
        r.NAZWA = name;
        r.PREDKOSC = "5.00 Km/h";
        r.ODCZYT = DateTime::fromParts(2024, 5, 23, 9, 30, 0);
        r.PROBA_ODCZYTU = DateTime::fromParts(2024, 5, 24, 9, 30, 0);
        r.LICZNIK_ODCZYTOW = 4;
        table.post(r);
    }
    asio::io_context io;
    TableLock lock(io.get_executor());
    VehicleSnapshot shown;
    bool heldWhileShown = false;
    std::optional<std::string> error;
    ASSERT_TRUE(lock.tryLock()); // a session holds it: the reset waits
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            error = co_await ResetReadOutsUnderLock(lock, table, [&](VehicleSnapshot s) {
                shown = std::move(s);
                heldWhileShown = lock.isLocked();
            });
        },
        asio::detached);
    io.poll();
    EXPECT_FALSE(error);
    EXPECT_EQ(table.rows()[0].LICZNIK_ODCZYTOW, 4);
    lock.unlock();
    io.run();
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "");
    EXPECT_TRUE(heldWhileShown);
    EXPECT_FALSE(lock.isLocked());
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->size(), 2u);
    for (const VehicleRow& r : *shown) {
        EXPECT_FALSE(r.ODCZYT);
        EXPECT_FALSE(r.PROBA_ODCZYTU);
        EXPECT_EQ(r.LICZNIK_ODCZYTOW, 0);
        EXPECT_EQ(r.PREDKOSC, "5.00 Km/h");
    }
}

} // namespace server_settings_test
} // namespace
