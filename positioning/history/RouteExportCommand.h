#pragma once

#include "DateTime.h"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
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

// FROM, TO and FILE as the commands beside a running server take them: the range by RangeStart and
// RangeEnd, its end after its start, FILE's extension (in lower case) one of those listed (".csv").
// What is wrong is said on err, followed by usage; nothing is returned then.
struct CommandRange {
    DateTime from;
    DateTime to;
    std::string extension;
};
std::optional<CommandRange> ReadCommandRange(const std::string& fromText, const std::string& toText,
                                             const std::filesystem::path& file,
                                             const std::vector<std::string>& extensions,
                                             std::string_view usage, std::ostream& err);
// 2026-03-01 08:05
std::string MinutesText(const DateTime& t);
