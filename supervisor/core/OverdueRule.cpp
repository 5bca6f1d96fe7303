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

bool IsOverdue(const std::optional<DateTime>& lastGood, const DateTime& now, int thresholdDays) {
    const std::optional<int> days = DaysSinceRead(lastGood, now);
    return !days || *days > thresholdDays;
}

int CountOverdue(const std::vector<VehicleRow>& rows, const DateTime& now, int thresholdDays) {
    return int(std::count_if(rows.begin(), rows.end(), [&](const VehicleRow& r) {
        return IsOverdue(r.OstDobryOdczyt, now, thresholdDays);
    }));
}
