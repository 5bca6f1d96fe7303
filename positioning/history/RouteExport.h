#pragma once

#include "HistoryRecord.h"

#include <string>
#include <string_view>
#include <vector>

// A route as GPX 1.1: one track of the points that have a position, each with the time it was
// received (UTC), a description of its values, "none" as its fix when the device had none, and its
// speed (metres per second) in Garmin's TrackPointExtension.
std::string RouteGpx(std::string_view vehicle, const std::vector<HistoryPoint>& points);

// A route as CSV: UTF-8, a header line, ';' between fields, the decimal comma, times in local time,
// CR LF line ends; every point, with or without a position.
std::string RouteCsv(const std::vector<HistoryPoint>& points);

// value with `decimals` decimals and the given separator, whatever the C locale says.
std::string DecimalText(double value, int decimals, char separator);
