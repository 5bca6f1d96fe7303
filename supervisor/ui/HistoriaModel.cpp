#include "HistoriaModel.h"

#include "Cp1250.h"

#include <QColor>

#include <algorithm>

namespace {
const char* const HistoriaTitles[] = {"Czas", "Port", "Nr", "Kod", "Znaczenie", "Źródło", "Czas trwania"};
} // namespace

int HistoriaModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_entries.size());
}

int HistoriaModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString HistoriaModel::durationText(const std::optional<int>& seconds) {
    if (!seconds) return QStringLiteral("-");
    if (*seconds < 60) return QStringLiteral("%1 s").arg(*seconds);
    return QStringLiteral("%1 min %2 s").arg(*seconds / 60).arg(*seconds % 60);
}

QString HistoriaModel::cellText(const HistoryEntry& e, int column) {
    switch (column) {
    case ColCzas:
        return QString::fromStdString(e.time.isoDate() + " " + e.time.isoTime());
    case ColPort:
        return e.port.empty() ? QStringLiteral("-") : FromCp1250(e.port);
    case ColNr:
        return e.counter ? QString::number(*e.counter) : QStringLiteral("-");
    case ColKod:
        return QString::number(e.code);
    case ColZnaczenie:
        return FromCp1250(e.meaning);
    case ColZrodlo:
        return e.source == 'G' ? QStringLiteral("G") : QStringLiteral("M");
    case ColCzasTrwania:
        return e.foundAtStartUp ? QStringLiteral("przy starcie") : durationText(e.durationSeconds);
    default:
        return {};
    }
}

QVariant HistoriaModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const HistoryEntry& e = m_entries[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return cellText(e, index.column());
    case Qt::BackgroundRole:
        if (e.failed()) return QColor(255, 216, 216);
        return {};
    case Qt::ForegroundRole:
        if (e.failed()) return QColor(156, 0, 0);
        if (!e.succeeded()) return QColor(110, 110, 110); // changed nothing
        return {};
    case Qt::ToolTipRole:
        if (e.foundAtStartUp && index.column() == ColCzasTrwania)
            return QStringLiteral("Wynik znaleziony przy starcie programu: czytnik skończył odczyt, gdy "
                                  "Ringwarden był zamknięty; czas trwania nieznany");
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == ColNr || index.column() == ColKod || index.column() == ColCzasTrwania)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

QVariant HistoriaModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    return QString::fromUtf8(HistoriaTitles[section]);
}

void HistoriaModel::setEntries(std::vector<HistoryEntry> entries) {
    // Newest first; lines of one moment keep their order of writing, the later one on top.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.time < b.time; });
    std::reverse(entries.begin(), entries.end());
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}
