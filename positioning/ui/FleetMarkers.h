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
// Time, speed with its limit, driver and fuel; and how long it has been silent.
QString VehicleTooltip(const VehicleRow& row, const DateTime& now, int silentMinutes);
// One marker per row with a position, keyed and labelled by NAZWA; counts over every row. The
// tooltips are left to be made when shown.
QVector<MapMarker> FleetMarkers(const std::vector<VehicleRow>& rows, const DateTime& now, int silentMinutes,
                                FleetCounts& counts);
// The download cell: how far it has got (good pages of the 1,024), or how it ended, which stays
// until the vehicle's next download starts.
QString DownloadText(const DownloadProgress& progress);
