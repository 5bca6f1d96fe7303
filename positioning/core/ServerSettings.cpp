#include "ServerSettings.h"

#include "IniFile.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace {
const char* const section = "Ustawienia";

int readWhole(const IniFile& ini, const char* key, int def) {
    return WholeNumber(ini.readString(section, key, std::to_string(def))).value_or(def);
}

// The values that would be written over at close by something else than what the file says.
std::vector<std::string> problemsOf(const IniFile& ini) {
    std::vector<std::string> problems = ini.damage();
    for (const char* key : {"Odpytywac", "Kasowac", "Godzina", "CzasNaPozycje", "PamiecPobieranMB",
                            "MaksPojazdow", "MaksRozmiarLoguMB", "MinPobieranieBs", "DownloadyNaAdres",
                            "PowiazanieUrzadzen", "NowePojazdyNaGodzine"}) {
        const std::string value = ini.readString(section, key, "0");
        if (!WholeNumber(value))
            problems.push_back("zła wartość " + std::string(key) + "=" + value.substr(0, 40));
    }
    return problems;
}
} // namespace

std::optional<int> WholeNumber(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    if (start < text.size() && text[start] == '+') ++start;
    int value = 0;
    const char* begin = text.data() + start;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
    return value;
}

std::optional<std::uint16_t> PortNumber(const std::string& text) {
    const auto port = WholeNumber(text);
    if (!port || *port < 1 || *port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

ServerSettings ReadServerSettings(const std::filesystem::path& file, bool serviceMode) {
    const IniFile ini(file);
    ServerSettings s;
    s.Kasowac = serviceMode ? readWhole(ini, "Kasowac", 0) != 0 : true;
    s.Odpytywac = readWhole(ini, "Odpytywac", 0) != 0;
    s.Godzina = std::clamp(readWhole(ini, "Godzina", 0), -1, 23);
    s.Port = ini.readString(section, "Port", "4500");
    s.Katalog = ini.readString(section, "Katalog", ".");
    s.CzasNaPozycje = std::clamp(readWhole(ini, "CzasNaPozycje", ServerSettings::DefaultFirstFrameSeconds),
                                 ServerSettings::MinFirstFrameSeconds, ServerSettings::MaxFirstFrameSeconds);
    s.PamiecPobieranMB = std::clamp(readWhole(ini, "PamiecPobieranMB", ServerSettings::DefaultDownloadMiB),
                                    ServerSettings::MinDownloadMiB, ServerSettings::MaxDownloadMiB);
    s.MaksPojazdow = std::clamp(readWhole(ini, "MaksPojazdow", ServerSettings::DefaultMaxRows),
                                ServerSettings::MinMaxRows, ServerSettings::MaxMaxRows);
    s.MaksRozmiarLoguMB = std::clamp(readWhole(ini, "MaksRozmiarLoguMB", ServerSettings::DefaultLogMiB),
                                     ServerSettings::MinLogMiB, ServerSettings::MaxLogMiB);
    s.MinPobieranieBs = std::clamp(readWhole(ini, "MinPobieranieBs", ServerSettings::DefaultMinDownloadRate),
                                   ServerSettings::MinMinDownloadRate, ServerSettings::MaxMinDownloadRate);
    s.DownloadyNaAdres =
        std::clamp(readWhole(ini, "DownloadyNaAdres", ServerSettings::DefaultDownloadsPerAddress),
                   ServerSettings::MinDownloadsPerAddress, ServerSettings::MaxDownloadsPerAddress);
    s.DozwoloneSieci = ini.readString(section, "DozwoloneSieci", "");
    s.PowiazanieUrzadzen = readWhole(ini, "PowiazanieUrzadzen", 1) != 0;
    s.NowePojazdyNaGodzine =
        std::clamp(readWhole(ini, "NowePojazdyNaGodzine", ServerSettings::DefaultNewVehiclesPerHour), 0,
                   ServerSettings::MaxNewVehiclesPerHour);
    s.problems = problemsOf(ini);
    return s;
}

void WriteServerSettings(const std::filesystem::path& file, const ServerSettings& settings) {
    IniFile ini(file);
    ini.writeBool(section, "Odpytywac", settings.Odpytywac);
    ini.writeBool(section, "Kasowac", settings.Kasowac);
    ini.writeInteger(section, "Godzina", settings.Godzina);
    // A text that is no port never replaces the last good one.
    if (const auto port = PortNumber(settings.Port)) ini.writeInteger(section, "Port", *port);
    // A fresh file keeps the four keys of old; a stored value, nonsense included, shows the one in force.
    const struct {
        const char* key;
        int value;
        int def;
    } limits[] = {
        {"CzasNaPozycje", settings.CzasNaPozycje, ServerSettings::DefaultFirstFrameSeconds},
        {"PamiecPobieranMB", settings.PamiecPobieranMB, ServerSettings::DefaultDownloadMiB},
        {"MaksPojazdow", settings.MaksPojazdow, ServerSettings::DefaultMaxRows},
        {"MaksRozmiarLoguMB", settings.MaksRozmiarLoguMB, ServerSettings::DefaultLogMiB},
        {"MinPobieranieBs", settings.MinPobieranieBs, ServerSettings::DefaultMinDownloadRate},
        {"DownloadyNaAdres", settings.DownloadyNaAdres, ServerSettings::DefaultDownloadsPerAddress},
        {"PowiazanieUrzadzen", settings.PowiazanieUrzadzen ? 1 : 0, 1},
        {"NowePojazdyNaGodzine", settings.NowePojazdyNaGodzine, ServerSettings::DefaultNewVehiclesPerHour},
    };
    for (const auto& l : limits)
        if (l.value != l.def || !ini.readString(section, l.key, "").empty())
            ini.writeInteger(section, l.key, l.value);
}

void ResetReadOuts(VehicleTable& table) {
    for (const VehicleRow& stored : table.rows()) {
        VehicleRow row = stored;
        row.ODCZYT.reset();
        row.PROBA_ODCZYTU.reset();
        row.LICZNIK_ODCZYTOW = 0;
        table.post(std::move(row));
    }
}

asio::awaitable<std::string> ResetReadOutsUnderLock(TableLock& lock, VehicleTable& table,
                                                    SnapshotSink refresh) {
    const TableLock::Hold held = co_await lock.hold();
    std::string error;
    try {
        ResetReadOuts(table);
    } catch (const std::exception& e) {
        error = e.what();
    }
    try {
        RefreshGridTable(table, refresh);
    } catch (const std::exception& e) {
        if (error.empty()) error = e.what();
    }
    co_return error;
}
