/*
 * Reads the event rules from serwer.ini, each number with a default and bounds, and gathers texts
 * about bad values in problems instead of failing on them. ReadEventSettings() takes most values
 * from its own section and the silence and trip rules from the map and trip readers.
 */
#include "EventSettings.h"

#include "DecimalSetting.h"
#include "IniFile.h"
#include "MapSettings.h"

#include <algorithm>

namespace {
namespace event_settings {
const char* const section = "Zdarzenia";

// A text of blanks alone ends up empty, which EventKindsNamed() then skips.
std::string trimmed(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
    return text;
}

} // namespace event_settings
} // namespace

using namespace event_settings;

bool EventSettings::notifies(EventKind kind) const {
    return notify.empty() || std::find(notify.begin(), notify.end(), kind) != notify.end();
}

std::vector<EventKind> EventKindsNamed(const std::string& list, std::vector<std::string>& problems) {
    std::vector<EventKind> kinds;
    std::size_t at = 0;
    // The last piece has no comma, so its end is the list's length and the next start lies one
    // past it, which ends the loop. "cisza,,Paliwo" gives "cisza", an empty piece that is passed
    // over, and "paliwo".
    while (at <= list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        std::string name = trimmed(list.substr(at, comma - at));
        // Only ASCII letters are lowered, so the bytes of Polish letters in UTF-8 stay as they
        // are.
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!name.empty()) {
            if (const auto kind = EventKindNamed(name))
                kinds.push_back(*kind);
            else
                problems.push_back("nieznany rodzaj zdarzenia " + name.substr(0, 40));
        }
        at = comma + 1;
    }
    return kinds;
}

EventSettings ReadEventSettings(const std::filesystem::path& serwerIni) {
    const IniFile ini(serwerIni);
    EventSettings s;
    const auto value = [&](const char* key, double def, double lowest, double highest) {
        return ReadDecimalSetting(ini, section, key, def, lowest, highest, s.problems);
    };
    EventRules& r = s.rules;
    r.enabled = value("Wlaczone", 1, 0, 1) != 0;
    r.speedToleranceKmh = value("PredkoscTolerancja", 5, 0, 200);
    // Read as a double first, so a fraction such as 2.5 seconds reaches the cast to Duration.
    r.speedFor = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(value("PredkoscSekund", 30, 0, 3600)));
    r.fuelDropPercent = value("PaliwoSpadek", 10, 0.5, 100);
    r.fuelRisePercent = value("PaliwoTankowanie", 15, 0.5, 100);
    s.sound = value("Dzwiek", 0, 0, 1) != 0;
    // Kept apart at first, so each text can be given its section and key before it joins the
    // others.
    std::vector<std::string> kindProblems;
    s.notify = EventKindsNamed(ini.readString(section, "Powiadomienia", ""), kindProblems);
    for (const std::string& p : kindProblems)
        s.problems.push_back("[Zdarzenia] Powiadomienia: " + p);
    r.silentMinutes = ReadMapSettings(serwerIni).silentMinutes;
    const TripSettings trips = ReadTripSettings(serwerIni);
    r.trips = trips.rules;
    return s;
}
