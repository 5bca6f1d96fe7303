#pragma once

#include "AktualneFormat.h"
#include "Register.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// ODCZYT of every NAZWA of the GPRS file: the last download over GPRS, none when empty.
using GprsReads = std::map<std::string, std::optional<DateTime>>;

// The GPRS file as daneGPRS holds it: rows with unique NAZWA, texts cut to their widths. Throws
// std::runtime_error when the file cannot be read or a value does not convert.
std::vector<aktualne::VehicleRow> ReadGprsTable(const std::string& path);
GprsReads GprsReadsOf(const std::vector<aktualne::VehicleRow>& table);

// Marks as read ("G") every vehicle whose last GPRS download lies less than dni days back
// (exact, case-sensitive names).
void ApplyGprsReads(std::vector<VehicleRow>& rows, const GprsReads& reads, int dni, const DateTime& now);

// The Positioning server beside the Supervisor: GPRS/Beaconhall, started in GPRS/ with parametr
// split at blanks as its arguments.
struct ServerCommand {
    std::string program;
    std::vector<std::string> arguments;
    std::string workingFolder;
};
ServerCommand BeaconhallCommand(const std::string& programFolder, const std::string& parametr);
