#include "VehicleTable.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <stdexcept>

std::vector<VehicleRow>::iterator VehicleTable::lowerBound(std::string_view nazwa) {
    return std::lower_bound(m_rows.begin(), m_rows.end(), nazwa,
                            [](const VehicleRow& r, std::string_view key) { return r.NAZWA < key; });
}

const VehicleRow* VehicleTable::find(std::string_view nazwa) const {
    auto it = const_cast<VehicleTable*>(this)->lowerBound(nazwa);
    return it != m_rows.end() && it->NAZWA == nazwa ? &*it : nullptr;
}

namespace {
std::uint64_t nextVersion() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}
} // namespace

void VehicleTable::insertAt(std::vector<VehicleRow>::iterator at, VehicleRow row) {
    const auto index = at - m_rows.begin();
    m_versions.insert(m_versions.begin() + index, nextVersion());
    m_rows.insert(at, std::move(row));
}

void VehicleTable::post(VehicleRow row) {
    cutToWidths(row);
    auto it = lowerBound(row.NAZWA);
    if (it != m_rows.end() && it->NAZWA == row.NAZWA) {
        *it = std::move(row);
        m_versions[static_cast<std::size_t>(it - m_rows.begin())] = nextVersion();
    } else {
        insertAt(it, std::move(row));
    }
}

void VehicleTable::insertNew(VehicleRow row) {
    cutToWidths(row);
    auto it = lowerBound(row.NAZWA);
    if (it != m_rows.end() && it->NAZWA == row.NAZWA)
        throw std::runtime_error("Key violation: NAZWA " + row.NAZWA + " already exists");
    insertAt(it, std::move(row));
}

bool VehicleTable::erase(std::string_view nazwa) {
    auto it = lowerBound(nazwa);
    if (it == m_rows.end() || it->NAZWA != nazwa) return false;
    m_versions.erase(m_versions.begin() + (it - m_rows.begin()));
    m_rows.erase(it);
    return true;
}

void RefreshGridTable(const VehicleTable& table, const SnapshotSink& sink) {
    if (sink) sink(table.snapshot());
}
