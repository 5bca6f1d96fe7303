#pragma once

#include "DateTime.h"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* RouteExportOption = "--eksport-trasy";

// Beaconhall --eksport-trasy VEHICLE FROM TO FILE: the route written as GPX or CSV (by FILE's
// extension), from the history that serwer.ini in programFolder names. Runs beside a running server:
// it opens no window, takes no single-instance guard, removes nothing, listens on nothing and writes
// only FILE. args are the four words after the option. Returns the exit code: 0 done, 1 failed, 2 a
// bad command line.
int RunRouteExportCommand(const std::vector<std::string>& args, const std::filesystem::path& programFolder,
                          std::ostream& out, std::ostream& err);

// YYYY-MM-DD or YYYY-MM-DDTHH:MM, local time. A date alone as the end of a range stands for the
// whole day: the next midnight.
std::optional<DateTime> RangeStart(const std::string& text);
std::optional<DateTime> RangeEnd(const std::string& text);
