#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

// What the simulated devices send and how they behave.
struct DeviceOptions {
    std::string host = "127.0.0.1";
    std::string from; // the local address the devices connect from (empty: the system's choice)
    std::uint16_t port = 4500;
    int fleet = 1;            // distinct vehicles; registration = prefix + number (or `registration` alone)
    int connections = 0;      // connections in all (0: one per vehicle)
    int concurrency = 0;      // connections open at once (0: all)
    std::string registration; // used as it is when fleet is 1
    std::string prefix = "SIM";
    std::string deviceNumber = std::string("\x00\x12\xA4\xFF\x00\x00\x3B\x01", 8);

    // Frame fields.
    std::string driver = std::string(3, '\0');
    // The device's clock: the current time (device time is UTC) unless a date is given.
    bool currentTime = true;
    int year = 2024, month = 5, day = 24, hour = 10, minute = 0;
    double latitude = 52.20575, longitude = 19.20575; // south and west negative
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
    bool hangUpOnRepeat = false;    // end the link at the first repeat request
    bool closeAfterMarkers = false; // vanish right after the end markers, the close with their bytes
    bool confirmDelete = true;      // answer the delete command with "KKKKKK"
    bool stayAfterConfirm = false;  // keep the connection after confirming
    bool answerDownload = true;     // false: ignore the download request

    std::chrono::milliseconds slow{0};              // pause between chunks of what is sent
    std::chrono::milliseconds vanishAfterFrame{-1}; // close this long after the frame (-1: never)
    std::chrono::milliseconds limit{600000};        // a device gives up after this

    bool quiet = false; // summary line only

    // A fleet on the move: each vehicle reports again and again, one connection per report.
    int reports = 1;                       // reports per vehicle (0: without end)
    std::chrono::milliseconds every{5000}; // from the end of one report's connection to the next
    bool moving = false;                   // drive around the centre (else stay at the position)
    double centreLatitude = 52.2297, centreLongitude = 21.0122;
    double areaKm = 10;  // vehicles start and drive within this of the centre
    int fallSilent = 0;  // the last N vehicles stop reporting...
    int silentAfter = 2; // ...after this many reports
    std::uint32_t seed = 1;

    // A route played (the text of a RoutePlan; empty: none): a report every routeEvery seconds of
    // the route's time, each a connection of its own, the route's time running timeScale times
    // faster than the clock. The device's clock and distance counter follow the route.
    std::string route;
    double routeEvery = 60;
    double timeScale = 1;
};

// Whether the option of that name (without dashes, "bad-page") takes a value; false also for an
// unknown name.
bool DeviceOptionTakesValue(const std::string& name);
// Sets one option by its name (without dashes); a flag takes an empty value. Lists of pages are
// separated by ',' or ':' ("1,2,3" or "1:2:3"), the fuel too ("3,57" or "3:57"). Returns an error
// text, empty when the option is set.
std::string SetDeviceOption(DeviceOptions& options, const std::string& name, const std::string& value);
// The registration the device of that index plays: `registration` alone for a single vehicle, else
// the prefix and the vehicle's number.
std::string DeviceRegistration(const DeviceOptions& options, int index);
