#pragma once

#include "Catalog.h"
#include "Movement.h"

#include <string>
#include <vector>

// The office's places for many lookups: which circle a position lies in.
class PlaceIndex {
  public:
    explicit PlaceIndex(std::vector<Place> places = {});

    // The place a position lies in; of several, the one whose centre is nearest for its size. Null
    // for none.
    const Place* at(double lat, double lon) const;
    // Every place holding the position, as indices into places().
    void holding(double lat, double lon, std::vector<std::size_t>& out) const;
    const std::vector<Place>& places() const { return m_places; }

  private:
    struct Box {
        double latMin, latMax, lonMin, lonMax;
    };
    std::vector<Place> m_places; // by the southern edge of their box
    std::vector<Box> m_boxes;
};

// How a report names where something happened: the place it lies in, else its coordinates
// ("52,22970 N 21,01220 E"); empty when unknown.
std::string SpotName(const Spot& spot, const PlaceIndex& places);
std::string CoordinatesText(double lat, double lon);
