#pragma once

// moc cannot read the standard library headers behind the core's types.
#ifndef Q_MOC_RUN
#include "DownloadBoard.h"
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
    // A sort as the operator left it at the last close.
    void sortBy(int section, Qt::SortOrder order);
    int sortSection() const { return m_sortSection; }
    Qt::SortOrder sortOrder() const { return m_order; }
    // The row shown at a grid row, nullptr outside the rows.
    const VehicleRow* rowAt(int row) const;

    // The table column shown in a grid section, and the grid's width for it (0: default).
    static int tableColumn(int section);
    static int sectionWidth(int section);

    // After the sixteen columns, ours: the state as the map shows it ("jazda", "postój", "bez
    // raportu"), how long since the last report (by the server's clock), and how the vehicle's
    // download goes, or how its last one ended.
    static constexpr int StateSection = vehicleColumnCount;
    static constexpr int SilenceSection = vehicleColumnCount + 1;
    static constexpr int DownloadSection = vehicleColumnCount + 2;
    static constexpr int SectionCount = vehicleColumnCount + 3;
    // Rows of vehicles not heard for longer stand out (dark text on grey, readable), and can be the
    // only ones shown; a speed above its limit is marked. Silence is measured at the moment last set.
    void setSilentMinutes(int minutes);
    void setNow(const DateTime& now);
    void setOnlySilent(bool only);
    bool onlySilent() const { return m_onlySilent; }
    bool isSilent(const VehicleRow& row) const;
    // Whether the grid shows the row as filtered now.
    bool shows(const VehicleRow& row) const { return !m_onlySilent || isSilent(row); }
    void setDownloads(DownloadMap downloads);
    const DownloadMap& downloads() const { return m_downloads; }

    const VehicleSnapshot& snapshot() const { return m_snapshot; }
    // The grid row showing that vehicle, -1 when none does.
    int rowOf(const std::string& nazwa) const;

  private:
    void applySort();
    void collectRows();
    QVariant downloadData(const VehicleRow& row, int role) const;
    // The state's column, or the one of the time since the last report.
    QVariant stateData(const VehicleRow& row, bool stateColumn, int role) const;
    // Seconds since the row's last report, nothing when it never says.
    std::optional<std::int64_t> silenceSeconds(const VehicleRow& row) const;

    // The newest snapshot is shown as it is; only pointers to its rows are put in order, so a
    // rebuild of 10,000 rows copies no row.
    VehicleSnapshot m_snapshot;
    std::vector<const VehicleRow*> m_rows;
    int m_sortSection = -1;
    Qt::SortOrder m_order = Qt::AscendingOrder;
    int m_silentMinutes = 60;
    DateTime m_now;
    bool m_onlySilent = false;
    DownloadMap m_downloads;
};
