#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class BeaconhallServer;
struct ServerCounts;

// `Beaconhall --usluga`: the server without a window, as a service: listening at once in normal
// mode (every stored download deleted from its device), `--usluga sv` in service mode.
inline constexpr std::string_view ServiceOption = "--usluga";

// What test programs add; the program itself sets nothing.
struct ServiceHooks {
    // Run on the main thread at SIGUSR1.
    std::function<void(BeaconhallServer&)> onUser1;
};

// Runs the service until SIGTERM or SIGINT; a QCoreApplication must exist. arguments: those after
// the option. Reports go to standard error, one line each. Returns the exit status: 0 after a
// clean end, 1 when it cannot start (a second copy, no archiving, serwer.ini or the data folder
// unusable, the port not listened on) or the settings could not be written at the end.
int RunBeaconhallService(const std::vector<std::string>& arguments, const std::filesystem::path& programFolder,
                         const ServiceHooks& hooks = {});

// The status line the service manager shows.
std::string ServiceStatusText(const ServerCounts& counts);
