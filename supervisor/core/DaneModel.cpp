#include "DaneModel.h"

#include "Cp1250.h"
#include "DaneTips.h"
#include "OverdueRule.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace {

const std::array<const char*, DaneModel::ColumnCount> Titles = {"",
                                                                "Auto",
                                                                "Telefon",
                                                                "Pn",
                                                                "Wt",
                                                                "Śr",
                                                                "Cz",
                                                                "Pt",
                                                                "So",
                                                                "Ndz",
                                                                "Port",
                                                                "Status",
                                                                "Czas ostatniego odczytu",
                                                                "Aktywacja następnej próby odczytu",
                                                                "Status końcowy",
                                                                "Poczatek odpytywania",
                                                                "Ostatni dobry odczyt",
                                                                "Źródło odczytu",
                                                                "Dni od odczytu"};

const std::array<int, DaneModel::ColumnCount> Widths = {19, 70, 87, 19, 19, 19, 19,  19, 19, 19,
                                                        0,  0,  54, 58, 44, 61, 113, 16, 30};

QString timeText(const std::optional<DateTime>& t) {
    return t ? QString::fromStdString(t->isoTime()) : QString();
}

} // namespace

DaneModel::DaneModel(QObject* parent) : QAbstractTableModel(parent) {
    setObjectName(QStringLiteral("Dane"));
}

int DaneModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int DaneModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

int DaneModel::relativeWidth(int column) {
    return column >= 0 && column < ColumnCount ? Widths[size_t(column)] : 0;
}

QVariant DaneModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const RegisterRow& v = m_rows[size_t(index.row())];
    const int c = index.column();
    if (role == OverdueRole) return overdue(v);
    if (role == ReadingRole) return !v.Port.empty();
    if (role == Qt::ToolTipRole) {
        if (c == ColAktualizowac) return AktualizowacTip(v.aktualizowac);
        if (c == ColStatus || c == ColStatusKoncowy || (c == ColPort && !v.Port.empty()))
            return VehicleStateTip(v, lastResult(v.Auto));
        if (c == ColDniOdOdczytu && !v.OstDobryOdczyt && v.addedOn)
            return QStringLiteral("Jeszcze bez dobrego odczytu. Auto dodane %1; bez odczytu do %2 "
                                  "włącznie nie jest zaległe.")
                .arg(QString::fromStdString(v.addedOn->isoDate()),
                     QString::fromStdString(v.addedOn->date().addDays(m_thresholdDays).isoDate()));
        return {};
    }
    if (role == ValueRole) {
        if (c == ColAktualizowac) return v.aktualizowac;
        if (c >= ColPn && c <= ColNd) return v.days[size_t(c - ColPn)];
        if (c == ColStatusKoncowy) return v.StatusKoncowy;
        return {};
    }
    if (role != Qt::DisplayRole) return {};
    // Tick boxes and lights are pictures only; their cells carry no text.
    switch (c) {
    case ColAuto:
        return FromCp1250(v.Auto);
    case ColTelefon:
        return FromCp1250(v.Telefon);
    case ColPort:
        return FromCp1250(v.Port);
    case ColStatus:
        return QString::number(v.status);
    case ColCzasZdarzenia:
        return timeText(v.CzasZdarzenia);
    case ColStarttime:
        return timeText(v.starttime);
    case ColPoczatekOdpytywania:
        return timeText(v.PoczatekOdpytywania);
    case ColOstDobryOdczyt:
        return v.OstDobryOdczyt ? QString::fromStdString(v.OstDobryOdczyt->isoDateTime()) : QString();
    case ColZrodlo:
        return FromCp1250(v.zrodlo);
    case ColDniOdOdczytu: {
        const std::optional<int> days = DaysSinceRead(v.OstDobryOdczyt, m_today);
        return days ? QString::number(*days) : QStringLiteral("brak");
    }
    default:
        return QString();
    }
}

QVariant DaneModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::ToolTipRole && orientation == Qt::Horizontal && section == ColAktualizowac)
        return AktualizowacHeaderTip;
    if (role == Qt::ToolTipRole && orientation == Qt::Horizontal && section == ColDniOdOdczytu)
        return QStringLiteral("Dni od ostatniego dobrego odczytu (modemem lub przez GPRS).\n"
                              "Auto jest zaległe po %1 dniach bez odczytu; nowe auto liczy je od dnia "
                              "dodania.\nKliknij, aby ułożyć auta od najdawniej odczytanych.")
            .arg(m_thresholdDays);
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical)
        return section == m_indicatorRow ? QStringLiteral("\u25B6") : QString(); // a black triangle
    if (section == ColAktualizowac) return m_aktualizowacTitle;
    if (section > 0 && section < ColumnCount) return QString::fromUtf8(Titles[size_t(section)]);
    return {};
}

int DaneModel::findAuto(const std::string& autoName) const {
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].Auto == autoName) return int(i);
    return -1;
}

void DaneModel::setRows(std::vector<RegisterRow> rows) {
    applyDisplayOrder(rows);
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void DaneModel::updateRows(std::vector<RegisterRow> rows) {
    applyDisplayOrder(rows);
    std::unordered_map<std::string, int> newRow;
    for (size_t i = 0; i < rows.size(); ++i)
        newRow.emplace(rows[i].Auto, int(i));
    bool same = rows.size() == m_rows.size() && newRow.size() == rows.size();
    for (size_t i = 0; same && i < m_rows.size(); ++i)
        same = newRow.count(m_rows[i].Auto) > 0;
    if (!same) {
        setRows(std::move(rows));
        return;
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from)
        to.append(index(newRow.at(m_rows[size_t(i.row())].Auto), i.column()));
    changePersistentIndexList(from, to);
    if (m_indicatorRow >= 0 && m_indicatorRow < rowCount())
        m_indicatorRow = newRow.at(m_rows[size_t(m_indicatorRow)].Auto);
    m_rows = std::move(rows);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    if (!m_rows.empty()) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
        emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
    }
}

void DaneModel::appendRow(RegisterRow row) {
    if (m_sortByDays) {
        std::vector<RegisterRow> rows = m_rows;
        rows.push_back(std::move(row));
        setRows(std::move(rows));
        return;
    }
    beginInsertRows({}, rowCount(), rowCount());
    m_rows.push_back(std::move(row));
    endInsertRows();
}

void DaneModel::replaceRow(int r, RegisterRow row) {
    m_rows.at(size_t(r)) = std::move(row);
    emit dataChanged(index(r, 0), index(r, ColumnCount - 1));
}

void DaneModel::removeVehicle(int r) {
    beginRemoveRows({}, r, r);
    m_rows.erase(m_rows.begin() + r);
    if (m_indicatorRow > r) --m_indicatorRow; // the same vehicle stays marked
    endRemoveRows();
}

void DaneModel::setAktualizowac(int r, bool value) {
    m_rows.at(size_t(r)).aktualizowac = value;
    emit dataChanged(index(r, ColAktualizowac), index(r, ColAktualizowac));
}

void DaneModel::setAllAktualizowac(bool value) {
    for (RegisterRow& v : m_rows)
        v.aktualizowac = value;
    if (!m_rows.empty()) emit dataChanged(index(0, ColAktualizowac), index(rowCount() - 1, ColAktualizowac));
}

void DaneModel::setIndicatorRow(int r) {
    if (r == m_indicatorRow) return;
    const int old = m_indicatorRow;
    m_indicatorRow = r;
    for (int row : {old, r})
        if (row >= 0 && row < rowCount()) emit headerDataChanged(Qt::Vertical, row, row);
}

void DaneModel::setAktualizowacTitle(const QString& title) {
    m_aktualizowacTitle = title;
    emit headerDataChanged(Qt::Horizontal, ColAktualizowac, ColAktualizowac);
}

void DaneModel::setLastResult(const std::string& autoName, int code) {
    m_lastResult[autoName] = code;
    const int r = findAuto(autoName);
    if (r >= 0) emit dataChanged(index(r, 0), index(r, ColumnCount - 1), {Qt::ToolTipRole});
}

std::optional<int> DaneModel::lastResult(const std::string& autoName) const {
    auto it = m_lastResult.find(autoName);
    if (it == m_lastResult.end()) {
        if (!m_lookup) return std::nullopt;
        it = m_lastResult.emplace(autoName, m_lookup(autoName)).first;
    }
    return it->second;
}

bool DaneModel::overdue(const RegisterRow& v) const {
    return IsOverdue(v.OstDobryOdczyt, v.addedOn, m_today, m_thresholdDays);
}

int DaneModel::overdueCount() const {
    return int(
        std::count_if(m_rows.begin(), m_rows.end(), [this](const RegisterRow& v) { return overdue(v); }));
}

void DaneModel::setOverdueRule(const DateTime& now, int thresholdDays) {
    m_today = now.date();
    m_thresholdDays = thresholdDays;
    if (!m_rows.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

void DaneModel::applyDisplayOrder(std::vector<RegisterRow>& rows) const {
    if (!m_sortByDays) return;
    // Never read well first, then the oldest good read; equal ones keep the register's order.
    std::stable_sort(rows.begin(), rows.end(), [](const RegisterRow& a, const RegisterRow& b) {
        if (!a.OstDobryOdczyt || !b.OstDobryOdczyt) return !a.OstDobryOdczyt && b.OstDobryOdczyt;
        return a.OstDobryOdczyt->date() < b.OstDobryOdczyt->date();
    });
}

void DaneModel::setSortByDays(bool on) {
    if (on == m_sortByDays) return;
    m_sortByDays = on;
    std::vector<RegisterRow> rows = m_rows;
    if (!on) SortByStartTime(rows);
    updateRows(std::move(rows));
}
