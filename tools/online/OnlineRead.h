#pragma once

#include "DeviceRead.h"
#include "ResultCodes.h"
#include "SerialPorts.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// online VEHICLE TELEPHONE DRIVERFILE LOGFILE PORTNAME COUNTER 2
struct ReadRequest {
    std::string vehicle, telephone, driverFile, logFile, portName, counter;
    bool complete = false; // all seven arguments, a counter of digits and a usable vehicle name
};

// Nothing when not even the log file is named: then no result line can be written.
std::optional<ReadRequest> ParseArguments(const std::vector<std::string>& arguments);

// <data folder>/<vehicle>: the data folder is the folder of the log file.
std::filesystem::path VehicleFolder(const ReadRequest& request);

struct ReadSettings {
    std::chrono::seconds timeLimit{20 * 60};
    LinkTiming timing;
};

// One read from the driver file to the hang-up. report gets the code while the port is still held:
// a line written there is in the log file before Ringwarden's probe can find the port free and give
// it to another vehicle. The port is released when RunRead returns.
ResultCode RunRead(const ReadRequest& request, const serialports::PortDevices& devices,
                   const std::atomic<bool>& stop, Trace& trace, const Clock& clock,
                   const ReadSettings& settings, const std::function<void(ResultCode)>& report);
