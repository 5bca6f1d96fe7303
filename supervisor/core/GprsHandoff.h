#pragma once

#include "AktualneFormat.h"
#include "Register.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// ODCZYT of every NAZWA of the GPRS file: the last download over GPRS, none when empty.
using GprsReads = std::map<std::string, std::optional<DateTime>>;

// The GPRS file as daneGPRS holds it: rows with unique NAZWA, texts cut to their widths, with only
// the two columns the Supervisor uses (NAZWA, ODCZYT) read. A line whose ODCZYT does not convert, or
// that repeats a NAZWA, is left out and listed in skipped; the other lines still count. Throws
// std::runtime_error when the file cannot be read.
struct SkippedGprsLine {
    std::string line; // Windows-1250 bytes, at most 200 of them
    std::string why;  // UTF-8
    bool operator==(const SkippedGprsLine&) const = default;
};
struct GprsTable {
    std::vector<aktualne::VehicleRow> rows;
    std::vector<SkippedGprsLine> skipped;
};
GprsTable ReadGprsTable(const std::string& path);
GprsReads GprsReadsOf(const std::vector<aktualne::VehicleRow>& table);

// Marks as read ("G") every vehicle whose last GPRS download lies less than dni days back
// (exact, case-sensitive names).
void ApplyGprsReads(std::vector<RegisterRow>& rows, const GprsReads& reads, int dni, const DateTime& now);

// The Positioning server beside the Supervisor: GPRS/Beaconhall, started in GPRS/ with parametr
// split at blanks as its arguments.
struct ServerCommand {
    std::string program;
    std::vector<std::string> arguments;
    std::string workingFolder;
};
ServerCommand BeaconhallCommand(const std::string& programFolder, const std::string& parametr);
