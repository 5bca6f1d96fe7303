/*
 * Holds one report for a table view and lets the purposes of a mileage log be typed into it.
 * data() gives each cell in two forms: as text to show and, under SortRole, as a raw value to sort
 * by. An edit has to pass flags() and then the save callback, and reaches the cell only when the
 * callback returns true. setTable() replaces rows and locks together within one reset, so indexes
 * a view held before it no longer count.
 */
#include "ReportTableModel.h"

#include "ReportFiles.h"

namespace {
namespace report_table_model {

// As text "10" would sort before "9", so numbers, moments and durations go out as numbers. An
// empty cell gives an invalid QVariant, not a zero, and so stays apart from real values.
QVariant sortValue(const ReportCell& cell) {
    return std::visit(
        [](const auto& v) -> QVariant {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>)
                return QVariant();
            else if constexpr (std::is_same_v<V, std::string>)
                return QString::fromStdString(v);
            else if constexpr (std::is_same_v<V, double>)
                return v;
            else if constexpr (std::is_same_v<V, Instant>)
                return qint64(v.time_since_epoch().count());
            else if constexpr (std::is_same_v<V, DateTime>)
                return qint64(v.secondsSinceEpoch());
            else
                return qint64(v.count());
        },
        cell);
}

} // namespace report_table_model
} // namespace

using namespace report_table_model;

void ReportTableModel::setTable(ReportTable table, std::vector<bool> locked) {
    beginResetModel();
    m_table = std::move(table);
    m_locked = std::move(locked);
    endResetModel();
}

int ReportTableModel::purposeColumn() const {
    if (m_table.kind != ReportKind::MileageLog) return -1;
    // Found by its title, so the text here must match the report's column title exactly; otherwise
    // no cell can be edited.
    for (std::size_t c = 0; c < m_table.columns.size(); ++c)
        if (m_table.columns[c].title == "Cel wyjazdu") return int(c);
    return -1;
}

int ReportTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_table.rows.size());
}

int ReportTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_table.columns.size());
}

QVariant ReportTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const ReportColumn& column = m_table.columns[std::size_t(index.column())];
    const ReportCell& cell = m_table.rows[std::size_t(index.row())][std::size_t(index.column())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        // The editor starts from the same text the cell shows.
        return QString::fromStdString(CellText(cell, column));
    case SortRole:
        return sortValue(cell);
    case Qt::TextAlignmentRole:
        return int(column.type == ColumnType::Number || column.type == ColumnType::Span
                       ? Qt::AlignRight | Qt::AlignVCenter
                       : Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ToolTipRole:
        if (index.column() == purposeColumn())
            return std::size_t(index.row()) < m_locked.size() && m_locked[std::size_t(index.row())]
                       ? QStringLiteral(
                             "Miesiąc zachowany przy eksporcie: przelicz go, aby zmienić cel wyjazdu.")
                       : QStringLiteral("Cel wyjazdu: kliknij dwa razy i wpisz.");
        return {};
    default:
        return {};
    }
}

QVariant ReportTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= int(m_table.columns.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromStdString(m_table.columns[std::size_t(section)].title);
}

Qt::ItemFlags ReportTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // An invalid index has row -1, which as std::size_t is larger than any size, so no lock is
    // read for it. Rows past the end of m_locked count as unlocked.
    const bool locked = std::size_t(index.row()) < m_locked.size() && m_locked[std::size_t(index.row())];
    if (index.isValid() && index.column() == purposeColumn() && !locked && m_savePurpose)
        f |= Qt::ItemIsEditable;
    return f;
}

bool ReportTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    const QString purpose = value.toString().trimmed();
    // Saved before the cell changes, so a failed save leaves the old purpose on screen.
    if (!m_savePurpose(index.row(), purpose)) return false;
    m_table.rows[std::size_t(index.row())][std::size_t(index.column())] = purpose.toStdString();
    emit dataChanged(index, index);
    return true;
}
