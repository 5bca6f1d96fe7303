#pragma once

#include "HistoryRecord.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// A span of time at the resolution of the received times.
using Duration = Instant::duration;

// How reports become trips and stops. The section Przejazdy of serwer.ini sets the first four and
// the counter's bound; read by the programs, never written.
struct TripRules {
    // PostojSekund: no motion for this long is a stop.
    Duration stopAfter = std::chrono::seconds(300);
    // PrzejazdSekund, PrzejazdMetrow: a trip shorter than both is part of the stop around it.
    Duration shortestTrip = std::chrono::seconds(300);
    double shortestTripM = 500;
    // PrzerwaMinut: a silence longer than this ends the trip where the vehicle stayed put.
    Duration longestGap = std::chrono::minutes(15);

    // Engine on and faster than this is motion.
    double movingKmh = 5;
    // Further than this from where the vehicle stood is motion.
    double awayM = 100;
    // After a silence a vehicle within this of where it was has stayed there.
    double samePlaceM = 200;
    // LicznikMaksKmh: a distance counter that rose faster than this between two reports was reset
    // or replaced, not driven.
    double fastestKmh = 250;
};

struct TripSettings {
    TripRules rules;
    // Values that are not what their key takes, in Polish; their defaults are used.
    std::vector<std::string> problems;
};

// Whole or decimal numbers (either decimal separator); a value outside its range is taken at the
// range's edge.
TripSettings ReadTripSettings(const std::filesystem::path& serwerIni);
