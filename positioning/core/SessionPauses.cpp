/*
 * Overlays the pauses found in the ini file on a copy of the timing passed in, driven by a table
 * that pairs each key with a member and its least value.
 */
#include "SessionPauses.h"

#include "IniFile.h"
#include "ServerSettings.h"

#include <algorithm>

SessionPauses ReadSessionPauses(const std::filesystem::path& serwerIni, const SessionTiming& timing) {
    const IniFile ini(serwerIni);
    SessionPauses p{timing, {}};
    using ms = SessionTiming::ms;
    const struct {
        const char* key;
        ms SessionTiming::*pause;
        int least;
    } keys[] = {
        // A wait of 0 would turn every receive loop into a busy loop.
        {"CzekanieNaDaneMs", &SessionTiming::receiveWait, 1},
        {"PrzedZadaniemMs", &SessionTiming::beforeRequest, 0},
        {"PoZadaniuMs", &SessionTiming::afterRequest, 0},
        {"PrzedPowtorkaMs", &SessionTiming::strayInputWait, 0},
        {"PrzedKasowaniemMs", &SessionTiming::beforeDelete, 0},
        {"PrzedRozlaczeniemMs", &SessionTiming::closingPause, 0},
    };
    for (const auto& k : keys) {
        // An absent key is skipped without a problem, unlike one whose text is no number.
        if (!ini.valueExists("Pauzy", k.key)) continue;
        const std::string text = ini.readString("Pauzy", k.key, "");
        const auto value = WholeNumber(text);
        if (!value) {
            p.problems.push_back("zła wartość " + std::string(k.key) + "=" + text.substr(0, 40) + " w [Pauzy]");
            continue;
        }
        // Out-of-range numbers are clamped without a problem: 90000 becomes 60000, and -5 becomes
        // 0, or 1 for CzekanieNaDaneMs.
        p.timing.*k.pause = ms(std::clamp(*value, k.least, 60000));
    }
    return p;
}
