/*
 * Reads decimal settings written with a comma or a point, whatever the locale. A missing key gives
 * the default in silence, and an unreadable value gives the default and adds a message to
 * problems. A readable value is drawn into the limits without a message; the default is returned
 * unclamped.
 */
#include "DecimalSetting.h"

#include "IniFile.h"

#include <algorithm>
#include <charconv>

std::optional<double> ParseDecimalSetting(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    std::string number(text);
    std::replace(number.begin(), number.end(), ',', '.');
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars stops at the first character it cannot use, so 12,5km is refused for its rest.
    if (number.empty() || ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

double ReadDecimalSetting(const IniFile& ini, const std::string& section, const char* key, double def,
                          double lowest, double highest, std::vector<std::string>& problems) {
    if (!ini.valueExists(section, key)) return def;
    const std::string text = ini.readString(section, key, "");
    const auto v = ParseDecimalSetting(text);
    if (!v) {
        problems.push_back("zła wartość " + std::string(key) + "=" + text.substr(0, 40) + " w [" + section +
                           "]");
        return def;
    }
    return std::clamp(*v, lowest, highest);
}
