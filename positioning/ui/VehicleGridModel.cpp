#include "VehicleGridModel.h"

#include "Cp1250.h"

#include <algorithm>
#include <array>

namespace {
struct Section {
    int column;
    int width;
};
const std::array<Section, vehicleColumnCount> sections{{
    {colNAZWA, 0},
    {colOPIS, 91},
    {colDLUGOSC, 71},
    {colSZEROKOSC, 73},
    {colGRUPA, 52},
    {colGPS, 34},
    {colLICENCJA, 103},
    {colKIEROWCA, 54},
    {colPREDKOSC, 0},
    {colSILNIK, 40},
    {colPUNKTY, 41},
    {colVGRANICZNA, 66},
    {colPALIWO, 56},
    {colODCZYT, 108},
    {colLICZNIK_ODCZYTOW, 23},
    {colPROBA_ODCZYTU, 0},
}};

const std::optional<DateTime>& dateOf(const VehicleRow& row, int column) {
    return column == colODCZYT ? row.ODCZYT : row.PROBA_ODCZYTU;
}

// Stored values compared by kind: texts as texts, the counter as a number, empty dates first.
bool less(const VehicleRow& a, const VehicleRow& b, int column) {
    switch (vehicleColumn(column).kind) {
    case ColumnKind::Text:
        return *textField(a, column) < *textField(b, column);
    case ColumnKind::Computed:
        return a.GRUPA() < b.GRUPA();
    case ColumnKind::Integer:
        return a.LICZNIK_ODCZYTOW < b.LICZNIK_ODCZYTOW;
    case ColumnKind::DateTime:
        return dateOf(a, column) < dateOf(b, column);
    }
    return false;
}
} // namespace

VehicleGridModel::VehicleGridModel(QObject* parent) : QAbstractTableModel(parent) {}

const VehicleRow* VehicleGridModel::rowAt(int row) const {
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[static_cast<std::size_t>(row)] : nullptr;
}

int VehicleGridModel::tableColumn(int section) {
    return sections.at(static_cast<std::size_t>(section)).column;
}
int VehicleGridModel::sectionWidth(int section) {
    return sections.at(static_cast<std::size_t>(section)).width;
}

int VehicleGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int VehicleGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : vehicleColumnCount;
}

QVariant VehicleGridModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const VehicleRow& row = *m_rows.at(static_cast<std::size_t>(index.row()));
    const int column = tableColumn(index.column());
    switch (vehicleColumn(column).kind) {
    case ColumnKind::Text:
        return FromCp1250(*textField(row, column));
    case ColumnKind::Computed:
        return FromCp1250(row.GRUPA());
    case ColumnKind::Integer:
        return row.LICZNIK_ODCZYTOW ? QVariant(*row.LICZNIK_ODCZYTOW) : QVariant();
    case ColumnKind::DateTime: {
        const auto& value = dateOf(row, column);
        return value ? QString::fromStdString(value->logText()) : QString();
    }
    }
    return {};
}

QVariant VehicleGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= vehicleColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    const int column = tableColumn(section);
    if (column == colPROBA_ODCZYTU) return QStringLiteral("Proba odczytu");
    return FromCp1250(vehicleColumn(column).title);
}

void VehicleGridModel::setSnapshot(const VehicleSnapshot& snapshot) {
    beginResetModel();
    m_snapshot = snapshot;
    m_rows.clear();
    if (m_snapshot) {
        m_rows.reserve(m_snapshot->size());
        for (const VehicleRow& row : *m_snapshot)
            m_rows.push_back(&row);
    }
    applySort();
    endResetModel();
}

Qt::SortOrder VehicleGridModel::sortByTitleClick(int section) {
    const bool wasAscending = m_sortSection == section && m_order == Qt::AscendingOrder;
    m_sortSection = section;
    m_order = wasAscending ? Qt::DescendingOrder : Qt::AscendingOrder;
    beginResetModel();
    applySort();
    endResetModel();
    return m_order;
}

void VehicleGridModel::applySort() {
    if (m_sortSection < 0) return;
    const int column = tableColumn(m_sortSection);
    if (m_order == Qt::AscendingOrder)
        std::stable_sort(m_rows.begin(), m_rows.end(),
                         [column](const VehicleRow* a, const VehicleRow* b) { return less(*a, *b, column); });
    else
        std::stable_sort(m_rows.begin(), m_rows.end(),
                         [column](const VehicleRow* a, const VehicleRow* b) { return less(*b, *a, column); });
}
