#pragma once

#include "PrintDocument.h"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

inline constexpr const char* ReportOption = "--raport";

// Printed pages of a report, made where Qt's painter is at hand.
using PdfPrinter = std::function<std::string(const print::Document&)>;

// Beaconhall --raport KIND VEHICLE|wszystkie FROM TO FILE: trips, stops, visits, days, drivers'
// days or the mileage log of one vehicle or of all, as CSV, XLSX or (with a printer) PDF by FILE's
// extension, from the history serwer.ini in programFolder names, with the trip rules of its section
// Przejazdy. Runs beside a running server as the route export does: no window, no guard, nothing
// removed, nothing listened on, FILE written; the mileage log's ended months it exported are also
// kept in the history, as the window's export keeps them. args are the five words after the option.
// Returns 0 done, 1 failed, 2 a bad command line.
int RunReportCommand(const std::vector<std::string>& args, const std::filesystem::path& programFolder,
                     std::ostream& out, std::ostream& err, const PdfPrinter& pdf = {});
