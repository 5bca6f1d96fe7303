#include "TripRules.h"

#include "IniFile.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace {
namespace trip_rules {
const char* const section = "Przejazdy";

std::optional<double> settingNumber(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    text.erase(text.begin(), first);
    std::replace(text.begin(), text.end(), ',', '.');
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
} // namespace trip_rules
} // namespace

using namespace trip_rules;

TripSettings ReadTripSettings(const std::filesystem::path& serwerIni) {
    const IniFile ini(serwerIni);
    TripSettings s;
    const auto value = [&](const char* key, double def, double lowest, double highest) {
        if (!ini.valueExists(section, key)) return def;
        const std::string text = ini.readString(section, key, "");
        const auto v = settingNumber(text);
        if (!v) {
            s.problems.push_back("zła wartość " + std::string(key) + "=" + text.substr(0, 40) +
                                 " w [Przejazdy]");
            return def;
        }
        return std::clamp(*v, lowest, highest);
    };
    TripRules& r = s.rules;
    r.stopAfter = seconds(value("PostojSekund", 300, 0.1, 86400));
    r.shortestTrip = seconds(value("PrzejazdSekund", 300, 0, 86400));
    r.shortestTripM = value("PrzejazdMetrow", 500, 0, 100000);
    r.longestGap = seconds(60 * value("PrzerwaMinut", 15, 0.001, 1440));
    r.fastestKmh = value("LicznikMaksKmh", 250, 50, 1000000);
    return s;
}
