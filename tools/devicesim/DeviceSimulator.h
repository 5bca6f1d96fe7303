#pragma once

#include "DeviceOptions.h"

#include <cstdint>
#include <string>
#include <vector>

struct DeviceResult {
    int index = 0;
    std::string registration;
    bool connected = false;
    bool frameSent = false;
    int frames = 0;                    // position frames sent (several when the vehicle reports again)
    std::vector<std::string> commands; // "AD:<device number in hex>", "AC:0037", "DC:0002"
    std::string closedBy;              // "server", "device", "error: ...", "timeout"
    std::int64_t heldMs = 0;           // from the frame to the end of the connection
};

struct Summary {
    int devices = 0;
    int connected = 0;
    int framesSent = 0;
    int closedByServer = 0;
    int peakOpen = 0; // connections open at one moment after their frame
    std::int64_t elapsedMs = 0;
};

// Runs every device over TCP and returns when all have finished. A fleet that reports more than once
// or moves has one result per vehicle, its last connection's.
Summary RunDevices(const DeviceOptions& options, std::vector<DeviceResult>& results);
