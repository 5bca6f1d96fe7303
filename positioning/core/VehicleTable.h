#pragma once

#include "VehicleRow.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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
// of NAZWA. Every row stored carries a version no other row of any table ever had, so a copy made of
// a row (its line of Aktualne.txt) can tell whether the row changed since. Only the holder of the table lock
// touches it.
class VehicleTable {
  public:
    const std::vector<VehicleRow>& rows() const { return m_rows; }
    // The version of rows()[index].
    std::uint64_t version(std::size_t index) const { return m_versions[index]; }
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
    template <typename Pick> std::size_t eraseIf(Pick pick) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_rows.size(); ++i) {
            if (pick(std::as_const(m_rows[i]))) continue;
            if (kept != i) {
                m_rows[kept] = std::move(m_rows[i]);
                m_versions[kept] = m_versions[i];
            }
            ++kept;
        }
        const std::size_t removed = m_rows.size() - kept;
        m_rows.resize(kept);
        m_versions.resize(kept);
        return removed;
    }
    void clear() {
        m_rows.clear();
        m_versions.clear();
    }

    VehicleSnapshot snapshot() const { return std::make_shared<const std::vector<VehicleRow>>(m_rows); }

  private:
    std::vector<VehicleRow>::iterator lowerBound(std::string_view nazwa);
    void insertAt(std::vector<VehicleRow>::iterator at, VehicleRow row);
    std::vector<VehicleRow> m_rows;
    std::vector<std::uint64_t> m_versions; // beside m_rows
};

// Rebuilds the displayed copy: hands the window a snapshot of the table. Called by the lock holder.
void RefreshGridTable(const VehicleTable& table, const SnapshotSink& sink);
