#pragma once

#include "MapMarker.h"
#include "MarkerGathering.h"
#include "TileLoader.h"

#include <QHash>
#include <QImage>
#include <QMargins>
#include <QPointer>
#include <QStaticText>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <functional>

// A slippy map: tiles under a latitude/longitude graticule (which shows wherever a tile is missing,
// so without a tile server the map is a plain graticule), the markers it is given, gathered into one
// with a count where they overlap at low zoom, their labels set aside or left out where a neighbour
// would cover them, a legend of the markers' looks, and the tile provider's attribution. Wheel zooms about
// the cursor, dragging pans, a click on a marker reports it, a click on a gathering zooms in on it.
class MapView final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int MinZoom = 2;
    static constexpr int MaxZoom = 18;
    // Up to this zoom overlapping markers are gathered; beyond it each stands alone.
    static constexpr int GatherMaxZoom = 15;
    // Groups are drawn at most half this wide, so no two cover each other.
    static constexpr double GatherRadius = 40;
    static constexpr double MarkerRadius = 6.5;

    explicit MapView(QWidget* parent = nullptr);

    // A gathering of markers of different colours takes this one.
    static QColor mixedColour();

    // Tiles from this address template; an empty one shows the graticule only. The attribution is
    // shown whenever tiles are used.
    void setTiles(const TileLoader::Options& options, const QString& attribution);
    // Tiles of a loader another map owns: one memory bound, one disk cache and one server's state
    // for both.
    void shareTiles(TileLoader* tiles, const QString& attribution);
    TileLoader* tiles() const { return m_tiles; }
    QString attribution() const { return m_attribution; }

    void setMarkers(QVector<MapMarker> markers);
    // A route drawn as a line under the markers, its start and end marked, and warnings on it
    // (points drawn red); fitAll takes it in. With a colour for each point, the stretch that ends at
    // a point is drawn in its colour.
    void setTrack(QVector<mercator::LatLon> track, QVector<mercator::LatLon> warnings = {},
                  QVector<QColor> colours = {});
    const QVector<mercator::LatLon>& trackWarnings() const { return m_trackWarnings; }
    const QVector<QColor>& trackColours() const { return m_trackColours; }
    const QVector<mercator::LatLon>& track() const { return m_track; }
    // Areas drawn under the track and the markers; fitAll takes them in.
    void setCircles(QVector<MapCircle> circles);
    const QVector<MapCircle>& circles() const { return m_circles; }
    const QVector<MapMarker>& markers() const { return m_markers; }
    // The marked marker, drawn above the others and never gathered; empty for none.
    void setSelected(const QString& id);
    QString selected() const { return m_selected; }
    // Moves the view so the marker is in the middle; false when there is no such marker.
    bool centreOn(const QString& id);
    // The smallest view holding every marker (a default view of Poland without any); the operator's
    // own moves are forgotten.
    void fitAll();
    void setView(mercator::LatLon centre, int zoom);
    mercator::LatLon centre() const;
    int zoom() const { return m_zoom; }
    // Whether every marker stands inside the view, these margins away from its edges.
    bool holdsAllMarkers(QMarginsF margins) const;
    // Whether the operator has moved or zoomed the map since it last showed every marker.
    bool userMoved() const { return m_userMoved; }
    // A strip at the top of the map telling what the markers' looks mean; none when empty.
    void setLegend(QVector<MapLegendItem> items);
    const QVector<MapLegendItem>& legend() const { return m_legend; }
    // Where the legend was last drawn; empty when it was not.
    QRect legendRect() const { return m_legendRect; }
    // A label as last drawn: the marker it names and its box. Labels stand beside their marker on
    // whichever side nothing covers, and are left out where every side is taken.
    struct DrawnLabel {
        QString id;
        QString text;
        QRectF box;
    };
    const QVector<DrawnLabel>& drawnLabels() const { return m_drawnLabels; }
    // The markers' discs (and rings) as last drawn.
    const QVector<QRectF>& drawnDots() const { return m_drawnDots; }
    // The tooltip of a gathering; %1 is the count.
    void setGroupText(const QString& text) { m_groupText = text; }
    // Tooltips of markers that carry none are made when shown, from their id.
    void setTooltipSource(std::function<QString(const QString& id)> source) {
        m_tooltipSource = std::move(source);
    }
    QString tooltipOf(const QString& id) const;

    QPointF screenPoint(mercator::LatLon p) const;
    // The groups as last drawn: single markers and gatherings.
    const QVector<MarkerGroup>& groups();
    // The group under a point of the widget, -1 for none.
    int groupAt(QPointF point);

    // For benchmarks and tests.
    int paintCount() const { return m_paints; }
    double lastPaintMs() const { return m_lastPaintMs; }
    bool tileNoteShown() const { return m_tileNoteShown; }

  signals:
    void markerClicked(const QString& id);
    // A click on the map itself, away from every marker.
    void mapClicked(mercator::LatLon where);
    void viewChanged();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

  private:
    QPointF origin() const;
    // The view without the legend's strip: where markers can be seen.
    QRectF markerArea() const;
    int legendHeight() const;
    void drawLegend(QPainter& p);
    void drawLabels(QPainter& p, const QVector<int>& visible, int selectedGroup, bool labels);
    int indexOf(const QString& id) const;
    void clampCentre();
    void zoomAround(QPointF point, int steps);
    void fitBox(mercator::LatLon northWest, mercator::LatLon southEast, int maxZoom);
    void ensureGroups();
    void drawGraticule(QPainter& p, QPointF origin);
    void drawTiles(QPainter& p, QPointF origin);
    void drawMarkers(QPainter& p, QPointF origin);
    void drawTrack(QPainter& p);
    void drawCircles(QPainter& p);
    void drawOverlay(QPainter& p);
    QImage sprite(QColor colour, bool ring, bool selected, int count);
    void attachTiles(TileLoader* tiles, bool own, const QString& attribution);
    void moved();

    QPointer<TileLoader> m_tiles;
    bool m_ownTiles = false;
    QString m_attribution;
    QString m_groupText = QStringLiteral("Zgrupowane: %1 (kliknij, aby przybliżyć)");
    std::function<QString(const QString&)> m_tooltipSource;
    int m_zoom = 6;
    QPointF m_centre; // world pixel at m_zoom
    QVector<MapMarker> m_markers;
    QVector<mercator::LatLon> m_track;
    QVector<MapCircle> m_circles;
    QVector<mercator::LatLon> m_trackWarnings;
    QVector<QColor> m_trackColours;
    mutable QHash<QString, int> m_index; // by id, made when first needed

    QString m_selected;
    // Groups for the markers at one zoom, made again when either changes.
    bool m_groupsValid = false;
    int m_groupsZoom = -1;
    QVector<QPointF> m_world;
    QVector<MarkerGroup> m_groups;
    QVector<QColor> m_groupColours;
    QVector<bool> m_groupRings;

    bool m_userMoved = false;
    bool m_fitPending = false;
    bool m_dragging = false;
    bool m_pressed = false;
    QPointF m_pressPoint;
    QPointF m_pressCentre;
    int m_wheel = 0;
    QTimer m_tileRepaint;

    QVector<MapLegendItem> m_legend;
    QRect m_legendRect;
    QVector<DrawnLabel> m_drawnLabels;
    QVector<QRectF> m_drawnDots;

    QHash<quint64, QImage> m_sprites;
    QHash<QString, QStaticText> m_labels;

    int m_paints = 0;
    double m_lastPaintMs = 0;
    bool m_tileNoteShown = false;
};
