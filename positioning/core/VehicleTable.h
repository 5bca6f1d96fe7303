#pragma once

#include "VehicleRow.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using aktualne::ColumnKind;
using aktualne::cutToWidths;
using aktualne::textField;
using aktualne::VehicleColumn;
using aktualne::vehicleColumn;
using aktualne::VehicleColumnInfo;
using enum aktualne::VehicleColumn;

// An immutable copy of the rows, handed to the window.
using VehicleSnapshot = std::shared_ptr<const std::vector<VehicleRow>>;
using SnapshotSink = std::function<void(VehicleSnapshot)>;

// The vehicle table: one row per NAZWA (exact, case-sensitive), rows kept in ascending byte order
// of NAZWA. Only the holder of the table lock touches it.
class VehicleTable {
  public:
    const std::vector<VehicleRow>& rows() const { return m_rows; }
    std::size_t size() const { return m_rows.size(); }
    const VehicleRow* find(std::string_view nazwa) const;

    // Stores the row: texts cut to their widths, then it replaces the row with the same NAZWA or is
    // inserted in key order.
    void post(VehicleRow row);
    // Adds a row that must be new; throws std::runtime_error when its NAZWA is taken.
    void insertNew(VehicleRow row);
    // Removes the row of that NAZWA; false when there is none.
    bool erase(std::string_view nazwa);
    // Removes every row the predicate picks, in one pass; returns how many.
    template <typename Pick> std::size_t eraseIf(Pick pick) { return std::erase_if(m_rows, pick); }
    void clear() { m_rows.clear(); }

    VehicleSnapshot snapshot() const { return std::make_shared<const std::vector<VehicleRow>>(m_rows); }

  private:
    std::vector<VehicleRow>::iterator lowerBound(std::string_view nazwa);
    std::vector<VehicleRow> m_rows;
};

// Rebuilds the displayed copy: hands the window a snapshot of the table. Called by the lock holder.
void RefreshGridTable(const VehicleTable& table, const SnapshotSink& sink);
