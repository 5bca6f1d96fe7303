#pragma once

// moc of Qt 6.4 cannot parse the C++20 library headers these bring in.
#ifndef Q_MOC_RUN
#include "ReadHistory.h"
#endif

#include <QAbstractTableModel>

#include <vector>

// The attempts a history window shows, newest first; failures in colour.
class HistoriaModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { ColCzas, ColPort, ColNr, ColKod, ColZnaczenie, ColZrodlo, ColCzasTrwania, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The entries in file order; the model shows them newest first.
    void setEntries(std::vector<HistoryEntry> entries);
    const std::vector<HistoryEntry>& entries() const { return m_entries; }

    // A cell as the window shows it, and as the CSV export writes it (seconds without a unit).
    static QString cellText(const HistoryEntry& e, int column);
    static QString durationText(const std::optional<int>& seconds);

  private:
    std::vector<HistoryEntry> m_entries; // newest first
};
