#include "OverdueRule.h"

#include <algorithm>

std::optional<DateTime> TrustedLastRead(const std::optional<DateTime>& lastGood, const DateTime& now) {
    if (!lastGood || lastGood->date() > now.date()) return std::nullopt;
    return lastGood;
}

std::optional<int> DaysSinceRead(const std::optional<DateTime>& lastGood, const DateTime& now) {
    const std::optional<DateTime> last = TrustedLastRead(lastGood, now);
    if (!last) return std::nullopt;
    return int((now.date().secondsSinceEpoch() - last->date().secondsSinceEpoch()) / 86400);
}

bool IsOverdue(const std::optional<DateTime>& lastGood, const std::optional<DateTime>& addedOn,
               const DateTime& now, int thresholdDays) {
    // Either date after today is damage: it counts as no date, never as one that hides the other.
    std::optional<DateTime> since = TrustedLastRead(lastGood, now);
    if (const auto added = TrustedLastRead(addedOn, now); added && (!since || *added > *since)) since = added;
    const std::optional<int> days = DaysSinceRead(since, now);
    return !days || *days > thresholdDays;
}

int CountOverdue(const std::vector<RegisterRow>& rows, const DateTime& now, int thresholdDays) {
    return int(std::count_if(rows.begin(), rows.end(), [&](const RegisterRow& r) {
        return IsOverdue(r.OstDobryOdczyt, r.addedOn, now, thresholdDays);
    }));
}
