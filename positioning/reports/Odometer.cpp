#include "Odometer.h"

#include "RouteSummary.h"

namespace {
namespace odometer {
// The counter's four digits of 100 m: 0 follows 999.9 km.
constexpr int counterSpanM = 1'000'000;
// What its resolution and a report's rounding may add.
constexpr double counterSlackM = 200;
} // namespace odometer
} // namespace

using namespace odometer;

bool HasFix(const HistoryPoint& p) {
    return p.latitude && p.longitude && p.gpsFix.value_or(true);
}

std::optional<double> CounterRise(int fromM, Instant fromAt, int toM, Instant toAt, const TripRules& rules) {
    if (fromM < 0 || toM < 0 || fromM >= counterSpanM || toM >= counterSpanM) return std::nullopt;
    const int rise = ((toM - fromM) % counterSpanM + counterSpanM) % counterSpanM;
    // A step back by the counter's slack is its rounding, not a drive all the way round, however long
    // the silence it came over.
    if (counterSpanM - rise <= counterSlackM) return 0.0;
    const double hours = std::chrono::duration<double, std::ratio<3600>>(toAt - fromAt).count();
    if (rise > rules.fastestKmh * 1000 * std::max(0.0, hours) + counterSlackM) return std::nullopt;
    return rise;
}

KmAlong MeasureKm(const std::vector<HistoryPoint>& points, std::size_t first, std::size_t last,
                  const TripRules& rules) {
    KmAlong km;
    if (last <= first) return km;
    const std::size_t n = last - first;
    std::vector<double> byPosition(n, 0), byCounter(n, 0);
    std::vector<bool> counted(n, false);
    bool everyCounter = true;
    const HistoryPoint* lastFix = HasFix(points[first]) ? &points[first] : nullptr;
    double positionM = 0, counterM = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const HistoryPoint& a = points[first + k];
        const HistoryPoint& b = points[first + k + 1];
        if (HasFix(b)) {
            if (lastFix)
                byPosition[k] =
                    GreatCircleMeters(*lastFix->latitude, *lastFix->longitude, *b.latitude, *b.longitude);
            lastFix = &b;
        }
        positionM += byPosition[k];
        if (!a.distanceM || !b.distanceM) {
            everyCounter = false;
            continue;
        }
        if (const auto rise = CounterRise(*a.distanceM, a.received, *b.distanceM, b.received, rules)) {
            byCounter[k] = *rise;
            counted[k] = true;
            counterM += *rise;
        }
    }
    // A counter that stands still while the positions say the vehicle drove is broken or missing.
    const bool steady = everyCounter && !(positionM > 1000 && counterM < positionM / 2);
    km.steps = steady ? byCounter : byPosition;
    km.source = steady ? KmSource::Counter : KmSource::Positions;
    if (steady)
        for (std::size_t k = 0; k < n; ++k)
            if (!counted[k]) {
                km.steps[k] = byPosition[k];
                km.source = KmSource::Mixed;
            }
    for (double s : km.steps)
        km.metres += s;
    return km;
}
