#pragma once

#include "Movement.h"
#include "RouteSummary.h"

// A route's sums as the trip rules count them, so the route window shows the figures the reports
// give: the distance and driving time of its trips, its stops.
RouteSummary SumsByTrips(const std::vector<HistoryPoint>& points, const TripRules& rules);
