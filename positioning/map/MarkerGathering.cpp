#include "MarkerGathering.h"

#include <QHash>

#include <cmath>

namespace {
qint64 cellKey(qint64 cx, qint64 cy) {
    return (cx << 32) ^ (cy & 0xFFFFFFFF);
}
} // namespace

QVector<MarkerGroup> gatherPoints(const QVector<QPointF>& points, double radius, const QVector<bool>& alone) {
    QVector<MarkerGroup> groups;
    QVector<QPointF> anchors;
    QVector<QPointF> sums;
    QHash<qint64, QVector<int>> cells; // cell of a group's anchor -> groups
    cells.reserve(points.size());
    const double r2 = radius * radius;
    for (int i = 0; i < points.size(); ++i) {
        const QPointF p = points[i];
        const qint64 cx = qint64(std::floor(p.x() / radius));
        const qint64 cy = qint64(std::floor(p.y() / radius));
        int best = -1;
        double bestD2 = r2;
        if (i >= alone.size() || !alone[i]) {
            for (qint64 dx = -1; dx <= 1; ++dx)
                for (qint64 dy = -1; dy <= 1; ++dy) {
                    const auto it = cells.constFind(cellKey(cx + dx, cy + dy));
                    if (it == cells.constEnd()) continue;
                    for (int g : *it) {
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
            best = int(groups.size());
            groups.push_back({p, {}});
            anchors.push_back(p);
            sums.push_back(QPointF());
            // A lone marker's group takes no one else: it is not entered among the cells.
            if (i >= alone.size() || !alone[i]) cells[cellKey(cx, cy)].push_back(best);
        }
        groups[best].members.push_back(i);
        sums[best] += p;
    }
    for (int g = 0; g < groups.size(); ++g)
        groups[g].point = sums[g] / double(groups[g].members.size());
    return groups;
}
