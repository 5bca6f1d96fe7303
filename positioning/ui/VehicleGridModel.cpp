/*
 * Presents a snapshot of the vehicle table to a Qt view through a vector of row pointers, which
 * filtering fills and sorting reorders. The snapshot is held as long as the pointers are in use,
 * and a new one, or a change of the filter, collects them again and then sorts them. The first
 * sections map to table columns through a fixed list, while the last three are computed from the
 * row, the moment last set and the download map. Silence depends on that moment, so moving it can
 * change colours, texts and, under the filter, which rows are shown.
 */
#include "VehicleGridModel.h"

#include "Cp1250.h"
#include "FleetMarkers.h"
#include "FleetRules.h"

#include <QColor>

#include <algorithm>
#include <array>
#include <limits>

namespace {
struct Section {
    int column;
    int width;
};
// Indexed by grid section, so the order here is the order on screen: section 1 shows colOPIS, 91
// wide. The array's size is fixed by vehicleColumnCount; a missing entry would still compile and
// leave a zeroed one at the end.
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

// Silent rows: dark grey on light grey, 7.7:1, where grey on white was 3.6:1.
const QColor SilentText(70, 70, 70);
const QColor SilentBackground(232, 232, 232);
const QColor SpeedingText(160, 0, 0);
const QColor SpeedingBackground(255, 210, 210);

// Meant for the two date columns only: whatever is not colODCZYT yields PROBA_ODCZYTU. The
// reference points into the row.
const std::optional<DateTime>& dateOf(const VehicleRow& row, int column) {
    return column == colODCZYT ? row.ODCZYT : row.PROBA_ODCZYTU;
}

// Stored values compared by kind: texts as texts, the counter as a number, empty dates first.
bool less(const VehicleRow& a, const VehicleRow& b, int column) {
    // Texts are compared in their stored form, before conversion from CP1250. An empty counter,
    // like an empty date, sorts before every value.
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

// The pointer leads into the snapshot held now, so do not keep it past the next setSnapshot.
const VehicleRow* VehicleGridModel::rowAt(int row) const {
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[static_cast<std::size_t>(row)] : nullptr;
}

// Valid only for the table's own sections: at() throws for StateSection and beyond, and for
// negative numbers, which the cast turns into huge ones. Callers sort those out first.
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
    return parent.isValid() ? 0 : SectionCount;
}

QVariant VehicleGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const VehicleRow& row = *m_rows.at(static_cast<std::size_t>(index.row()));
    // The three computed sections must leave here, before tableColumn, which would throw for them.
    if (index.column() == DownloadSection) return downloadData(row, role);
    if (index.column() >= vehicleColumnCount) return stateData(row, index.column() == StateSection, role);
    const int column = tableColumn(index.column());
    // Only the speed cell is marked, and its colours win over those of a silent row because they
    // are tested first below.
    const bool speeding = column == colPREDKOSC && IsTooFast(row);
    switch (role) {
    case Qt::ForegroundRole:
        if (speeding) return SpeedingText;
        return isSilent(row) ? QVariant(SilentText) : QVariant();
    case Qt::BackgroundRole:
        if (speeding) return SpeedingBackground;
        return isSilent(row) ? QVariant(SilentBackground) : QVariant();
    // Not bold: "106.09 Km/h" would no longer fit the column's width.
    case Qt::DisplayRole:
        break;
    default:
        return {};
    }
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

std::optional<std::int64_t> VehicleGridModel::silenceSeconds(const VehicleRow& row) const {
    const auto last = LastReport(row);
    if (!last) return std::nullopt;
    // A report stamped later than the moment last set counts as zero seconds: with m_now at
    // 12:00:00 and a report at 12:00:05 the result is 0, not -5.
    return std::max<std::int64_t>(0, m_now.secondsSinceEpoch() - last->secondsSinceEpoch());
}

// Serves both computed sections, so a silent row gets the same colours in each. For other rows
// only the state's text is coloured.
QVariant VehicleGridModel::stateData(const VehicleRow& row, bool stateColumn, int role) const {
    const VehicleState state = StateOf(row, m_now, m_silentMinutes);
    const bool silent = state == VehicleState::Silent;
    switch (role) {
    case Qt::DisplayRole:
        if (stateColumn) return StateText(state);
        if (const auto seconds = silenceSeconds(row)) return SilenceText(*seconds);
        return QStringLiteral("brak danych");
    case Qt::ForegroundRole:
        if (silent) return SilentText;
        return stateColumn ? QVariant(StateTextColour(state)) : QVariant();
    case Qt::BackgroundRole:
        return silent ? QVariant(SilentBackground) : QVariant();
    default:
        return {};
    }
}

QVariant VehicleGridModel::downloadData(const VehicleRow& row, int role) const {
    const auto it = m_downloads.find(row.NAZWA);
    // A vehicle without an entry has an empty cell, yet keeps the grey background so that a silent
    // row is shaded across its whole width.
    if (it == m_downloads.end())
        return role == Qt::BackgroundRole && isSilent(row) ? QVariant(SilentBackground) : QVariant();
    const DownloadProgress& d = it->second;
    switch (role) {
    case Qt::BackgroundRole:
        return isSilent(row) ? QVariant(SilentBackground) : QVariant();
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return DownloadText(d);
    case Qt::ForegroundRole:
        // Red for failed, green for stored, blue for every other stage.
        if (d.stage == DownloadProgress::Stage::Failed) return QColor(170, 0, 0);
        return d.stage == DownloadProgress::Stage::Stored ? QColor(0, 120, 40) : QColor(20, 70, 170);
    default:
        return {};
    }
}

QVariant VehicleGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= vehicleColumnCount) {
        if (section == StateSection) return QStringLiteral("Stan");
        if (section == SilenceSection) return QStringLiteral("Bez raportu od");
        if (section == DownloadSection) return QStringLiteral("Pobieranie danych");
    }
    // Everything but a horizontal title of a table column goes to the base class, which numbers
    // the rows; this also keeps bad sections away from tableColumn.
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= vehicleColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    const int column = tableColumn(section);
    if (column == colPROBA_ODCZYTU) return QStringLiteral("Proba odczytu");
    return FromCp1250(vehicleColumn(column).title);
}

// Once the snapshot is replaced, the old pointers may dangle until collectRows clears them, so
// both steps stay inside the reset, where views do not read rows.
void VehicleGridModel::setSnapshot(const VehicleSnapshot& snapshot) {
    beginResetModel();
    m_snapshot = snapshot;
    collectRows();
    applySort();
    endResetModel();
}

// Yields the rows in the snapshot's order, losing any sort, so each caller follows it with
// applySort.
void VehicleGridModel::collectRows() {
    m_rows.clear();
    if (!m_snapshot) return;
    m_rows.reserve(m_snapshot->size());
    for (const VehicleRow& row : *m_snapshot)
        if (shows(row)) m_rows.push_back(&row);
}

bool VehicleGridModel::isSilent(const VehicleRow& row) const {
    return IsSilent(row, m_now, m_silentMinutes);
}

void VehicleGridModel::setSilentMinutes(int minutes) {
    m_silentMinutes = minutes;
    // Setting the same moment again re-applies the filter and repaints with the new limit.
    setNow(m_now);
}

void VehicleGridModel::setNow(const DateTime& now) {
    m_now = now;
    if (m_onlySilent && m_snapshot) {
        const std::size_t shown = m_rows.size();
        const std::size_t silent = std::count_if(m_snapshot->begin(), m_snapshot->end(),
                                                 [this](const VehicleRow& r) { return isSilent(r); });
        // Equal counts together with every shown row still being silent mean the same set of rows.
        // With 3 shown and 4 now silent the list is rebuilt; with no difference the reset is
        // skipped, since a reset would cost the view its selection.
        bool same = shown == silent;
        for (std::size_t i = 0; same && i < shown; ++i)
            same = isSilent(*m_rows[i]);
        if (!same) {
            beginResetModel();
            collectRows();
            applySort();
            endResetModel();
            return;
        }
    }
    // With no rows the last index would be invalid, so nothing is announced.
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::ForegroundRole});
}

void VehicleGridModel::setOnlySilent(bool only) {
    if (only == m_onlySilent) return;
    beginResetModel();
    m_onlySilent = only;
    collectRows();
    applySort();
    endResetModel();
}

void VehicleGridModel::setDownloads(DownloadMap downloads) {
    m_downloads = std::move(downloads);
    // New texts can move rows when this column is the sorted one, which takes a reset; otherwise
    // repainting the one column is enough.
    if (m_sortSection == DownloadSection) {
        beginResetModel();
        applySort();
        endResetModel();
    } else if (!m_rows.empty()) {
        emit dataChanged(index(0, DownloadSection), index(rowCount() - 1, DownloadSection));
    }
}

// A linear search of the rows as now filtered and sorted, so the result holds only until the next
// rebuild or sort.
int VehicleGridModel::rowOf(const std::string& nazwa) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i]->NAZWA == nazwa) return int(i);
    return -1;
}

Qt::SortOrder VehicleGridModel::sortByTitleClick(int section) {
    // Must be read before m_sortSection is overwritten. Clicking section 3 repeatedly gives
    // ascending, descending, ascending; moving to another section starts at ascending.
    const bool wasAscending = m_sortSection == section && m_order == Qt::AscendingOrder;
    m_sortSection = section;
    m_order = wasAscending ? Qt::DescendingOrder : Qt::AscendingOrder;
    beginResetModel();
    applySort();
    endResetModel();
    return m_order;
}

void VehicleGridModel::sortBy(int section, Qt::SortOrder order) {
    // An unknown section leaves the present sort alone; passed on, one past the end would make
    // tableColumn throw.
    if (section < 0 || section >= SectionCount) return;
    m_sortSection = section;
    m_order = order;
    beginResetModel();
    applySort();
    endResetModel();
}

// Reorders m_rows only, so callers wrap it in a model reset. The sorts are stable: ties keep the
// order they had, which is the previous sort's after a title click and the snapshot's after a
// rebuild.
void VehicleGridModel::applySort() {
    if (m_sortSection < 0) return;
    if (m_sortSection == SilenceSection) {
        // Longest silent first when descending; rows that never say when, beyond all others.
        const auto key = [this](const VehicleRow* r) {
            // Silences of 20 s, 300 s and none sort ascending as 20, 300, none, and descending as
            // none, 300, 20.
            return silenceSeconds(*r).value_or(std::numeric_limits<std::int64_t>::max());
        };
        const bool ascending = m_order == Qt::AscendingOrder;
        std::stable_sort(m_rows.begin(), m_rows.end(), [&](const VehicleRow* a, const VehicleRow* b) {
            return ascending ? key(a) < key(b) : key(b) < key(a);
        });
        return;
    }
    if (m_sortSection == StateSection) {
        // States follow the numeric order of the enum, not their displayed texts.
        const auto key = [this](const VehicleRow* r) { return int(StateOf(*r, m_now, m_silentMinutes)); };
        const bool ascending = m_order == Qt::AscendingOrder;
        std::stable_sort(m_rows.begin(), m_rows.end(), [&](const VehicleRow* a, const VehicleRow* b) {
            return ascending ? key(a) < key(b) : key(b) < key(a);
        });
        return;
    }
    if (m_sortSection == DownloadSection) {
        // By the cell's text; rows without a download last.
        std::vector<std::pair<QString, const VehicleRow*>> keyed;
        // Each text is built once here rather than in every comparison.
        keyed.reserve(m_rows.size());
        for (const VehicleRow* row : m_rows) {
            const auto it = m_downloads.find(row->NAZWA);
            keyed.emplace_back(it == m_downloads.end() ? QString() : DownloadText(it->second), row);
        }
        const bool ascending = m_order == Qt::AscendingOrder;
        std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
            // Decided before the direction is looked at, so rows without text come last in
            // descending order too.
            if (a.first.isEmpty() != b.first.isEmpty()) return b.first.isEmpty();
            return ascending ? a.first < b.first : b.first < a.first;
        });
        for (std::size_t i = 0; i < keyed.size(); ++i)
            m_rows[i] = keyed[i].second;
        return;
    }
    const int column = tableColumn(m_sortSection);
    // Descending swaps the arguments instead of negating the result: a negated test would call
    // equal rows less than each other, which std::stable_sort does not allow.
    if (m_order == Qt::AscendingOrder)
        std::stable_sort(m_rows.begin(), m_rows.end(),
                         [column](const VehicleRow* a, const VehicleRow* b) { return less(*a, *b, column); });
    else
        std::stable_sort(m_rows.begin(), m_rows.end(),
                         [column](const VehicleRow* a, const VehicleRow* b) { return less(*b, *a, column); });
}
