#pragma once

#include "FleetEvent.h"
#include "ReportTable.h"

#include <vector>

// The events as a table of typed cells for our CSV and XLSX writers, one row per event in the order
// given: the vehicle, its kind's name (cisza, predkosc, miejsce, paliwo, urzadzenie), start, end,
// duration, place, position, the figures, what it says and its acknowledgement; with server, the
// server that found it too.
ReportTable EventTable(const std::vector<FleetEvent>& events, bool server = false);
