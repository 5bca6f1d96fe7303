/*
 * Reads the trip rules from an ini file, converting seconds and minutes to Duration and collecting
 * complaints about bad values beside the rules.
 */
#include "TripRules.h"

#include "DecimalSetting.h"
#include "IniFile.h"

#include <algorithm>

namespace {
namespace trip_rules {
const char* const section = "Przejazdy";

// Takes fractions of a second; what is finer than one tick of Duration is cut off.
Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
} // namespace trip_rules
} // namespace

using namespace trip_rules;

TripSettings ReadTripSettings(const std::filesystem::path& serwerIni) {
    const IniFile ini(serwerIni);
    TripSettings s;
    // Binds the file, section and problem list, so a call gives just key, default, lowest and
    // highest.
    const auto value = [&](const char* key, double def, double lowest, double highest) {
        return ReadDecimalSetting(ini, section, key, def, lowest, highest, s.problems);
    };
    TripRules& r = s.rules;
    r.stopAfter = seconds(value("PostojSekund", 300, 0.1, 86400));
    r.shortestTrip = seconds(value("PrzejazdSekund", 300, 0, 86400));
    r.shortestTripM = value("PrzejazdMetrow", 500, 0, 100000);
    // The key is in minutes, and so are its bounds: 15 becomes 900 s.
    r.longestGap = seconds(60 * value("PrzerwaMinut", 15, 0.001, 1440));
    r.fastestKmh = value("LicznikMaksKmh", 250, 50, 1000000);
    return s;
}
