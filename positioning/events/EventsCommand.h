#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

inline constexpr const char* EventsOption = "--zdarzenia";

// Beaconhall --zdarzenia VEHICLE|wszystkie FROM TO FILE: the events that started in the range, one
// vehicle's or all, every server's, oldest first, as CSV or XLSX by FILE's extension, from the
// history serwer.ini in programFolder names. Runs beside a running server as the route export does:
// no window, no guard, nothing removed, nothing listened on, only FILE written. args are the four
// words after the option. Returns 0 done, 1 failed, 2 a bad command line.
int RunEventsCommand(const std::vector<std::string>& args, const std::filesystem::path& programFolder,
                     std::ostream& out, std::ostream& err);
