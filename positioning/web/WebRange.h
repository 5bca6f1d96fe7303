#pragma once

#include "DateTime.h"

#include <QUrlQuery>

#include <string>

// The vehicle and the range a route or report address asks for: pojazd, od and do as the commands
// take them (local time, YYYY-MM-DD or YYYY-MM-DDTHH:MM; a date alone as `do` takes in that day), at
// most MostRangeDays long, so one request never reads a year of a vehicle.
inline constexpr int MostRangeDays = 31;

struct WebRange {
    std::string vehicle; // UTF-8
    DateTime from;
    DateTime to;
    // What is wrong with the request (Polish); empty when the range is good.
    std::string problem;
};

WebRange ReadWebRange(const QUrlQuery& query);
