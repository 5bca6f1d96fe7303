#pragma once

#include "WebMercator.h"

#include <QColor>
#include <QString>

// One thing to show on the map: where, how it is labelled and coloured, and what its tooltip says.
struct MapMarker {
    QString id;
    mercator::LatLon position;
    QString label;
    QColor colour;
    bool ring = false; // drawn with a red ring (a warning)
    QString tooltip;   // empty: asked of the view's tooltip source when needed
};

// One line of the map's legend: a marker's look and what it means. A count above 1 is a gathering.
struct MapLegendItem {
    QColor colour;
    bool ring = false;
    int count = 1;
    QString text;
};
