#pragma once

#include "HistoryRecord.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What an export carries beyond the route itself.
struct RouteExportOptions {
    // The name of the server that recorded each point ([Historia] EksportSerwer=1): ours to know,
    // nothing a customer receiving the file needs.
    bool server = false;
};

// A route as GPX 1.1: one track of the points that have a position, each with the time it was
// received (UTC), a description of its values, "none" as its fix when the device had none, and its
// speed (metres per second) in Garmin's TrackPointExtension.
std::string RouteGpx(std::string_view vehicle, const std::vector<HistoryPoint>& points,
                     const RouteExportOptions& options = {});

// A route as CSV (the one CSV form of our files): a header line, the decimal comma, times in local
// time; every point, with or without a position.
std::string RouteCsv(const std::vector<HistoryPoint>& points, const RouteExportOptions& options = {});

// The fuel level in percent a fuel text holds ("Plywak-57 %", "Sonda-42 %"); nothing when it holds
// none (the float's "Plywak-" with the engine off, the probe's "Sonda-błąd").
std::optional<int> FuelPercent(std::string_view fuel);

// value with `decimals` decimals and the given separator, whatever the C locale says.
std::string DecimalText(double value, int decimals, char separator);
