/*
 * Answers which circle a position lies in and turns positions into text for reports. The
 * constructor sorts the places by the southern edge of their bounding boxes, and both lookups walk
 * that order, stop at the first box that starts north of the position, and measure the
 * great-circle distance only for boxes that contain it.
 */
#include "PlaceIndex.h"

#include "RouteExport.h"
#include "RouteSummary.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
namespace place_index {
// Metres in a degree of latitude, a little more than on any sphere the distances use, so the box
// always holds its circle.
constexpr double metresPerDegree = 111000;
} // namespace place_index
} // namespace

using namespace place_index;

PlaceIndex::PlaceIndex(std::vector<Place> places) : m_places(std::move(places)) {
    const auto box = [](const Place& p) {
        const double dLat = p.radiusM / metresPerDegree;
        // A degree of longitude shrinks away from the equator, so the cosine is taken at the box's
        // edge nearest the pole. Near 60° a radius of 1110 m gives 0.01° of latitude but about
        // 0.02° of longitude.
        const double cosLat =
            std::max(0.01, std::cos(std::min(89.0, std::abs(p.latitude) + dLat) * std::numbers::pi / 180));
        const double dLon = std::min(180.0, dLat / cosLat);
        return Box{p.latitude - dLat, p.latitude + dLat, p.longitude - dLon, p.longitude + dLon};
    };
    std::sort(m_places.begin(), m_places.end(),
              [&](const Place& a, const Place& b) { return box(a).latMin < box(b).latMin; });
    // Filled after the sort, so that m_boxes[i] belongs to m_places[i].
    for (const Place& p : m_places)
        m_boxes.push_back(box(p));
}

void PlaceIndex::holding(double lat, double lon, std::vector<std::size_t>& out) const {
    out.clear();
    for (std::size_t i = 0; i < m_boxes.size() && m_boxes[i].latMin <= lat; ++i) {
        const Box& b = m_boxes[i];
        if (lat > b.latMax || lon < b.lonMin || lon > b.lonMax) continue;
        const Place& p = m_places[i];
        if (GreatCircleMeters(p.latitude, p.longitude, lat, lon) <= p.radiusM) out.push_back(i);
    }
}

const Place* PlaceIndex::at(double lat, double lon) const {
    const Place* best = nullptr;
    // Above any share accepted below, so the first circle that holds the position wins over it.
    double nearest = 2;
    for (std::size_t i = 0; i < m_boxes.size() && m_boxes[i].latMin <= lat; ++i) {
        const Box& b = m_boxes[i];
        if (lat > b.latMax || lon < b.lonMin || lon > b.lonMax) continue;
        const Place& p = m_places[i];
        // 50 m from the centre of a 100 m circle is 0.5 and loses to 200 m in a 1000 m circle,
        // 0.2.
        const double share = GreatCircleMeters(p.latitude, p.longitude, lat, lon) / p.radiusM;
        if (share <= 1 && share < nearest) {
            nearest = share;
            best = &p;
        }
    }
    return best;
}

std::string CoordinatesText(double lat, double lon) {
    return DecimalText(std::abs(lat), 5, ',') + (lat < 0 ? " S " : " N ") +
           DecimalText(std::abs(lon), 5, ',') + (lon < 0 ? " W" : " E");
}

std::string SpotName(const Spot& spot, const PlaceIndex& places) {
    if (!spot.known()) return {};
    if (const Place* p = places.at(*spot.latitude, *spot.longitude)) return p->name;
    return CoordinatesText(*spot.latitude, *spot.longitude);
}
