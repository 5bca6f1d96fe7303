#pragma once

#include "DateTime.h"
#include "Instant.h"

#include <optional>
#include <string>
#include <vector>

// How a vehicle's mileage log begins, entered once: its first day and the odometer reading on it;
// and its last day once the vehicle leaves business use. Days are local midnights.
struct MileageStart {
    std::string vehicle;
    DateTime firstDay;
    double odometerKm = 0;
    std::optional<DateTime> lastDay;
    bool operator==(const MileageStart&) const = default;
};

// The purpose of one trip as the office typed it, found again by the vehicle and the trip's start.
struct TripPurpose {
    std::string vehicle;
    Instant tripStart;
    std::string purpose;
    bool operator==(const TripPurpose&) const = default;
};

// One line of a mileage log: a trip with its running number in its month.
struct MileageEntry {
    int number = 0;
    Instant start;
    Instant end;
    std::string purpose;
    std::string from;
    std::string to;
    double km = 0;
    std::string driver; // the name the office gave, else the identifier as the device sent it
    bool operator==(const MileageEntry&) const = default;
};

// A month of a vehicle's log as it was when exported, kept so that a later run shows it unchanged.
struct KeptMileageMonth {
    Instant keptAt;
    DateTime firstDay;
    DateTime lastDay;
    std::optional<double> startKm;
    std::optional<double> endKm;
    // The end as computed from the trips, or as the office corrected it.
    bool endCorrected = false;
    double km = 0;
    std::vector<MileageEntry> entries;
    bool operator==(const KeptMileageMonth&) const = default;
};

// What the office fixed of one month of a vehicle's log: the odometer at its end, and the month as
// exported. A record holding neither is none.
struct MileageMonthRecord {
    std::string vehicle;
    DateTime month; // its first day
    std::optional<double> correctedEndKm;
    std::optional<KeptMileageMonth> kept;
    bool operator==(const MileageMonthRecord&) const = default;
};
