#include "HistorySettings.h"

#include "IniFile.h"
#include "PostgresHistoryStore.h"

#include <algorithm>
#include <charconv>
#include <unistd.h>

namespace {
namespace history_settings {
const char* const section = "Historia";

std::optional<int> wholeNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "beaconhall";
    return name;
}
} // namespace history_settings
} // namespace

using namespace history_settings;

HistorySettings ReadHistorySettings(const std::filesystem::path& serwerIni) {
    const IniFile ini(serwerIni);
    HistorySettings s;
    s.dataFolder = ini.readString("Ustawienia", "Katalog", ".");
    const auto number = [&](const char* key, int def) {
        const std::string text = ini.readString(section, key, std::to_string(def));
        const auto value = wholeNumber(text);
        if (!value)
            s.problems.push_back("zła wartość " + std::string(key) + "=" + text.substr(0, 40) +
                                 " w [Historia]");
        return value.value_or(def);
    };
    s.enabled = number("Wlaczona", 1) != 0;
    s.retentionDays = std::clamp(number("Dni", HistorySettings::DefaultRetentionDays), 1,
                                 HistorySettings::MaxRetentionDays);
    s.exportServer = number("EksportSerwer", 0) != 0;
    s.connection = ini.readString(section, "Baza", "");
    const std::string name = Utf8FromCp1250(ini.readString(section, "Serwer", ""));
    s.serverName = !name.empty() ? name : hostName() + ":" + ini.readString("Ustawienia", "Port", "4500");
    return s;
}

std::filesystem::path HistoryFile(const std::filesystem::path& dataFolder) {
    return dataFolder / "Historia.sqlite";
}

std::unique_ptr<HistoryStore> OpenHistoryStore(const HistorySettings& settings, StoreUse use) {
    if (!settings.connection.empty())
        return std::make_unique<PostgresHistoryStore>(settings.connection, settings.serverName, use);
    return std::make_unique<SqliteHistoryStore>(HistoryFile(settings.dataFolder), settings.serverName, use);
}
