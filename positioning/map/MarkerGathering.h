#pragma once

#include <QPointF>
#include <QVector>

// Markers close together on screen, gathered into one: each group has the index of every marker in
// it, in their order, and its first marker's point, where it is drawn. Those points lie more than the
// gathering radius apart, so groups drawn smaller than half of it never cover one another.
struct MarkerGroup {
    QPointF point;
    QVector<int> members;
};

// Gathers points (world pixels at one zoom) lying within `radius` pixels of a group's first point;
// a point near several such joins the nearest.
// Every point is in exactly one group; a point whose `alone` flag is set always stands alone. Linear
// in the number of points: each looks only at the groups of its neighbouring cells.
QVector<MarkerGroup> gatherPoints(const QVector<QPointF>& points, double radius,
                                  const QVector<bool>& alone = {});
