#pragma once

#include "FleetEvent.h"

#include <QByteArray>

#include <cstddef>
#include <string>
#include <vector>

// At most this many events in one answer of the pages: a month of a fleet in an outage would
// otherwise be tens of megabytes.
inline constexpr std::size_t MostWebEvents = 2000;

// The events of a range for the pages, newest first: the vehicle asked for ("wszystkie" for all),
// the range (UTC), whether the oldest were left out past MostWebEvents, and the events as the
// list's table (kind "zdarzenia": the columns of --zdarzenia, the server's too) in the reports' JSON.
QByteArray EventsJson(const std::string& vehicle, Instant from, Instant to,
                      const std::vector<FleetEvent>& events, bool cut);
