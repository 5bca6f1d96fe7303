#pragma once

#include "Movement.h"
#include "PlaceIndex.h"

#include <cstdint>
#include <string>
#include <vector>

// A vehicle's stay in one of the office's places.
struct Visit {
    std::int64_t placeId = 0;
    std::string place;
    Instant arrival;   // its first report inside
    Instant departure; // its first report outside, or its last inside after a silence
    std::size_t first = 0;
    std::size_t last = 0;
    // The range ended with the vehicle inside.
    bool stillThere = false;
    std::string driver;

    Duration duration() const { return departure - arrival; }
};

// The visits of one vehicle's points, by arrival. A drive through a place (no stop in it and inside
// for less than a stop's time) is no visit.
std::vector<Visit> FindVisits(const std::vector<HistoryPoint>& points, const PlaceIndex& places,
                              const Movement& movement, const TripRules& rules);
