#pragma once

#ifndef Q_MOC_RUN // moc cannot read the standard library's concepts
#include "HistoryRecord.h"
#include "RouteSummary.h"
#endif

#include <QAbstractTableModel>

#include <vector>

// The points of one route, in order of receipt, for the route window's list.
class RouteModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { Received, DeviceTime, Speed, Limit, Driver, Latitude, Longitude, Stop, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;
    void setRoute(std::vector<HistoryPoint> points, const RouteSummary& summary);
    const std::vector<HistoryPoint>& points() const { return m_points; }
    // Points faster than their limit, marked in the list and on the map.
    int overLimitCount() const { return m_overLimit; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    std::vector<HistoryPoint> m_points;
    // For each point: the minutes of the stop that begins there, 0 for none.
    std::vector<int> m_stopMinutes;
    int m_overLimit = 0;
};

// Faster than its limit (Vmax); a limit of 0, or none, is no limit.
bool IsOverLimit(const HistoryPoint& point);

// Local time of an instant as the office reads it: 2026-03-01 08:05:00.
QString LocalTimeText(Instant instant);
