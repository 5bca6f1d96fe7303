#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// What the simulated devices send and how they behave.
struct DeviceOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 4500;
    int fleet = 1;            // distinct vehicles; registration = prefix + number (or `registration` alone)
    int connections = 0;      // connections in all (0: one per vehicle)
    int concurrency = 0;      // connections open at once (0: all)
    std::string registration; // used as it is when fleet is 1
    std::string prefix = "SIM";
    std::string deviceNumber = std::string("\x00\x12\xA4\xFF\x00\x00\x3B\x01", 8);

    // Frame fields.
    std::string driver = std::string(3, '\0');
    int year = 2024, month = 5, day = 24, hour = 10, minute = 0;
    bool engine = true;
    char gps = 'A';
    int speedHundredths = 4567;
    int distance = 123; // units of 100 m
    int speedLimit = 90;
    int fuelType = 3;
    int fuelValue = 57;
    bool wrongLength = false; // one data byte too many before '$'
    bool sendFrame = true;

    // Download answer.
    int pages = 3;     // pages 0 .. pages-1
    int lastPage = -1; // announced in the end markers (-1: pages-1)
    int endMarkers = 2;
    bool mismatchedMarkers = false; // second marker one page higher
    std::set<int> badPages;         // wrong checksum in the download
    int badCopies = 1;              // each bad page is sent this many times in the download
    std::set<int> missingPages;     // left out of the download
    bool pairsInData = false;       // page data hold header and end-marker pairs (PageData)
    int badRepeats = 0;             // this many repeat answers per page are bad too
    bool answerRepeats = true;      // false: ignore repeat requests
    bool closeAfterMarkers = false; // vanish right after the end markers, the close with their bytes
    bool confirmDelete = true;      // answer the delete command with "KKKKKK"
    bool stayAfterConfirm = false;  // keep the connection after confirming
    bool answerDownload = true;     // false: ignore the download request

    std::chrono::milliseconds slow{0};              // pause between chunks of what is sent
    std::chrono::milliseconds vanishAfterFrame{-1}; // close this long after the frame (-1: never)
    std::chrono::milliseconds limit{600000};        // a device gives up after this

    bool quiet = false; // summary line only
};

struct DeviceResult {
    int index = 0;
    std::string registration;
    bool connected = false;
    bool frameSent = false;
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

// Runs every device and returns when all have finished.
Summary RunDevices(const DeviceOptions& options, std::vector<DeviceResult>& results);

// The device side of the link.
std::string BuildPositionFrame(const DeviceOptions& options, const std::string& registration);
// The 256 data bytes of a page: (7 * page + i) mod 256, and with pairs the bytes AB CD 00 01 at 20,
// DC BA 00 01 at 100 and 150 and AB CD 1A 00 at 200 in their place.
std::string PageData(int page, bool pairs);
std::string PageBlock(int page, bool good, bool pairs = false);
