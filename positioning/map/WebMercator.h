#pragma once

#include <QPointF>
#include <QString>

#include <cstdint>
#include <optional>

// Web Mercator as slippy-map tiles use it: the world a square of 2^zoom tiles of 256 pixels, x
// eastwards from 180°W, y southwards from the projection's northern edge.
namespace mercator {

constexpr int TileSize = 256;
// atan(sinh(pi)) in degrees: the projection ends there, which makes the world square.
constexpr double MaxLatitude = 85.05112877980659;
constexpr int MaxZoom = 19;

struct LatLon {
    double lat = 0;
    double lon = 0;
};

struct TileId {
    int z = 0;
    int x = 0;
    int y = 0;
    bool operator==(const TileId&) const = default;
    // One number per tile, for hashing.
    std::uint64_t key() const {
        return (std::uint64_t(z) << 58) | (std::uint64_t(x) << 29) | std::uint64_t(y);
    }
};

// Pixels across the world at a zoom.
double worldSize(int zoom);
// Tiles across the world at a zoom.
int tileCount(int zoom);
// A point's world pixel; latitudes past the projection's edges are taken at the edge.
QPointF toPixel(LatLon p, int zoom);
LatLon toLatLon(QPointF pixel, int zoom);
// The tile holding a point, within the world's tiles.
TileId tileOf(LatLon p, int zoom);
// A tile's north-west corner.
LatLon tileCorner(int x, int y, int zoom);
// Metres one pixel spans at a latitude.
double metresPerPixel(double lat, int zoom);

// The tile as a tile server names it, or none outside the world: columns past the world's edges
// are those the world repeats; rows past its top or bottom do not exist.
std::optional<TileId> inWorld(TileId id);

// An XYZ address template with {z}, {x}, {y} and optionally {s} (a, b or c, spread over the tiles).
QString tileUrl(const QString& urlTemplate, TileId tile);

} // namespace mercator
