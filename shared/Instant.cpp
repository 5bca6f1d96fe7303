/*
 * Moves between microsecond UTC instants, whole-second local civil time and UTC text; the way back
 * from local time goes through mktime, so a trip there and back loses the fraction of a second.
 */
#include "Instant.h"

#include <ctime>

Instant InstantNow() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

DateTime LocalFromInstant(Instant instant) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
    const std::time_t t = static_cast<std::time_t>(seconds.time_since_epoch().count());
    std::tm local{};
    localtime_r(&t, &local);
    // tm counts years from 1900 and months from 0. A leap second reported as 60 is held at 59.
    return DateTime::fromParts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                               local.tm_min, local.tm_sec < 60 ? local.tm_sec : 59);
}

Instant InstantFromLocal(const DateTime& local) {
    std::tm tm{};
    tm.tm_year = local.year() - 1900;
    tm.tm_mon = local.month() - 1;
    tm.tm_mday = local.day();
    tm.tm_hour = local.hour();
    tm.tm_min = local.minute();
    tm.tm_sec = local.second();
    // -1 lets mktime decide whether summer time applies, as DateTime's parts do not say.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    return Instant(std::chrono::seconds(t));
}

std::string UtcText(Instant instant) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
    const DateTime utc = DateTime::fromSecondsSinceEpoch(seconds.time_since_epoch().count());
    return utc.isoDate() + "T" + utc.isoTime() + "Z";
}
