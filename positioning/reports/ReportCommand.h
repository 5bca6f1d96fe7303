#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

inline constexpr const char* ReportOption = "--raport";

// Beaconhall --raport KIND VEHICLE|wszystkie FROM TO FILE: trips, stops, visits, days or drivers'
// days of one vehicle or of all, as CSV or XLSX (by FILE's extension), from the history serwer.ini
// in programFolder names, with the trip rules of its section Przejazdy. Runs beside a running server
// as the route export does: no window, no guard, nothing removed, nothing listened on, only FILE
// written. args are the five words after the option. Returns 0 done, 1 failed, 2 a bad command line.
int RunReportCommand(const std::vector<std::string>& args, const std::filesystem::path& programFolder,
                     std::ostream& out, std::ostream& err);
