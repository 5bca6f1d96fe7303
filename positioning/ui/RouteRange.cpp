/*
 * Works out the start and end of a quick range from the current local time, and reads times of day
 * as typed.
 */
#include "RouteRange.h"

#include <QRegularExpression>

std::pair<DateTime, DateTime> RangeAt(const RouteRange& range, const DateTime& now) {
    const DateTime today = now.date();
    // On a whole minute this still goes a full minute ahead: both 08:05:00 and 08:05:30 give
    // 08:06:00.
    const DateTime nextMinute = now.addSeconds(60 - now.second());
    switch (range.kind) {
    case RouteRange::Kind::Last24Hours:
        return {nextMinute.addDays(-1), nextMinute};
    case RouteRange::Kind::LastHour:
        return {nextMinute.addSeconds(-3600), nextMinute};
    case RouteRange::Kind::Today:
        return {today, today.addDays(1)};
    case RouteRange::Kind::Yesterday:
        return {today.addDays(-1), today};
    case RouteRange::Kind::SevenDays:
        return {today.addDays(-6), today.addDays(1)};
    case RouteRange::Kind::ThisMonth:
        return {today.addDays(1 - today.day()), today.addDays(1)};
    case RouteRange::Kind::LastMonth: {
        // The day before the first is the last of the previous month, whatever its length: 17
        // March gives 1 March, 28 February (29 in a leap year), then 1 February.
        const DateTime first = today.addDays(1 - today.day());
        const DateTime before = first.addDays(-1);
        return {before.addDays(1 - before.day()), first};
    }
    case RouteRange::Kind::Fixed:
        break;
    }
    return {range.from, range.to};
}

std::optional<int> MinutesOfTimeText(const QString& text) {
    static const QRegularExpression separated(QStringLiteral("^(\\d{1,2})[:.,h ](\\d{2})$"));
    static const QRegularExpression digits(QStringLiteral("^\\d{1,4}$"));
    const QString t = text.trimmed();
    // Text that fits neither pattern leaves the hour at -1 and is refused below.
    int hour = -1, minute = 0;
    if (const auto m = separated.match(t); m.hasMatch()) {
        hour = m.captured(1).toInt();
        minute = m.captured(2).toInt();
    } else if (digits.match(t).hasMatch()) {
        // One or two digits are the hour; three or four end in the minutes.
        const int n = t.toInt();
        if (t.size() <= 2) hour = n;
        else {
            // 905 splits into 9 and 5, 1605 into 16 and 5; "0905" reads as 905 too.
            hour = n / 100;
            minute = n % 100;
        }
    }
    if (hour < 0 || hour > 23 || minute > 59) return std::nullopt;
    return hour * 60 + minute;
}
