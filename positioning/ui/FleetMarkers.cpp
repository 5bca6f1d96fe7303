#include "FleetMarkers.h"

#include "Cp1250.h"
#include "PageTable.h"

#include <algorithm>

namespace {
QString kilobytes(std::size_t bytes) {
    if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
    return QString::number(double(bytes) / 1024.0, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(',')) +
           QStringLiteral(" kB");
}

QString timeOf(const DateTime& t) {
    return QString::fromStdString(t.isoTime());
}

// Registration numbers are mostly plain ASCII, which needs no decoder: a fleet's markers are made
// ten times a second.
QString nameText(const std::string& bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    return FromCp1250(bytes);
}
} // namespace

QColor StateColour(VehicleState state) {
    switch (state) {
    case VehicleState::Moving:
        return {30, 150, 60};
    case VehicleState::Stopped:
        return {35, 105, 210};
    case VehicleState::Silent:
        return {140, 140, 140};
    }
    return {};
}

QString StateText(VehicleState state) {
    return QString::fromUtf8(StateWord(state));
}

QColor StateTextColour(VehicleState state) {
    switch (state) {
    case VehicleState::Moving:
        return {0, 110, 40};
    case VehicleState::Stopped:
        return {20, 80, 180};
    case VehicleState::Silent:
        return {70, 70, 70};
    }
    return {};
}

QString SilenceText(std::int64_t seconds) {
    const std::int64_t minutes = seconds / 60;
    if (minutes < 1) return QStringLiteral("< 1 min");
    if (minutes < 60) return QStringLiteral("%1 min").arg(minutes);
    if (minutes < 24 * 60) return QStringLiteral("%1 godz. %2 min").arg(minutes / 60).arg(minutes % 60);
    const std::int64_t hours = minutes / 60;
    return QStringLiteral("%1 %2 %3 godz.").arg(hours / 24).arg(hours / 24 == 1 ? QStringLiteral("dzień") : QStringLiteral("dni")).arg(hours % 24);
}

QString VehicleTooltip(const VehicleRow& row, const DateTime& now, int silentMinutes) {
    const VehicleState state = StateOf(row, now, silentMinutes);
    // A silent vehicle's last motion is no news: the state says it.
    QString text = FromCp1250(row.NAZWA) + QStringLiteral(" – ") +
                   (state == VehicleState::Silent ? StateText(state) : FromCp1250(row.GRUPA()));
    text += QStringLiteral("\nCzas: ") + FromCp1250(row.OPIS);
    text += QStringLiteral("\nPrędkość: ") + FromCp1250(row.PREDKOSC);
    if (!row.VGRANICZNA.empty())
        text += QStringLiteral(" (limit ") + FromCp1250(row.VGRANICZNA) + QLatin1Char(')');
    if (IsTooFast(row)) text += QStringLiteral(" – ZA SZYBKO");
    text += QStringLiteral("\nKierowca: ") + FromCp1250(row.KIEROWCA);
    text += QStringLiteral("\nPaliwo: ") + FromCp1250(row.PALIWO);
    if (state == VehicleState::Silent) {
        const auto last = LastReport(row);
        text += last ? QStringLiteral("\nBez raportu od ") +
                           SilenceText(now.secondsSinceEpoch() - last->secondsSinceEpoch())
                     : QStringLiteral("\nBez raportu");
    }
    return text;
}

QVector<MapMarker> FleetMarkers(const std::vector<VehicleRow>& rows, const DateTime& now, int silentMinutes,
                                FleetCounts& counts) {
    counts = FleetCounts{};
    QVector<MapMarker> markers;
    markers.reserve(qsizetype(rows.size()));
    for (const VehicleRow& row : rows) {
        ++counts.vehicles;
        const VehicleState state = StateOf(row, now, silentMinutes);
        const bool tooFast = IsTooFast(row);
        counts.silent += state == VehicleState::Silent;
        counts.tooFast += tooFast;
        const auto position = PositionOf(row);
        if (!position) continue;
        ++counts.onMap;
        MapMarker m;
        m.id = nameText(row.NAZWA);
        m.label = m.id;
        m.position = {position->latitude, position->longitude};
        m.colour = StateColour(state);
        m.ring = tooFast;
        markers.push_back(std::move(m));
    }
    return markers;
}

QString DownloadText(const DownloadProgress& d) {
    using Stage = DownloadProgress::Stage;
    const auto pages = [&d] {
        return QStringLiteral("%1 z %2 stron (%3 %)")
            .arg(d.pages)
            .arg(PageTable::PageCount)
            .arg(d.pages * 100 / PageTable::PageCount);
    };
    switch (d.stage) {
    case Stage::Waiting:
        return QStringLiteral("czeka na miejsce w pamięci pobierań");
    case Stage::Receiving:
        return d.bytes == 0 ? QStringLiteral("czekam na dane")
                            : QStringLiteral("odbiór: ") + pages() + QStringLiteral(", ") + kilobytes(d.bytes);
    case Stage::Repeating:
        return QStringLiteral("powtórki: %1 (str. %2), ").arg(d.repeats).arg(d.page) + pages();
    case Stage::Storing:
        return QStringLiteral("zapis archiwum, ") + pages();
    case Stage::Deleting:
        return QStringLiteral("kasowanie danych w aucie");
    case Stage::Stored:
        return QStringLiteral("zapisano ") + timeOf(d.since) +
               (d.note.empty() ? QString()
                               : QStringLiteral(" (kasowanie: ") + FromCp1250(d.note) + QLatin1Char(')'));
    case Stage::Failed:
        return QStringLiteral("nieudane ") + timeOf(d.since) + QStringLiteral(": ") + FromCp1250(d.note);
    }
    return {};
}
