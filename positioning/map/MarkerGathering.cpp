#include "MarkerGathering.h"

#include <QHash>

#include <cmath>

namespace {
qint64 cellKey(qint64 cx, qint64 cy) {
    return (cx << 32) ^ (cy & 0xFFFFFFFF);
}
} // namespace

QVector<MarkerGroup> gatherPoints(const QVector<QPointF>& points, double radius, const QVector<bool>& alone) {
    const int n = int(points.size());
    QVector<int> groupOf(n);
    QVector<QPointF> anchors;
    QVector<int> sizes;
    // The groups whose first point lies in a cell, as a list through `next`: no allocation per cell.
    QHash<qint64, int> head;
    head.reserve(n);
    QVector<int> next;
    const double r2 = radius * radius;
    for (int i = 0; i < n; ++i) {
        const QPointF p = points[i];
        const qint64 cx = qint64(std::floor(p.x() / radius));
        const qint64 cy = qint64(std::floor(p.y() / radius));
        const bool lone = i < alone.size() && alone[i];
        int best = -1;
        double bestD2 = r2;
        if (!lone) {
            for (qint64 dx = -1; dx <= 1; ++dx)
                for (qint64 dy = -1; dy <= 1; ++dy) {
                    for (int g = head.value(cellKey(cx + dx, cy + dy), -1); g >= 0; g = next[g]) {
                        const QPointF d = anchors[g] - p;
                        const double d2 = d.x() * d.x() + d.y() * d.y();
                        if (d2 <= bestD2) {
                            bestD2 = d2;
                            best = g;
                        }
                    }
                }
        }
        if (best < 0) {
            best = int(anchors.size());
            anchors.push_back(p);
            sizes.push_back(0);
            next.push_back(-1);
            // A lone point's group takes no one else: it is not entered in its cell.
            if (!lone) {
                const auto it = head.find(cellKey(cx, cy));
                if (it == head.end()) {
                    head.insert(cellKey(cx, cy), best);
                } else {
                    next[best] = *it;
                    *it = best;
                }
            }
        }
        groupOf[i] = best;
        ++sizes[best];
    }
    QVector<MarkerGroup> groups(anchors.size());
    for (int g = 0; g < groups.size(); ++g) {
        groups[g].point = anchors[g];
        groups[g].members.reserve(sizes[g]);
    }
    for (int i = 0; i < n; ++i)
        groups[groupOf[i]].members.push_back(i);
    return groups;
}
