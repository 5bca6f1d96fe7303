#include "RouteModel.h"

#include <QBrush>
#include <QColor>

#include <algorithm>

QString LocalTimeText(Instant instant) {
    const DateTime t = LocalFromInstant(instant);
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", t.year(), t.month(), t.day(), t.hour(), t.minute(),
                             t.second());
}

bool IsOverLimit(const HistoryPoint& p) {
    return p.speedKmh && p.speedLimitKmh && *p.speedLimitKmh > 0 && *p.speedKmh > *p.speedLimitKmh;
}

void RouteModel::setRoute(std::vector<HistoryPoint> points, const RouteSummary& summary) {
    beginResetModel();
    m_points = std::move(points);
    m_stopMinutes.assign(m_points.size(), 0);
    m_overLimit = int(std::count_if(m_points.begin(), m_points.end(), IsOverLimit));
    std::size_t i = 0;
    for (const RouteStop& stop : summary.stops) {
        while (i < m_points.size() && m_points[i].received < stop.from)
            ++i;
        if (i < m_points.size())
            m_stopMinutes[i] = static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(stop.duration()).count());
    }
    endResetModel();
}

int RouteModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_points.size());
}

int RouteModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant RouteModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const HistoryPoint& p = m_points[static_cast<std::size_t>(index.row())];
    const int stop = m_stopMinutes[static_cast<std::size_t>(index.row())];
    const bool speedCell = index.column() == Speed || index.column() == Limit;
    if (speedCell && IsOverLimit(p)) {
        if (role == Qt::BackgroundRole) return QBrush(QColor(255, 210, 210));
        if (role == Qt::ForegroundRole) return QBrush(QColor(160, 0, 0));
        if (role == Qt::ToolTipRole) return QStringLiteral("Prędkość ponad Vmax");
    }
    if (role == Qt::BackgroundRole && stop > 0) return QBrush(QColor(255, 236, 179));
    if (role == Qt::TextAlignmentRole && index.column() != Driver && index.column() != Stop)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    const auto degrees = [](const std::optional<double>& v) {
        return v ? QString::number(*v, 'f', 5).replace('.', ',') : QString();
    };
    switch (index.column()) {
    case Received:
        return LocalTimeText(p.received);
    case DeviceTime:
        if (!p.deviceTime) return {};
        return QString::asprintf("%04d-%02d-%02d %02d:%02d", p.deviceTime->year(), p.deviceTime->month(),
                                 p.deviceTime->day(), p.deviceTime->hour(), p.deviceTime->minute());
    case Speed:
        return p.speedKmh ? QString::number(*p.speedKmh, 'f', 0) : QString();
    case Limit:
        return p.speedLimitKmh && *p.speedLimitKmh > 0 ? QString::number(*p.speedLimitKmh) : QString();
    case Driver:
        return QString::fromStdString(p.driver);
    case Latitude:
        return degrees(p.latitude);
    case Longitude:
        return degrees(p.longitude);
    case Stop:
        return stop > 0 ? QStringLiteral("postój %1 min").arg(stop) : QString();
    default:
        return {};
    }
}

QVariant RouteModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const titles[] = {"Odebrano",  "Czas urządzenia", "Prędkość [km/h]", "Vmax [km/h]",
                                         "Kierowca",  "Szerokość",       "Długość",         "Postój"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(titles[section]) : QVariant();
}
