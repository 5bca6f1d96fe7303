#pragma once

#include "VehicleTable.h"

#include <QByteArray>

#include <string>

// The fleet as the pages read it, one JSON document (UTF-8, compact, one line): the time it was
// made ("czas"), the silence limit, counts by state, and each vehicle with its state, whether it is
// too fast, its position and speed as numbers, when the server last received it and how long it has
// been silent, and the sixteen columns of the table under their own names as the table holds them.
// Moments the server's clock took are UTC ("2026-03-01T07:00:00Z"); the device's own time (OPIS)
// is its text. version: the snapshot's name in the live stream (empty for none).
QByteArray FleetJson(const VehicleSnapshot& snapshot, const DateTime& now, int silentMinutes,
                     const std::string& version);
