#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

// The operator's commands on device trust without a window:
//   Beaconhall --urzadzenia                  the devices waiting for a decision
//   Beaconhall --zatwierdz POJAZD [URZADZENIE]  accepts the device waiting (a replaced unit)
//   Beaconhall --odrzuc POJAZD [URZADZENIE]     refuses it
//   Beaconhall --usun-bez-raportu DNI        removes the vehicles silent for more than DNI days
// Beside a running server (the data folder's lock is held) a command is handed to it and its answer
// awaited; with no server the files of the data folder are changed directly, the lock held
// meanwhile. Like the reports: no window, no single-instance guard, nothing listened on.
inline constexpr std::string_view DevicesOption = "--urzadzenia";
inline constexpr std::string_view AcceptOption = "--zatwierdz";
inline constexpr std::string_view RefuseOption = "--odrzuc";
inline constexpr std::string_view RemoveSilentOption = "--usun-bez-raportu";

bool IsDeviceCommand(std::string_view option);

struct DeviceCommandWaits {
    std::chrono::milliseconds pickUp{10000};  // for the server to take the command
    std::chrono::milliseconds answer{120000}; // then for its answer
};

// args: the words after the option. Returns 0 done, 1 failed, 2 a bad command line.
int RunDeviceCommand(std::string_view option, const std::vector<std::string>& args,
                     const std::filesystem::path& programFolder, std::ostream& out, std::ostream& err,
                     const DeviceCommandWaits& waits = {});
