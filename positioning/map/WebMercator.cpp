#include "WebMercator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mercator {

namespace {
constexpr double EarthCircumference = 40075016.68557849; // metres, the projection's sphere at the equator

double radians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}
} // namespace

double worldSize(int zoom) {
    return std::ldexp(double(TileSize), zoom);
}

int tileCount(int zoom) {
    return 1 << zoom;
}

QPointF toPixel(LatLon p, int zoom) {
    const double size = worldSize(zoom);
    const double lat = radians(std::clamp(p.lat, -MaxLatitude, MaxLatitude));
    const double x = (p.lon + 180.0) / 360.0 * size;
    const double y = (1.0 - std::asinh(std::tan(lat)) / std::numbers::pi) / 2.0 * size;
    return {x, y};
}

LatLon toLatLon(QPointF pixel, int zoom) {
    const double size = worldSize(zoom);
    const double n = std::numbers::pi * (1.0 - 2.0 * pixel.y() / size);
    return {std::atan(std::sinh(n)) * 180.0 / std::numbers::pi, pixel.x() / size * 360.0 - 180.0};
}

TileId tileOf(LatLon p, int zoom) {
    const QPointF pixel = toPixel(p, zoom);
    const int last = tileCount(zoom) - 1;
    return {zoom, std::clamp(int(std::floor(pixel.x() / TileSize)), 0, last),
            std::clamp(int(std::floor(pixel.y() / TileSize)), 0, last)};
}

LatLon tileCorner(int x, int y, int zoom) {
    return toLatLon(QPointF(double(x) * TileSize, double(y) * TileSize), zoom);
}

double metresPerPixel(double lat, int zoom) {
    return EarthCircumference * std::cos(radians(lat)) / worldSize(zoom);
}

std::optional<TileId> inWorld(TileId id) {
    if (id.z < 0 || id.z > MaxZoom) return std::nullopt;
    const int n = tileCount(id.z);
    if (id.y < 0 || id.y >= n) return std::nullopt;
    id.x = (id.x % n + n) % n;
    return id;
}

QString tileUrl(const QString& urlTemplate, TileId tile) {
    QString url = urlTemplate;
    url.replace(QLatin1String("{z}"), QString::number(tile.z));
    url.replace(QLatin1String("{x}"), QString::number(tile.x));
    url.replace(QLatin1String("{y}"), QString::number(tile.y));
    const auto spread = ((std::int64_t(tile.x) + tile.y) % 3 + 3) % 3; // a, b or c for any numbers
    url.replace(QLatin1String("{s}"), QString(QChar(char16_t(u'a' + spread))));
    return url;
}

} // namespace mercator
