#include "Clock.h"

#include <ctime>

DateTime SystemClock::now() const {
    return LocalDateTime(std::time(nullptr));
}

DateTime LocalDateTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return DateTime::fromParts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                               local.tm_min, local.tm_sec < 60 ? local.tm_sec : 59);
}
