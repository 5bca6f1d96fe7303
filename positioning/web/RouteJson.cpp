/*
 * Writes one vehicle's route as compact JSON. RouteJson first picks the points that have both
 * coordinates, lets ThinnedIndices choose among those, and turns each chosen one into an object
 * with pointObject. The stops come from the movement passed in and are not thinned. Optional
 * values that are missing become null, so the keys are the same for each point.
 */
#include "RouteJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
namespace route_json {
QString utc(Instant t) {
    return QString::fromStdString(UtcText(t));
}

// A default QJsonValue is null, which keeps a missing value apart from 0 or false.
template <typename T> QJsonValue maybe(const std::optional<T>& v) {
    if (!v) return QJsonValue();
    if constexpr (std::is_same_v<T, int>)
        return QJsonValue(qint64(*v));
    else
        return QJsonValue(*v);
}

// Needs a point with both latitude and longitude, since dereferencing an empty optional is
// undefined. RouteJson keeps to this by passing only points listed in `placed`.
QJsonObject pointObject(const HistoryPoint& p) {
    return QJsonObject{{QStringLiteral("czas"), utc(p.received)},
                       {QStringLiteral("szerokosc"), *p.latitude},
                       {QStringLiteral("dlugosc"), *p.longitude},
                       {QStringLiteral("predkoscKmh"), maybe(p.speedKmh)},
                       {QStringLiteral("limitKmh"), maybe(p.speedLimitKmh)},
                       {QStringLiteral("kierowca"), QString::fromStdString(p.driver)},
                       {QStringLiteral("gps"), maybe(p.gpsFix)},
                       {QStringLiteral("silnik"), maybe(p.engineOn)},
                       {QStringLiteral("paliwo"), QString::fromStdString(p.fuel)},
                       {QStringLiteral("dystansM"), maybe(p.distanceM)},
                       {QStringLiteral("czasUrzadzenia"),
                        p.deviceTime ? QJsonValue(QString::fromStdString(p.deviceTime->isoDateTime())) : QJsonValue()}};
}
} // namespace route_json
} // namespace

std::vector<std::size_t> ThinnedIndices(std::size_t count, std::size_t most) {
    std::vector<std::size_t> kept;
    if (count <= most) {
        kept.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            kept[i] = i;
        return kept;
    }
    // The spread below divides by most - 1, so 0 and 1 must be answered before it.
    if (most == 0) return kept;
    if (most == 1) return {0};
    // For count 10 and most 4 the indices are 0, 9 / 3 = 3, 18 / 3 = 6 and 27 / 3 = 9. Since count
    // is greater than most here, the step is over 1 and no index comes twice.
    kept.reserve(most);
    // Spread so that the first is 0 and the last count - 1, without floating-point rounding.
    for (std::size_t i = 0; i < most; ++i)
        kept.push_back(i * (count - 1) / (most - 1));
    return kept;
}

QByteArray RouteJson(const std::string& vehicle, Instant from, Instant to, const std::vector<HistoryPoint>& points,
                     const Movement& movement, std::size_t most) {
    using namespace route_json;
    // Holds indices into points. ThinnedIndices answers with positions in this list, hence the
    // double lookup below: if points 1 and 3 of five have no position, placed is 0, 2, 4 and its
    // position 1 means point 2.
    std::vector<std::size_t> placed;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (points[i].latitude && points[i].longitude) placed.push_back(i);
    QJsonArray drawn;
    for (std::size_t k : ThinnedIndices(placed.size(), most))
        drawn.append(pointObject(points[placed[k]]));
    QJsonArray stops;
    for (const Stop& s : movement.stops)
        stops.append(QJsonObject{
            {QStringLiteral("poczatek"), utc(s.start)},
            {QStringLiteral("koniec"), utc(s.end)},
            {QStringLiteral("sekund"), qint64(std::chrono::duration_cast<std::chrono::seconds>(s.duration()).count())},
            {QStringLiteral("szerokosc"), maybe(s.where.latitude)},
            {QStringLiteral("dlugosc"), maybe(s.where.longitude)},
            {QStringLiteral("silnikSekund"),
             qint64(std::chrono::duration_cast<std::chrono::seconds>(s.idling).count())},
            {QStringLiteral("kierowca"), QString::fromStdString(s.driver)}});
    // The thinned flag compares only the placed points with `most`. Of 30000 points with 18000
    // placed and a limit of 20000, all 18000 are drawn and the flag is false.
    const QJsonObject route{{QStringLiteral("pojazd"), QString::fromStdString(vehicle)},
                            {QStringLiteral("od"), utc(from)},
                            {QStringLiteral("do"), utc(to)},
                            {QStringLiteral("punktowWszystkich"), qint64(points.size())},
                            {QStringLiteral("punktowZPozycja"), qint64(placed.size())},
                            {QStringLiteral("przerzedzona"), placed.size() > most},
                            {QStringLiteral("punkty"), drawn},
                            {QStringLiteral("postoje"), stops}};
    return QJsonDocument(route).toJson(QJsonDocument::Compact);
}
