/*
 * Moves a vehicle over a flat plane of metres east and north of its centre and turns that into
 * degrees only when asked. Each advance() drives at the speed chosen last time, picks new roads
 * where stretches end, and then chooses the speed for the next report. All chance comes from one
 * generator, so adding or reordering draws changes the path of every seed.
 */
#include "VehicleMotion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
constexpr double MetresPerDegree = 111320.0;
} // namespace

VehicleMotion::VehicleMotion(double centreLatitude, double centreLongitude, double areaKm, std::uint32_t seed)
    : m_rng(seed), m_centreLat(centreLatitude), m_centreLon(centreLongitude),
      m_area(std::max(0.1, areaKm) * 1000) {
    // The square root spreads the starting places evenly over the disc; without it they would
    // crowd round the centre. A draw of 0.25 gives half the radius, which encloses a quarter of
    // the area.
    const double r = m_area * std::sqrt(uniform(0, 1));
    const double angle = uniform(0, 2 * std::numbers::pi);
    m_east = r * std::cos(angle);
    m_north = r * std::sin(angle);
    m_base = uniform(0, std::numbers::pi / 2);
    // The remainder keeps the heading in 0 to 3 should the draw round up to 4.
    m_heading = int(uniform(0, 4)) % 4;
    newStretch();
    chooseSpeed();
}

double VehicleMotion::uniform(double from, double to) {
    return std::uniform_real_distribution<double>(from, to)(m_rng);
}

double VehicleMotion::latitude() const {
    return m_centreLat + m_north / MetresPerDegree;
}

double VehicleMotion::longitude() const {
    // Degrees of longitude shrink with latitude: at 60 degrees one is half as long as a degree of
    // latitude.
    return m_centreLon + m_east / (MetresPerDegree * std::cos(m_centreLat * std::numbers::pi / 180));
}

int VehicleMotion::speedHundredths() const {
    return int(std::lround(m_speed * 100));
}

double VehicleMotion::distanceFromCentre() const {
    return std::hypot(m_east, m_north);
}

void VehicleMotion::newStretch() {
    m_left = uniform(300, 2500);
    // 50 stands twice, so about half of the stretches get it.
    static constexpr int limits[] = {50, 50, 70, 90};
    m_limit = limits[int(uniform(0, 4)) % 4];
}

void VehicleMotion::advance(double seconds) {
    // At 72 km/h, 5 seconds make 100 metres.
    double metres = std::max(0.0, m_speed / 3.6 * seconds);
    while (metres > 0) {
        const double step = std::min(metres, m_left);
        const double angle = m_base + m_heading * std::numbers::pi / 2;
        m_east += step * std::cos(angle);
        m_north += step * std::sin(angle);
        m_left -= step;
        metres -= step;
        // Metres left on the stretch mean the whole distance is driven. Otherwise the stretch is
        // used up and a new road is chosen.
        if (m_left > 0) break;
        if (distanceFromCentre() > m_area) {
            // Out of its area: the road that leads most nearly back.
            int best = m_heading;
            // Above any cosine, so the first road always replaces it. The dot product is 1 for
            // straight outwards and -1 for straight back.
            double bestDot = 2;
            for (int h = 0; h < 4; ++h) {
                const double a = m_base + h * std::numbers::pi / 2;
                const double dot = (std::cos(a) * m_east + std::sin(a) * m_north) / distanceFromCentre();
                if (dot < bestDot) {
                    bestDot = dot;
                    best = h;
                }
            }
            m_heading = best;
        } else {
            const double turn = uniform(0, 1);
            // Adding 1 turns left, adding 3 turns right, and in the other four cases of ten the
            // vehicle goes straight on.
            m_heading = (m_heading + (turn < 0.3 ? 1 : turn < 0.6 ? 3 : 0)) % 4;
        }
        newStretch();
    }
    chooseSpeed();
}

void VehicleMotion::chooseSpeed() {
    if (m_stopReports > 0) {
        --m_stopReports;
        m_speed = 0;
        return;
    }
    const double pick = uniform(0, 1);
    if (pick < 0.12) {
        // Counts the further reports at a standstill, so a draw of 2 makes three in all.
        // engineOn() is false for the first two and true again for the last, when the count has
        // reached 0.
        m_stopReports = int(uniform(1, 4));
        m_speed = 0;
    } else if (pick < 0.27) {
        // On a stretch limited to 50 this gives 52.5 to 67.5 km/h, the branch below 22.5 to 47.5.
        m_speed = m_limit * uniform(1.05, 1.35);
    } else {
        m_speed = m_limit * uniform(0.45, 0.95);
    }
}
