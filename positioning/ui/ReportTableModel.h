#pragma once

#ifndef Q_MOC_RUN // moc cannot read the standard library's concepts
#include "ReportTable.h"
#endif

#include <QAbstractTableModel>

#include <functional>

// A report's rows as the reports window lists them: cells as the files write them, numbers to the
// right, sorted by their values (a moment by its time, a duration by its length, km as numbers).
// The mileage log's purposes are typed where they stand, except in a month kept as exported.
class ReportTableModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    // The value a column sorts by.
    static constexpr int SortRole = Qt::UserRole + 1;
    // A purpose typed for a row; false when it was not saved (the row keeps its old one).
    using SavePurpose = std::function<bool(int row, const QString& purpose)>;

    using QAbstractTableModel::QAbstractTableModel;
    void setTable(ReportTable table, std::vector<bool> locked = {});
    const ReportTable& table() const { return m_table; }
    void setSavePurpose(SavePurpose save) { m_savePurpose = std::move(save); }
    // The column the purpose is typed in; -1 for none.
    int purposeColumn() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  private:
    ReportTable m_table;
    // Rows whose purpose cannot be typed: their month is kept.
    std::vector<bool> m_locked;
    SavePurpose m_savePurpose;
};
