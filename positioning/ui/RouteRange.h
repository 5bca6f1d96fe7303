#pragma once

#include "DateTime.h"

#include <QString>

#include <optional>
#include <utility>

// The stretch of time a route window shows: a quick choice, worked out from the clock each time it
// is used (so "today" after midnight is the new day), or the times the dispatcher typed.
struct RouteRange {
    enum class Kind { Last24Hours, LastHour, Today, Yesterday, SevenDays, ThisMonth, LastMonth, Fixed };
    Kind kind = Kind::Last24Hours;
    DateTime from, to; // Fixed only

    bool operator==(const RouteRange&) const = default;
};

// The range at local time `now`, holding from and ending before to. Ranges that end now end at the
// next whole minute, so this minute's reports are in; "7 dni" is today and the six days before it;
// "ten miesiąc" runs from its first day to the end of today.
std::pair<DateTime, DateTime> RangeAt(const RouteRange& range, const DateTime& now);

// A time of day typed as a dispatcher types it: "1605", "16:05", "16.05", "905", "9:05", "9".
// Minutes after midnight; nothing for anything else (hours past 23, minutes past 59).
std::optional<int> MinutesOfTimeText(const QString& text);
