#include "MapView.h"

#include <QElapsedTimer>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStaticText>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>

using namespace mercator;

namespace {
const QColor landColour(238, 240, 234);
const QColor outsideColour(214, 218, 224);
const QColor graticuleColour(176, 184, 196);
const QColor graticuleTextColour(96, 106, 122);
const QColor mixedGroupColour(59, 91, 128);
const QColor ringColour(214, 32, 32);
const LatLon poland{52.0, 19.4};
constexpr double ClickSlop = 4;

// Degrees between graticule lines so that they stand about this far apart.
double graticuleStep(int zoom, double pixels) {
    static constexpr std::array<double, 17> steps{0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5,
                                                  1,     2,     5,     10,   15,   30,   45,  90};
    const double wanted = pixels * 360.0 / worldSize(zoom);
    for (double s : steps)
        if (s >= wanted) return s;
    return steps.back();
}

QString degreesText(double value, double step, char positive, char negative) {
    const int decimals = step >= 1 ? 0 : int(std::ceil(-std::log10(step) - 1e-9));
    QString text =
        QString::number(std::abs(value), 'f', decimals).replace(QLatin1Char('.'), QLatin1Char(','));
    text += QChar(0x00B0);
    if (std::abs(value) > 1e-9) text += QLatin1Char(value > 0 ? positive : negative);
    return text;
}

// At most half the gathering radius.
double groupRadius(int count) {
    return std::min(MapView::GatherRadius / 2 - 1, 11 + 2.8 * std::log10(double(count)));
}
} // namespace

QColor MapView::mixedColour() {
    return mixedGroupColour;
}

MapView::MapView(QWidget* parent) : QWidget(parent) {
    setMouseTracking(false);
    setFocusPolicy(Qt::WheelFocus);
    setCursor(Qt::OpenHandCursor);
    setMinimumSize(160, 120);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_centre = toPixel(poland, m_zoom);
    // Tiles arriving in a burst make one repaint.
    m_tileRepaint.setSingleShot(true);
    m_tileRepaint.setInterval(100);
    connect(&m_tileRepaint, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void MapView::setTiles(const TileLoader::Options& options, const QString& attribution) {
    attachTiles(new TileLoader(options, this), true, attribution);
}

void MapView::shareTiles(TileLoader* tiles, const QString& attribution) {
    attachTiles(tiles, false, attribution);
}

void MapView::attachTiles(TileLoader* tiles, bool own, const QString& attribution) {
    if (m_tiles) {
        m_tiles->disconnect(this);
        if (m_ownTiles) delete m_tiles;
    }
    m_tiles = tiles;
    m_ownTiles = own;
    m_attribution = tiles->options().urlTemplate.isEmpty() ? QString() : attribution;
    connect(m_tiles, &TileLoader::tileArrived, this, [this] {
        if (!m_tileRepaint.isActive()) m_tileRepaint.start();
    });
    connect(m_tiles, &TileLoader::availabilityChanged, this, qOverload<>(&QWidget::update));
    update();
}

void MapView::setMarkers(QVector<MapMarker> markers) {
    m_markers = std::move(markers);
    m_index.clear(); // made again when asked for
    m_groupsValid = false;
    update();
}

void MapView::setSelected(const QString& id) {
    if (id == m_selected) return;
    m_selected = id;
    m_groupsValid = false;
    update();
}

int MapView::indexOf(const QString& id) const {
    if (m_index.isEmpty() && !m_markers.isEmpty()) {
        m_index.reserve(m_markers.size());
        for (int i = 0; i < m_markers.size(); ++i)
            m_index.insert(m_markers[i].id, i);
    }
    return m_index.value(id, -1);
}

bool MapView::centreOn(const QString& id) {
    const int i = indexOf(id);
    if (i < 0) return false;
    m_centre = toPixel(m_markers[i].position, m_zoom);
    clampCentre();
    moved();
    return true;
}

void MapView::fitAll() {
    m_fitPending = !isVisible();
    m_userMoved = false;
    if (m_markers.isEmpty() && m_track.isEmpty() && m_circles.isEmpty()) {
        setView(poland, 6);
        return;
    }
    LatLon nw{-90, 180}, se{90, -180};
    const auto takeIn = [&](LatLon p) {
        nw.lat = std::max(nw.lat, p.lat);
        nw.lon = std::min(nw.lon, p.lon);
        se.lat = std::min(se.lat, p.lat);
        se.lon = std::max(se.lon, p.lon);
    };
    for (const MapMarker& m : m_markers)
        takeIn(m.position);
    for (const LatLon& p : m_track)
        takeIn(p);
    for (const MapCircle& c : m_circles) {
        const double dLat = c.radiusM / 111000, dLon = dLat / std::max(0.05, std::cos(c.centre.lat * M_PI / 180));
        takeIn({c.centre.lat + dLat, c.centre.lon - dLon});
        takeIn({c.centre.lat - dLat, c.centre.lon + dLon});
    }
    fitBox(nw, se, 14);
}

QRectF MapView::markerArea() const {
    return QRectF(rect()).adjusted(0, legendHeight(), 0, 0);
}

bool MapView::holdsAllMarkers(QMarginsF margins) const {
    const QRectF inside = markerArea().marginsRemoved(margins);
    return std::all_of(m_markers.begin(), m_markers.end(),
                       [&](const MapMarker& m) { return inside.contains(screenPoint(m.position)); });
}

void MapView::fitBox(LatLon northWest, LatLon southEast, int maxZoom) {
    // Room for the labels, which stand to the right of their markers by choice, and for the legend.
    const QMarginsF margin(24, 24 + legendHeight(), 72, 24);
    const double w = std::max(1.0, width() - margin.left() - margin.right());
    const double h = std::max(1.0, height() - margin.top() - margin.bottom());
    int zoom = MinZoom;
    for (int z = std::min(maxZoom, MaxZoom); z >= MinZoom; --z) {
        const QPointF a = toPixel(northWest, z);
        const QPointF b = toPixel(southEast, z);
        if (b.x() - a.x() <= w && b.y() - a.y() <= h) {
            zoom = z;
            break;
        }
    }
    m_zoom = zoom;
    m_centre = (toPixel(northWest, zoom) + toPixel(southEast, zoom)) / 2 +
               QPointF(margin.right() - margin.left(), margin.bottom() - margin.top()) / 2;
    clampCentre();
    moved();
}

void MapView::setView(LatLon centre, int zoom) {
    m_zoom = std::clamp(zoom, MinZoom, MaxZoom);
    m_centre = toPixel(centre, m_zoom);
    clampCentre();
    moved();
}

LatLon MapView::centre() const {
    return toLatLon(m_centre, m_zoom);
}

QPointF MapView::origin() const {
    return {std::floor(m_centre.x() - width() / 2.0), std::floor(m_centre.y() - height() / 2.0)};
}

QPointF MapView::screenPoint(LatLon p) const {
    return toPixel(p, m_zoom) - origin();
}

void MapView::clampCentre() {
    const double size = worldSize(m_zoom);
    m_centre.setX(std::clamp(m_centre.x(), 0.0, size));
    m_centre.setY(std::clamp(m_centre.y(), 0.0, size));
}

void MapView::moved() {
    update();
    emit viewChanged();
}

void MapView::zoomAround(QPointF point, int steps) {
    const int zoom = std::clamp(m_zoom + steps, MinZoom, MaxZoom);
    if (zoom == m_zoom) return;
    // The place under the cursor stays under it.
    const QPointF offset = point - QPointF(width() / 2.0, height() / 2.0);
    const QPointF world = (m_centre + offset) * std::ldexp(1.0, zoom - m_zoom);
    m_zoom = zoom;
    m_centre = world - offset;
    clampCentre();
    m_userMoved = true;
    moved();
}

void MapView::ensureGroups() {
    if (m_groupsValid && m_groupsZoom == m_zoom) return;
    m_world.resize(m_markers.size());
    QVector<bool> alone(m_markers.size(), m_zoom > GatherMaxZoom);
    for (int i = 0; i < m_markers.size(); ++i) {
        m_world[i] = toPixel(m_markers[i].position, m_zoom);
        if (m_markers[i].id == m_selected) alone[i] = true;
    }
    m_groups = gatherPoints(m_world, GatherRadius, alone);
    m_groupColours.resize(m_groups.size());
    m_groupRings.resize(m_groups.size());
    for (int g = 0; g < m_groups.size(); ++g) {
        const QVector<int>& members = m_groups[g].members;
        const QRgb first = m_markers[members.front()].colour.rgba();
        bool mixed = false, ring = false;
        for (int i : members) {
            mixed = mixed || m_markers[i].colour.rgba() != first;
            ring = ring || m_markers[i].ring;
        }
        m_groupColours[g] = mixed ? mixedGroupColour : m_markers[members.front()].colour;
        m_groupRings[g] = ring;
    }
    m_groupsZoom = m_zoom;
    m_groupsValid = true;
}

const QVector<MarkerGroup>& MapView::groups() {
    ensureGroups();
    return m_groups;
}

int MapView::groupAt(QPointF point) {
    ensureGroups();
    const QPointF o = origin();
    int best = -1;
    double bestD2 = 0;
    for (int g = 0; g < m_groups.size(); ++g) {
        const int n = int(m_groups[g].members.size());
        const double r = (n > 1 ? groupRadius(n) : MarkerRadius + 2) + 3;
        const QPointF d = m_groups[g].point - o - point;
        const double d2 = d.x() * d.x() + d.y() * d.y();
        if (d2 <= r * r && (best < 0 || d2 < bestD2)) {
            best = g;
            bestD2 = d2;
        }
    }
    return best;
}

void MapView::paintEvent(QPaintEvent*) {
    QElapsedTimer timer;
    timer.start();
    QPainter p(this);
    const QPointF o = origin();
    p.fillRect(rect(), outsideColour);
    const double size = worldSize(m_zoom);
    p.fillRect(QRectF(-o.x(), -o.y(), size, size).intersected(QRectF(rect())), landColour);
    drawGraticule(p, o);
    drawTiles(p, o);
    drawCircles(p);
    drawTrack(p);
    drawMarkers(p, o);
    drawOverlay(p);
    ++m_paints;
    m_lastPaintMs = double(timer.nsecsElapsed()) / 1e6;
}

void MapView::setTrack(QVector<LatLon> track, QVector<LatLon> warnings, QVector<QColor> colours) {
    m_track = std::move(track);
    m_trackWarnings = std::move(warnings);
    m_trackColours = colours.size() == m_track.size() ? std::move(colours) : QVector<QColor>();
    update();
}

void MapView::setCircles(QVector<MapCircle> circles) {
    m_circles = std::move(circles);
    update();
}

void MapView::drawCircles(QPainter& p) {
    if (m_circles.isEmpty()) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = p.font();
    font.setPointSizeF(8);
    p.setFont(font);
    for (int pass = 0; pass < 2; ++pass)
        for (const MapCircle& c : m_circles) {
            if (c.selected != (pass == 1)) continue;
            const QPointF at = screenPoint(c.centre);
            const double r = std::max(3.0, c.radiusM / metresPerPixel(c.centre.lat, m_zoom));
            QColor fill = c.colour;
            fill.setAlpha(c.selected ? 90 : 50);
            p.setPen(QPen(c.colour.darker(c.selected ? 160 : 120), c.selected ? 3 : 1.5));
            p.setBrush(fill);
            p.drawEllipse(at, r, r);
            if (c.label.isEmpty()) continue;
            // Under the circle, on a white halo, so neither hides the other.
            const double baseline = at.y() + r + p.fontMetrics().ascent() + 2;
            QPainterPath text;
            text.addText(at.x() - p.fontMetrics().horizontalAdvance(c.label) / 2.0, baseline, font, c.label);
            p.setPen(QPen(QColor(255, 255, 255, 230), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(text);
            p.setPen(Qt::NoPen);
            p.setBrush(c.colour.darker(200));
            p.drawPath(text);
        }
    p.restore();
}

void MapView::drawTrack(QPainter& p) {
    if (m_track.isEmpty()) return;
    QPolygonF line;
    line.reserve(m_track.size());
    for (const LatLon& point : m_track)
        line << screenPoint(point);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 200), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(line);
    if (m_trackColours.isEmpty()) {
        p.setPen(QPen(QColor(21, 101, 192), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(line);
    } else {
        // Stretches of one colour drawn as one line each, so a long route is a few lines.
        for (qsizetype from = 0; from + 1 < line.size();) {
            qsizetype to = from + 1;
            while (to + 1 < line.size() && m_trackColours[to + 1] == m_trackColours[from + 1])
                ++to;
            p.setPen(QPen(m_trackColours[from + 1], 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(line.constData() + from, int(to - from + 1));
            from = to;
        }
    }
    // Start green, end red, as a route is read on paper maps.
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(ringColour);
    for (const LatLon& point : m_trackWarnings)
        p.drawEllipse(screenPoint(point), 4, 4);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(46, 125, 50));
    p.drawEllipse(line.front(), 6, 6);
    p.setBrush(QColor(198, 40, 40));
    p.drawEllipse(line.back(), 6, 6);
    p.restore();
}

void MapView::drawGraticule(QPainter& p, QPointF o) {
    const double step = graticuleStep(m_zoom, 110);
    const LatLon topLeft = toLatLon(o, m_zoom);
    const LatLon bottomRight = toLatLon(o + QPointF(width(), height()), m_zoom);
    QFont font = p.font();
    font.setPointSizeF(7.5);
    p.setFont(font);
    p.setPen(QPen(graticuleColour, 1));
    const double lonFrom = std::max(-180.0, topLeft.lon), lonTo = std::min(180.0, bottomRight.lon);
    const double latFrom = std::max(-MaxLatitude, bottomRight.lat),
                 latTo = std::min(MaxLatitude, topLeft.lat);
    const double top = std::max(0.0, -o.y()), bottom = std::min(double(height()), worldSize(m_zoom) - o.y());
    const double left = std::max(0.0, -o.x()), right = std::min(double(width()), worldSize(m_zoom) - o.x());
    QVector<std::pair<QPointF, QString>> labels;
    for (long long k = std::llround(std::ceil(lonFrom / step)); double(k) * step <= lonTo; ++k) {
        const double lon = double(k) * step;
        const double x = std::round(toPixel({0, lon}, m_zoom).x() - o.x()) + 0.5;
        p.drawLine(QPointF(x, top), QPointF(x, bottom));
        // Below the legend, which would cover them.
        labels.push_back({QPointF(x + 3, std::max(top, double(legendHeight())) + 11), degreesText(lon, step, 'E', 'W')});
    }
    for (long long k = std::llround(std::ceil(latFrom / step)); double(k) * step <= latTo; ++k) {
        const double lat = double(k) * step;
        const double y = std::round(toPixel({lat, 0}, m_zoom).y() - o.y()) + 0.5;
        p.drawLine(QPointF(left, y), QPointF(right, y));
        labels.push_back({QPointF(left + 3, y - 3), degreesText(lat, step, 'N', 'S')});
    }
    p.setPen(graticuleTextColour);
    for (const auto& [at, text] : labels)
        p.drawText(at, text);
}

void MapView::drawTiles(QPainter& p, QPointF o) {
    if (!m_tiles) return;
    const int last = tileCount(m_zoom) - 1;
    const int x0 = std::max(0, int(std::floor(o.x() / TileSize)));
    const int x1 = std::min(last, int(std::floor((o.x() + width() - 1) / TileSize)));
    const int y0 = std::max(0, int(std::floor(o.y() / TileSize)));
    const int y1 = std::min(last, int(std::floor((o.y() + height() - 1) / TileSize)));
    // The middle of the view is asked for first.
    QVector<TileId> wanted;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            wanted.push_back({m_zoom, x, y});
    const QPointF middle = m_centre / TileSize - QPointF(0.5, 0.5);
    std::sort(wanted.begin(), wanted.end(), [&](const TileId& a, const TileId& b) {
        const QPointF da = QPointF(a.x, a.y) - middle, db = QPointF(b.x, b.y) - middle;
        return da.x() * da.x() + da.y() * da.y() < db.x() * db.x() + db.y() * db.y();
    });
    for (const TileId& id : wanted) {
        const QRectF target(double(id.x) * TileSize - o.x(), double(id.y) * TileSize - o.y(), TileSize,
                            TileSize);
        const QImage image = m_tiles->tile(id);
        if (!image.isNull()) {
            p.drawImage(target.topLeft(), image);
            continue;
        }
        // Meanwhile a coarser tile in memory, enlarged.
        for (int up = 1; up <= 3 && id.z - up >= 0; ++up) {
            const QImage parent = m_tiles->cached({id.z - up, id.x >> up, id.y >> up});
            if (parent.isNull()) continue;
            const int part = TileSize >> up;
            const QRectF source((id.x & ((1 << up) - 1)) * part, (id.y & ((1 << up) - 1)) * part, part, part);
            p.drawImage(target, parent, source);
            break;
        }
    }
}

QImage MapView::sprite(QColor colour, bool ring, bool selected, int count) {
    const quint64 key = quint64(colour.rgba()) | quint64(ring) << 32 | quint64(selected) << 33 |
                        quint64(std::min(count, 1000)) << 34;
    if (const auto it = m_sprites.constFind(key); it != m_sprites.constEnd()) return *it;
    if (m_sprites.size() > 4096) m_sprites.clear();
    const double r = count > 1 ? groupRadius(count) : selected ? MarkerRadius + 2 : MarkerRadius;
    const double outer = r + (selected ? 10 : ring ? 6 : 2);
    const int side = int(std::ceil(2 * outer)) + 2;
    const qreal dpr = devicePixelRatioF();
    QImage image(QSize(side, side) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF c(side / 2.0, side / 2.0);
    if (selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 200, 0, 150));
        p.drawEllipse(c, r + 9, r + 9);
    }
    if (ring) {
        p.setPen(QPen(ringColour, 3));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, r + (count > 1 ? 3 : 4), r + (count > 1 ? 3 : 4));
    }
    p.setPen(count > 1 ? QPen(Qt::white, 2) : selected ? QPen(Qt::black, 2.5) : QPen(Qt::white, 1.5));
    p.setBrush(colour);
    p.drawEllipse(c, r, r);
    if (count > 1) {
        QFont bold = font();
        bold.setPointSizeF(8);
        bold.setBold(true);
        p.setFont(bold);
        p.setPen(Qt::white);
        p.drawText(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), Qt::AlignCenter,
                   count > 999 ? QStringLiteral("999+") : QString::number(count));
    }
    p.end();
    m_sprites.insert(key, image);
    return image;
}

void MapView::drawMarkers(QPainter& p, QPointF o) {
    ensureGroups();
    const QRectF view = QRectF(rect()).adjusted(-30, -30, 30, 30);
    QVector<int> visible;
    int singles = 0;
    int selectedGroup = -1;
    for (int g = 0; g < m_groups.size(); ++g) {
        if (!view.contains(m_groups[g].point - o)) continue;
        if (m_groups[g].members.size() == 1 && m_markers[m_groups[g].members.front()].id == m_selected) {
            selectedGroup = g;
            continue;
        }
        visible.push_back(g);
        singles += m_groups[g].members.size() == 1;
    }
    if (selectedGroup >= 0) visible.push_back(selectedGroup);
    // Every disc first, then the labels around them: no disc is drawn over a label.
    m_drawnDots.clear();
    m_drawnDots.reserve(visible.size());
    // Each look drawn once, then copied: antialiased circles cost far more than a copy.
    for (int g : visible) {
        const QPointF s = m_groups[g].point - o;
        const int n = int(m_groups[g].members.size());
        const MapMarker& m = m_markers[m_groups[g].members.front()];
        const bool selected = g == selectedGroup;
        const bool ring = n > 1 ? m_groupRings[g] : m.ring;
        const QImage image = n > 1 ? sprite(m_groupColours[g], ring, false, n) : sprite(m.colour, ring, selected, 1);
        const QSizeF size = image.deviceIndependentSize();
        p.drawImage(QPointF(std::round(s.x() - size.width() / 2), std::round(s.y() - size.height() / 2)),
                    image);
        const double r = (n > 1 ? groupRadius(n) : selected ? MarkerRadius + 2 : MarkerRadius) +
                         (ring ? (n > 1 ? 3 : 4) + 1.5 : 1);
        m_drawnDots.push_back(QRectF(s.x() - r, s.y() - r, 2 * r, 2 * r));
    }
    // Labels only while they can be read.
    drawLabels(p, visible, selectedGroup, singles <= 300);
}

namespace {
// Boxes already on the map, found by the cells of a coarse grid they touch, so a label looks only
// at its neighbourhood.
class TakenBoxes {
  public:
    void add(const QRectF& box, int owner) {
        m_boxes.push_back({box, owner});
        forCells(box, [&](qint64 key) { m_cells[key].push_back(int(m_boxes.size()) - 1); });
    }
    // Whether the box overlaps any box but those of `owner`.
    bool taken(const QRectF& box, int owner) const {
        bool hit = false;
        forCells(box, [&](qint64 key) {
            if (hit) return;
            const auto it = m_cells.constFind(key);
            if (it == m_cells.constEnd()) return;
            for (int i : *it)
                if (m_boxes[i].second != owner && m_boxes[i].first.intersects(box)) {
                    hit = true;
                    return;
                }
        });
        return hit;
    }

  private:
    static constexpr double Cell = 64;
    template <typename F> static void forCells(const QRectF& box, F f) {
        const qint64 x0 = qint64(std::floor(box.left() / Cell)), x1 = qint64(std::floor(box.right() / Cell));
        const qint64 y0 = qint64(std::floor(box.top() / Cell)), y1 = qint64(std::floor(box.bottom() / Cell));
        for (qint64 x = x0; x <= x1; ++x)
            for (qint64 y = y0; y <= y1; ++y)
                f((x << 32) ^ (y & 0xFFFFFFFF));
    }
    QVector<std::pair<QRectF, int>> m_boxes;
    QHash<qint64, QVector<int>> m_cells;
};
} // namespace

void MapView::drawLabels(QPainter& p, const QVector<int>& visible, int selectedGroup, bool labels) {
    m_drawnLabels.clear();
    QFont labelFont = font();
    labelFont.setPointSizeF(8);
    QFont selectedFont = labelFont;
    selectedFont.setBold(true);
    const QFontMetricsF metrics(labelFont), selectedMetrics(selectedFont);
    TakenBoxes taken;
    for (int k = 0; k < visible.size(); ++k)
        taken.add(m_drawnDots[k], k);
    // The chosen vehicle's label first (it is drawn last among the discs), then the others in order.
    QVector<int> order;
    order.reserve(visible.size());
    if (!visible.isEmpty() && visible.back() == selectedGroup) order.push_back(int(visible.size()) - 1);
    for (int k = 0; k < visible.size(); ++k)
        if (visible[k] != selectedGroup) order.push_back(k);
    const QPointF o = origin();
    for (int k : order) {
        const int g = visible[k];
        const bool selected = g == selectedGroup;
        if (m_groups[g].members.size() > 1 || !(labels || selected)) continue;
        const MapMarker& m = m_markers[m_groups[g].members.front()];
        if (m.label.isEmpty()) continue;
        QStaticText& text = m_labels[selected ? QLatin1Char('*') + m.label : m.label];
        if (text.text().isEmpty()) {
            text.setText(m.label);
            text.setTextFormat(Qt::PlainText);
            text.prepare(QTransform(), selected ? selectedFont : labelFont);
        }
        const QPointF s = m_groups[g].point - o;
        const double h = (selected ? selectedMetrics : metrics).height() + 2;
        const double w = text.size().width() + 6;
        const double r = selected ? MarkerRadius + 2 : MarkerRadius;
        const double gap = m.ring ? 9 : 5;
        // Right of the disc by choice, then left, above and below.
        const QPointF places[] = {{s.x() + r + gap, s.y() - h / 2}, {s.x() - r - gap - w, s.y() - h / 2},
                                  {s.x() - w / 2, s.y() - r - gap - h}, {s.x() - w / 2, s.y() + r + gap}};
        for (const QPointF& at : places) {
            const QRectF box(std::round(at.x()), std::round(at.y()), w, h);
            if (taken.taken(box, k)) continue;
            taken.add(box, -1 - k);
            p.fillRect(box, QColor(255, 255, 255, 200));
            p.setFont(selected ? selectedFont : labelFont);
            p.setPen(QColor(30, 30, 30));
            p.drawStaticText(box.topLeft() + QPointF(3, 1), text);
            m_drawnLabels.push_back({m.id, m.label, box});
            break;
        }
    }
    if (m_labels.size() > 20000) m_labels.clear();
}

void MapView::setLegend(QVector<MapLegendItem> items) {
    m_legend = std::move(items);
    update();
}

namespace {
constexpr int LegendIcon = 22;
constexpr int LegendPad = 4;

// Where each item of the legend stands in a view this wide: left to right, onto a new line when the
// line is full. Also gives the strip's height.
QVector<QRect> legendPlaces(const QVector<MapLegendItem>& items, const QFontMetrics& metrics, int width,
                            int& height) {
    QVector<QRect> places;
    const int line = std::max(LegendIcon, metrics.height()) + 2;
    int x = LegendPad, y = LegendPad;
    for (const MapLegendItem& item : items) {
        const int w = LegendIcon + 3 + metrics.horizontalAdvance(item.text) + 10;
        if (x > LegendPad && x + w > width - LegendPad) {
            x = LegendPad;
            y += line;
        }
        places.push_back(QRect(x, y, w, line));
        x += w;
    }
    height = items.isEmpty() ? 0 : y + line + LegendPad;
    return places;
}

QFont legendFont(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(7.5);
    return f;
}
} // namespace

int MapView::legendHeight() const {
    int height = 0;
    legendPlaces(m_legend, QFontMetrics(legendFont(font())), width(), height);
    return height;
}

void MapView::drawLegend(QPainter& p) {
    m_legendRect = {};
    if (m_legend.isEmpty()) return;
    const QFont f = legendFont(font());
    const QFontMetrics metrics(f);
    int height = 0;
    const QVector<QRect> places = legendPlaces(m_legend, metrics, width(), height);
    int right = 0;
    for (const QRect& r : places)
        right = std::max(right, r.right());
    m_legendRect = QRect(0, 0, right + LegendPad, height);
    p.fillRect(m_legendRect, QColor(255, 255, 255, 220));
    p.setPen(QColor(170, 176, 186));
    p.drawLine(m_legendRect.bottomLeft(), m_legendRect.bottomRight());
    p.setFont(f);
    for (int i = 0; i < m_legend.size(); ++i) {
        const MapLegendItem& item = m_legend[i];
        const QRect& at = places[i];
        const QPointF c(at.left() + LegendIcon / 2.0, at.center().y() + 0.5);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const double r = item.count > 1 ? 8 : 5;
        if (item.ring) {
            p.setPen(QPen(ringColour, 2.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(c, r + 3.5, r + 3.5);
        }
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(item.colour);
        p.drawEllipse(c, r, r);
        if (item.count > 1) {
            QFont bold = f;
            bold.setBold(true);
            p.setFont(bold);
            p.setPen(Qt::white);
            p.drawText(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), Qt::AlignCenter, QString::number(item.count));
            p.setFont(f);
        }
        p.restore();
        p.setPen(QColor(40, 40, 40));
        p.drawText(QRect(at.left() + LegendIcon + 3, at.top(), at.width() - LegendIcon - 3, at.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, item.text);
    }
}

void MapView::drawOverlay(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, false);
    drawLegend(p);
    QFont small = font();
    small.setPointSizeF(7.5);
    p.setFont(small);
    const QFontMetrics metrics(small);
    const int line = metrics.height() + 2;
    auto boxed = [&](const QString& text, bool right, int fromBottom) {
        const int w = metrics.horizontalAdvance(text) + 8;
        const QRect box(right ? width() - w : 0, height() - line * fromBottom, w, line);
        p.fillRect(box, QColor(255, 255, 255, 210));
        p.setPen(QColor(40, 40, 40));
        p.drawText(box, Qt::AlignCenter, text);
        return box;
    };
    if (!m_attribution.isEmpty()) boxed(m_attribution, true, 1);
    m_tileNoteShown = m_tiles && m_tiles->failing();
    if (m_tileNoteShown)
        boxed(QStringLiteral("Brak podkładu mapy: serwer kafelków nie odpowiada"), false,
              m_attribution.isEmpty() ? 1 : 2);
    if (m_markers.isEmpty() && m_track.isEmpty() && m_circles.isEmpty()) {
        p.setPen(graticuleTextColour);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Brak pozycji do pokazania"));
    }
}

void MapView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_fitPending)
        QTimer::singleShot(0, this, [this] {
            if (m_fitPending && isVisible()) fitAll();
        });
}

void MapView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_fitPending && isVisible()) fitAll();
}

void MapView::wheelEvent(QWheelEvent* event) {
    m_wheel += event->angleDelta().y();
    const int steps = m_wheel / 120;
    m_wheel -= steps * 120;
    if (steps != 0) zoomAround(event->position(), steps);
    event->accept();
}

void MapView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_pressed = true;
    m_dragging = false;
    m_pressPoint = event->position();
    m_pressCentre = m_centre;
    event->accept();
}

void MapView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed) return QWidget::mouseMoveEvent(event);
    const QPointF delta = event->position() - m_pressPoint;
    if (!m_dragging && delta.manhattanLength() > ClickSlop) {
        m_dragging = true;
        setCursor(Qt::ClosedHandCursor);
    }
    if (!m_dragging) return;
    m_centre = m_pressCentre - delta;
    clampCentre();
    m_userMoved = true;
    moved();
}

void MapView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    if (m_dragging) {
        m_dragging = false;
        setCursor(Qt::OpenHandCursor);
        return;
    }
    const int g = groupAt(event->position());
    if (g < 0) {
        emit mapClicked(toLatLon(origin() + event->position(), m_zoom));
        return;
    }
    const QVector<int>& members = m_groups[g].members;
    if (members.size() == 1) {
        const QString id = m_markers[members.front()].id;
        setSelected(id);
        emit markerClicked(id);
        return;
    }
    // A gathering opens: the view of its members, a step closer at least.
    LatLon nw{-90, 180}, se{90, -180};
    for (int i : members) {
        const LatLon& p = m_markers[i].position;
        nw = {std::max(nw.lat, p.lat), std::min(nw.lon, p.lon)};
        se = {std::min(se.lat, p.lat), std::max(se.lon, p.lon)};
    }
    const int before = m_zoom;
    fitBox(nw, se, MaxZoom);
    if (m_zoom <= before) {
        const LatLon middle = toLatLon(m_groups[g].point, m_groupsZoom);
        setView(middle, before + 1);
    }
    m_userMoved = true;
}

void MapView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && groupAt(event->position()) < 0) zoomAround(event->position(), 1);
    event->accept();
}

QString MapView::tooltipOf(const QString& id) const {
    const int i = indexOf(id);
    if (i < 0) return {};
    const MapMarker& m = m_markers[i];
    return m.tooltip.isEmpty() && m_tooltipSource ? m_tooltipSource(id) : m.tooltip;
}

bool MapView::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const int g = groupAt(help->pos());
    if (g < 0) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    const QVector<int>& members = m_groups[g].members;
    QString text;
    if (members.size() == 1) {
        text = tooltipOf(m_markers[members.front()].id);
    } else {
        text = m_groupText.arg(members.size());
        for (int k = 0; k < members.size() && k < 12; ++k)
            text += QLatin1Char('\n') + m_markers[members[k]].label;
        if (members.size() > 12) text += QStringLiteral("\n…");
    }
    QToolTip::showText(help->globalPos(), text, this);
    return true;
}
