#pragma once

// moc cannot read the standard library headers behind the core's types.
#ifndef Q_MOC_RUN
#include "VehicleTable.h"
#endif

#include <QAbstractTableModel>

#include <vector>

// The displayed copy of the vehicle table (kbmMemTable2) as the grid DBGridEH1 shows it. Rebuilt
// wholesale from snapshots; a title click sorts it, and the order stays through later rebuilds.
class VehicleGridModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit VehicleGridModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void setSnapshot(const VehicleSnapshot& snapshot);
    // Ascending unless the column is already sorted ascending; returns the order applied.
    Qt::SortOrder sortByTitleClick(int section);
    int sortSection() const { return m_sortSection; }
    // The row shown at a grid row, nullptr outside the rows.
    const VehicleRow* rowAt(int row) const;

    // The table column shown in a grid section, and the grid's width for it (0: default).
    static int tableColumn(int section);
    static int sectionWidth(int section);

  private:
    void applySort();

    // The newest snapshot is shown as it is; only pointers to its rows are put in order, so a
    // rebuild of 10,000 rows copies no row.
    VehicleSnapshot m_snapshot;
    std::vector<const VehicleRow*> m_rows;
    int m_sortSection = -1;
    Qt::SortOrder m_order = Qt::AscendingOrder;
};
