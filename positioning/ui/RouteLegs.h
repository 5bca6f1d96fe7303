#pragma once

#ifndef Q_MOC_RUN // moc cannot read the standard library's concepts
#include "ReportBuilder.h"
#endif

#include "MapMarker.h"

#include <QColor>
#include <QString>
#include <QVector>

#include <vector>

// How fast a report was against its limit, as the route is coloured: within it, up to 10 km/h over,
// further over, or with no limit known.
enum class SpeedBand { NoLimit, Within, LittleOver, FarOver };
SpeedBand SpeedBandOf(const HistoryPoint& point);
QColor SpeedColour(SpeedBand band);
// The legend of the route's colours and its markers.
QVector<MapLegendItem> RouteLegend();

// A trip or a stop of the range, as listed beside the route.
struct RouteLeg {
    bool trip = false;
    int number = 0; // stops are numbered from 1, as on the map
    Instant from;
    Instant to;
    QString text;
};
std::vector<RouteLeg> LegsOf(const Movement& movement, const ReportContext& context);
// The stops on the map: numbered markers with their durations.
QVector<MapMarker> StopMarkers(const Movement& movement);
// 20 min, 1 godz. 5 min
QString SpanWords(Duration d);
