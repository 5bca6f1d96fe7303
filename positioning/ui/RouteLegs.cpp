/*
 * Turns the trips and stops found in a route into the rows listed beside the map and the markers
 * drawn on it, and sorts each point into a colour band by its speed. A stop's number comes from
 * its place in the movement's stops, in the list and on the map alike, so the two can be matched
 * by eye. The legend takes its colours from the same functions and constants as the track and the
 * markers.
 */
#include "RouteLegs.h"

#include "RouteExport.h"

namespace {
namespace route_legs {

QString legText(const std::string& s) {
    return QString::fromStdString(s);
}

QString clock(Instant t) {
    const DateTime d = LocalFromInstant(t);
    return QString::asprintf("%02d:%02d", d.hour(), d.minute());
}

QString spotText(const Spot& spot, const ReportContext& context) {
    const std::string name = SpotName(spot, context.places);
    return name.empty() ? QStringLiteral("?") : legText(name);
}

// RouteWindow::showRoute repeats these numbers for the stop rows of its list, so change both
// together.
const QColor stopColour(94, 53, 177);

} // namespace route_legs
} // namespace

using namespace route_legs;

SpeedBand SpeedBandOf(const HistoryPoint& p) {
    // A point that reported no speed also counts as NoLimit, even where its limit is known. With a
    // limit of 90, a speed of 90 is Within, 100 is LittleOver and 100.5 is FarOver.
    if (!p.speedLimitKmh || *p.speedLimitKmh <= 0 || !p.speedKmh) return SpeedBand::NoLimit;
    const double over = *p.speedKmh - *p.speedLimitKmh;
    if (over <= 0) return SpeedBand::Within;
    return over <= 10 ? SpeedBand::LittleOver : SpeedBand::FarOver;
}

QColor SpeedColour(SpeedBand band) {
    switch (band) {
    case SpeedBand::Within:
        return QColor(46, 125, 50);
    case SpeedBand::LittleOver:
        return QColor(239, 108, 0);
    case SpeedBand::FarOver:
        return QColor(198, 40, 40);
    case SpeedBand::NoLimit:
        break;
    }
    return QColor(21, 101, 192);
}

QVector<MapLegendItem> RouteLegend() {
    return {{SpeedColour(SpeedBand::Within), false, 1, QStringLiteral("do Vmax")},
            {SpeedColour(SpeedBand::LittleOver), false, 1, QStringLiteral("do 10 km/h ponad")},
            {SpeedColour(SpeedBand::FarOver), false, 1, QStringLiteral("ponad 10 km/h ponad")},
            {SpeedColour(SpeedBand::NoLimit), false, 1, QStringLiteral("bez Vmax")},
            {stopColour, false, 1, QStringLiteral("postój")}};
}

QString SpanWords(Duration d) {
    // Half a minute is added before the cut to whole minutes, which rounds to the nearest: 89 s
    // gives 1 min, 90 s gives 2 min, and 59 min 30 s becomes "1 godz. 0 min".
    const auto minutes =
        std::chrono::duration_cast<std::chrono::minutes>(d + std::chrono::seconds(30)).count();
    if (minutes < 60) return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 godz. %2 min").arg(minutes / 60).arg(minutes % 60);
}

std::vector<RouteLeg> LegsOf(const Movement& m, const ReportContext& context) {
    std::vector<RouteLeg> legs;
    for (std::size_t i = 0; i < m.stops.size(); ++i) {
        const Stop& s = m.stops[i];
        legs.push_back(
            {false, int(i) + 1, s.start, s.end,
             QStringLiteral("%1. postój %2–%3, %4 · %5")
                 .arg(int(i) + 1)
                 .arg(clock(s.start), clock(s.end), SpanWords(s.duration()), spotText(s.where, context))});
    }
    for (const Trip& t : m.trips) {
        QString text = QStringLiteral("jazda %1–%2, %3 km · %4 → %5")
                           .arg(clock(t.start), clock(t.end), legText(DecimalText(t.metres / 1000, 1, ',')),
                                spotText(t.from, context), spotText(t.to, context));
        if (!t.driver.empty()) text += QStringLiteral(" · ") + legText(context.driverName(t.driver));
        legs.push_back({true, 0, t.start, t.end, text});
    }
    // Stops were added before trips and the sort is stable, so a stop and a trip that start at the
    // same instant keep the stop first.
    std::stable_sort(legs.begin(), legs.end(),
                     [](const RouteLeg& a, const RouteLeg& b) { return a.from < b.from; });
    return legs;
}

QVector<MapMarker> StopMarkers(const Movement& m) {
    QVector<MapMarker> markers;
    for (std::size_t i = 0; i < m.stops.size(); ++i) {
        const Stop& s = m.stops[i];
        // The marker is left out but its number is still used up: if the second of three stops has
        // no position, the map shows 1 and 3, as the list does.
        if (!s.where.known()) continue;
        MapMarker marker;
        marker.id = QStringLiteral("postoj%1").arg(i + 1);
        marker.position = {*s.where.latitude, *s.where.longitude};
        marker.label = QStringLiteral("%1 · %2").arg(i + 1).arg(SpanWords(s.duration()));
        marker.colour = stopColour;
        marker.tooltip = QStringLiteral("Postój %1: %2 – %3 (%4)")
                             .arg(i + 1)
                             .arg(legText(LocalFromInstant(s.start).isoDateTime()),
                                  legText(LocalFromInstant(s.end).isoDateTime()), SpanWords(s.duration()));
        markers.push_back(marker);
    }
    return markers;
}
