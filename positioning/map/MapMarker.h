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

// An area drawn on the map: a circle of so many metres about a point, labelled at its centre.
struct MapCircle {
    mercator::LatLon centre;
    double radiusM = 0;
    QString label;
    QColor colour;
    bool selected = false; // drawn bolder, above the others
};

// One line of the map's legend: a marker's look and what it means. A count above 1 is a gathering.
struct MapLegendItem {
    QColor colour;
    bool ring = false;
    int count = 1;
    QString text;
};
