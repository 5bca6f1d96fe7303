#pragma once

#include "HistoryRecord.h"
#include "Movement.h"

#include <QByteArray>

#include <cstddef>
#include <string>
#include <vector>

// At most this many points go to a page; a longer route is thinned evenly, its first and last
// points kept.
inline constexpr std::size_t MostRoutePoints = 20000;

// The indices of the points kept, in order: all of them up to `most`, otherwise `most` spread evenly
// from the first to the last.
std::vector<std::size_t> ThinnedIndices(std::size_t count, std::size_t most);

// One vehicle's route for a range as the pages draw it: the points that have a position (thinned
// past `most`), each with its time of receipt (UTC), speed, limit, driver, engine, fuel and distance
// counter, how many there were in all, and the stops the trip rules find in the whole route.
QByteArray RouteJson(const std::string& vehicle, Instant from, Instant to, const std::vector<HistoryPoint>& points,
                     const Movement& movement, std::size_t most = MostRoutePoints);
