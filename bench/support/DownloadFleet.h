#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// A fleet of devices that all want their full download read: each reports, hands over 1,024 pages
// of data that does not compress (no two bytes alike but by chance) when asked, repeats any page
// asked for, confirms the delete; a device whose report was not followed by a download request
// reports again after a pause, as a device on its round would.
struct FleetOptions {
    std::uint16_t port = 0;
    int vehicles = 10000;
    std::string prefix = "D";
    int pages = 1024;
    // Devices start one after another this far apart, so connects do not overflow the listen queue.
    std::chrono::microseconds startGap{200};
    // A device not asked for its data reports again after this (its report interval).
    std::chrono::milliseconds reportAgain{5000};
    std::chrono::seconds limit{600};
};

// One device as it saw its reports, in seconds from the fleet's start (-1: not so far).
struct FleetVehicle {
    double firstReport = -1; // its first frame sent
    double askedReport = -1; // the frame of the report that the download request followed
    double requested = -1;   // the request arrived
    double deleted = -1;     // the delete command arrived: the download is stored
    int reports = 0;
};

struct FleetResult {
    int stored = 0;               // devices told to delete: their download is stored
    int reports = 0;              // connections made
    int failed = 0;               // downloads that ended without the delete command
    std::vector<double> storedAt; // seconds from the start, one per stored download
    std::vector<FleetVehicle> vehicles; // by index
    double seconds = 0;
};

// One page as the fleet's device sends it: header, 256 bytes of a generator seeded by vehicle and
// page (with no header or end-marker pair in them), checksum.
std::string FleetPageBlock(int vehicle, int page);

FleetResult RunDownloadFleet(const FleetOptions& options);
