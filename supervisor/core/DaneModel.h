#pragma once

// moc of Qt 6.4 cannot parse the C++20 library headers these bring in.
#ifndef Q_MOC_RUN
#include "Register.h"
#endif

#include <QAbstractTableModel>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The register Dane as the grid grdDane shows it: one row per vehicle, columns in grid order.
class DaneModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column {
        ColAktualizowac,
        ColAuto,
        ColTelefon,
        ColPn,
        ColWt,
        ColSr,
        ColCz,
        ColPt,
        ColSo,
        ColNd,
        ColPort,
        ColStatus,
        ColCzasZdarzenia,
        ColStarttime,
        ColStatusKoncowy,
        ColPoczatekOdpytywania,
        ColOstDobryOdczyt,
        ColZrodlo,
        ColDniOdOdczytu,
        ColumnCount
    };
    // The raw value behind a cell: a bool for the tick boxes, the light number for StatusKoncowy.
    static constexpr int ValueRole = Qt::UserRole;
    // Whether the row's recorder is overdue for a read (any column).
    static constexpr int OverdueRole = Qt::UserRole + 1;
    // Whether a reader is at work for the row's vehicle now (any column).
    static constexpr int ReadingRole = Qt::UserRole + 2;

    explicit DaneModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    static bool isTickBoxColumn(int column) {
        return column == ColAktualizowac || (column >= ColPn && column <= ColNd);
    }
    // Relative widths of the columns; 0 keeps the grid's default width.
    static int relativeWidth(int column);

    const std::vector<RegisterRow>& rows() const { return m_rows; }
    const RegisterRow& row(int r) const { return m_rows.at(size_t(r)); }
    int findAuto(const std::string& autoName) const; // exact match, -1 when absent

    void setRows(std::vector<RegisterRow> rows);
    // New values and order of the same vehicles: selection, current row and the row indicator
    // follow their vehicle. Other rows than the present ones reset the model.
    void updateRows(std::vector<RegisterRow> rows);
    void appendRow(RegisterRow row);
    void replaceRow(int r, RegisterRow row);
    void removeVehicle(int r);
    void setAktualizowac(int r, bool value);
    void setAllAktualizowac(bool value);
    void setAktualizowacTitle(const QString& title);
    // The code of the vehicle's last attempt, shown in plain words in the state tooltips.
    void setLastResult(const std::string& autoName, int code);
    std::optional<int> lastResult(const std::string& autoName) const;
    // Where a vehicle's last result is found before this run has seen an attempt of it: asked once
    // for each vehicle, when its tooltip is first wanted.
    using LastResultLookup = std::function<std::optional<int>(const std::string& autoName)>;
    void setLastResultLookup(LastResultLookup lookup) { m_lookup = std::move(lookup); }
    // The row indicator marks the current row in the row titles; -1 marks none.
    void setIndicatorRow(int r);
    int indicatorRow() const { return m_indicatorRow; }

    // Today and the longest gap between good reads: "Dni od odczytu" and the overdue rows.
    void setOverdueRule(const DateTime& now, int thresholdDays);
    const DateTime& today() const { return m_today; }
    int thresholdDays() const { return m_thresholdDays; }
    int overdueCount() const;
    // Rows shown longest unread first (never read well at the top), or in the register's order.
    void setSortByDays(bool on);
    bool sortByDays() const { return m_sortByDays; }

  private:
    bool overdue(const RegisterRow& v) const;
    void applyDisplayOrder(std::vector<RegisterRow>& rows) const;

    std::vector<RegisterRow> m_rows;
    QString m_aktualizowacTitle = QStringLiteral("aktualizowac");
    int m_indicatorRow = -1;
    DateTime m_today;
    int m_thresholdDays = 7;
    bool m_sortByDays = false;
    // Looked up and not found: nullopt, so a vehicle never read is not looked up again.
    mutable std::map<std::string, std::optional<int>> m_lastResult;
    LastResultLookup m_lookup;
};
