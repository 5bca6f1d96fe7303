#pragma once

// moc cannot read the standard library headers behind the core's types.
#ifndef Q_MOC_RUN
#include "DownloadBoard.h"
#include "FleetRules.h"
#endif

#include "MapMarker.h"

#include <QColor>
#include <QString>
#include <QVector>

#include <vector>

// How the dispatcher's views show a vehicle: its state's colour, its tooltip, its marker, and the
// text of its download.

struct FleetCounts {
    int vehicles = 0;
    int onMap = 0;
    int silent = 0;
    int tooFast = 0;
};

QColor StateColour(VehicleState state);
// The state in a word ("jazda", "postój", "bez raportu") and its colour for text on white (at
// least 4.5:1).
QString StateText(VehicleState state);
QColor StateTextColour(VehicleState state);
// How long a vehicle has said nothing: "< 1 min", "14 min", "2 godz. 5 min", "3 dni 4 godz.".
QString SilenceText(std::int64_t seconds);
// Time, speed with its limit, driver and fuel; and how long it has been silent.
QString VehicleTooltip(const VehicleRow& row, const DateTime& now, int silentMinutes);
// One marker per row with a position, keyed and labelled by NAZWA; counts over every row. The
// tooltips are left to be made when shown.
QVector<MapMarker> FleetMarkers(const std::vector<VehicleRow>& rows, const DateTime& now, int silentMinutes,
                                FleetCounts& counts);
// The download cell: how far it has got (good pages of the 1,024), or how it ended, which stays
// until the vehicle's next download starts.
QString DownloadText(const DownloadProgress& progress);
