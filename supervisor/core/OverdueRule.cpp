#include "OverdueRule.h"

#include <algorithm>

std::optional<int> DaysSinceRead(const std::optional<DateTime>& lastGood, const DateTime& now) {
    if (!lastGood) return std::nullopt;
    const auto seconds = now.date().secondsSinceEpoch() - lastGood->date().secondsSinceEpoch();
    return std::max<int>(0, int(seconds / 86400)); // a read "in the future" (clock set back) is today's
}

bool IsOverdue(const std::optional<DateTime>& lastGood, const std::optional<DateTime>& addedOn,
               const DateTime& now, int thresholdDays) {
    std::optional<DateTime> since = lastGood;
    if (addedOn && (!since || *addedOn > *since)) since = addedOn;
    const std::optional<int> days = DaysSinceRead(since, now);
    return !days || *days > thresholdDays;
}

int CountOverdue(const std::vector<VehicleRow>& rows, const DateTime& now, int thresholdDays) {
    return int(std::count_if(rows.begin(), rows.end(), [&](const VehicleRow& r) {
        return IsOverdue(r.OstDobryOdczyt, r.addedOn, now, thresholdDays);
    }));
}
