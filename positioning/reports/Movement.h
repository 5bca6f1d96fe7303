#pragma once

#include "Odometer.h"
#include "TripRules.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Where something happened; empty when no report of it had a fix.
struct Spot {
    std::optional<double> latitude;
    std::optional<double> longitude;
    bool known() const { return latitude && longitude; }
};

// One step of a trip between two reports, with the km it adds.
struct TripStep {
    Instant from;
    Instant to;
    double metres = 0;
};

struct Trip {
    Instant start; // the first report in motion after a stop
    Instant end;   // the first report of the stop that ends it
    // The reports of the trip, indices into the points it was found in.
    std::size_t first = 0;
    std::size_t last = 0;
    Spot from;
    Spot to;
    double metres = 0;
    KmSource kmSource = KmSource::Positions;
    // From the report before the trip's first (where the vehicle stood) to its last.
    std::vector<TripStep> steps;
    double maxKmh = 0;
    Duration overLimit{0};
    std::string driver; // the identifier most of its reports carry; empty for none
    std::optional<double> fuelStart;
    std::optional<double> fuelEnd;
    // Silences longer than the rules' gap that the trip went on through (the vehicle was elsewhere
    // after them: a tunnel, no coverage).
    int gaps = 0;
    Duration gapTime{0};

    Duration duration() const { return end - start; }
    // km/h over the whole trip.
    double meanKmh() const;
};

struct Stop {
    Instant start; // its first report
    Instant end;   // the report that starts the next trip, or the last report of the range
    std::size_t first = 0;
    std::size_t last = 0;
    Spot where; // the first report of it that has a fix
    // Engine running while standing.
    Duration idling{0};
    std::string driver;

    Duration duration() const { return end - start; }
};

struct Movement {
    std::vector<Trip> trips;
    std::vector<Stop> stops;
};

// The trips and stops of one vehicle's points, in order of receipt.
Movement FindMovement(const std::vector<HistoryPoint>& points, const TripRules& rules);

// "Brak ID" and blanks are no driver.
std::string DriverOf(const HistoryPoint& p);
// The driver most of points[first..last] carry; empty for none.
std::string MostCommonDriver(const std::vector<HistoryPoint>& points, std::size_t first, std::size_t last);
