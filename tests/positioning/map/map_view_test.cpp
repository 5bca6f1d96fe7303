#include "MapView.h"
#include "MarkerGathering.h"

#include <QHelpEvent>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include "QtTestRegistry.h"
#include <cmath>

namespace {
namespace map_view_test {

using namespace mercator;

const LatLon warsaw{52.2297, 21.0122};

MapMarker marker(const char* id, LatLon at, QColor colour = QColor(30, 150, 60), bool ring = false) {
    return MapMarker{QString::fromLatin1(id),
                     at,
                     QString::fromLatin1(id),
                     colour,
                     ring,
                     QStringLiteral("tooltip of ") + QString::fromLatin1(id)};
}

QStringList idsOf(const MapView& view, const MarkerGroup& group) {
    QStringList ids;
    for (int i : group.members)
        ids << view.markers()[i].id;
    return ids;
}

class MapViewTest : public QObject {
    Q_OBJECT

    static void resizeAndShow(MapView& view) {
        view.resize(500, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }

    // The place shown at a point of the view.
    static LatLon LatLonAt(const MapView& view, QPointF point) {
        const QPointF world = toPixel(view.centre(), view.zoom()) + point - QPointF(view.width() / 2.0, view.height() / 2.0);
        return toLatLon(world, view.zoom());
    }

    static void showAt(MapView& view, LatLon centre, int zoom) {
        view.resize(500, 400);
        view.setView(centre, zoom);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }

  private slots:
    void pointsGatherWithinTheRadiusOfAGroupsFirstPoint_data() {
        QTest::addColumn<QVector<QPointF>>("points");
        QTest::addColumn<QVector<bool>>("alone");
        QTest::addColumn<QVector<QVector<int>>>("groups");
        QTest::newRow("close") << QVector<QPointF>{{0, 0}, {10, 0}} << QVector<bool>{}
                               << QVector<QVector<int>>{{0, 1}};
        QTest::newRow("on the radius")
            << QVector<QPointF>{{0, 0}, {24, 0}} << QVector<bool>{} << QVector<QVector<int>>{{0, 1}};
        QTest::newRow("just past it")
            << QVector<QPointF>{{0, 0}, {24.1, 0}} << QVector<bool>{} << QVector<QVector<int>>{{0}, {1}};
        // Near the cell borders and across them.
        QTest::newRow("across cells") << QVector<QPointF>{{23.9, 0}, {24.1, 0}, {47.9, 0}} << QVector<bool>{}
                                      << QVector<QVector<int>>{{0, 1, 2}};
        // A chain does not grow a group beyond its first point's reach.
        QTest::newRow("chain") << QVector<QPointF>{{0, 0}, {20, 0}, {40, 0}} << QVector<bool>{}
                               << QVector<QVector<int>>{{0, 1}, {2}};
        QTest::newRow("nearest group") << QVector<QPointF>{{0, 0}, {40, 0}, {25, 0}} << QVector<bool>{}
                                       << QVector<QVector<int>>{{0}, {1, 2}};
        QTest::newRow("one stands alone")
            << QVector<QPointF>{{0, 0}, {5, 0}, {6, 0}} << QVector<bool>{false, true, false}
            << QVector<QVector<int>>{{0, 2}, {1}};
    }

    void pointsGatherWithinTheRadiusOfAGroupsFirstPoint() {
        QFETCH(QVector<QPointF>, points);
        QFETCH(QVector<bool>, alone);
        QFETCH(QVector<QVector<int>>, groups);
        const QVector<MarkerGroup> found = gatherPoints(points, 24, alone);
        QVector<QVector<int>> members;
        for (const MarkerGroup& g : found)
            members << g.members;
        QCOMPARE(members, groups);
        for (const MarkerGroup& g : found)
            QCOMPARE(g.point, points[g.members.front()]);
    }

    void everyPointIsInOneGroupNearItsFirst() {
        QRandomGenerator random(7);
        QVector<QPointF> points;
        for (int i = 0; i < 5000; ++i)
            points << QPointF(random.bounded(2000.0), random.bounded(1500.0));
        for (int i = 0; i < 300; ++i)
            points << QPointF(700, 700); // a depot
        const QVector<MarkerGroup> groups = gatherPoints(points, 24);
        // Groups stand more than the radius apart.
        for (int a = 0; a < groups.size(); ++a)
            for (int b = a + 1; b < groups.size(); ++b)
                QVERIFY(std::hypot(groups[a].point.x() - groups[b].point.x(),
                                   groups[a].point.y() - groups[b].point.y()) > 24);
        QVector<int> seen(points.size(), 0);
        for (const MarkerGroup& g : groups) {
            const QPointF anchor = points[g.members.front()];
            for (int i : g.members) {
                ++seen[i];
                QVERIFY(std::hypot(points[i].x() - anchor.x(), points[i].y() - anchor.y()) <= 24);
            }
        }
        QCOMPARE(seen, QVector<int>(points.size(), 1));
        QVERIFY(groups.size() < points.size() / 2);
        const auto depot = std::find_if(groups.begin(), groups.end(),
                                        [](const MarkerGroup& g) { return g.members.size() >= 300; });
        QVERIFY(depot != groups.end());
    }

    // Three vehicles about a kilometre apart: one gathering with its count at country zoom, three
    // markers at city zoom; the marked one never hides in a gathering.
    void markersGatherAtLowZoomOnly() {
        MapView view;
        view.setMarkers({marker("A", warsaw), marker("B", {warsaw.lat + 0.008, warsaw.lon}),
                         marker("C", {warsaw.lat, warsaw.lon + 0.012})});
        showAt(view, warsaw, 8);
        QCOMPARE(view.groups().size(), 1);
        QCOMPARE(idsOf(view, view.groups()[0]), (QStringList{"A", "B", "C"}));
        view.setSelected(QStringLiteral("B"));
        QCOMPARE(view.groups().size(), 2);
        QCOMPARE(idsOf(view, view.groups()[0]), (QStringList{"A", "C"}));
        QCOMPARE(idsOf(view, view.groups()[1]), QStringList{"B"});
        view.setView(warsaw, 15);
        QCOMPARE(view.groups().size(), 3);
        // Past the gathering zooms even markers on one spot stand alone.
        view.setMarkers({marker("A", warsaw), marker("B", warsaw)});
        view.setView(warsaw, MapView::GatherMaxZoom + 1);
        QCOMPARE(view.groups().size(), 2);
    }

    void markersShowTheirColourAndRing() {
        MapView view;
        const QColor grey(140, 140, 140), green(30, 150, 60);
        view.setMarkers(
            {marker("SILENT", warsaw, grey), marker("FAST", {warsaw.lat, warsaw.lon + 0.01}, green, true)});
        showAt(view, warsaw, 14);
        const QImage shot = view.grab().toImage();
        const QPointF silent = view.screenPoint(warsaw);
        const QPointF fast = view.screenPoint({warsaw.lat, warsaw.lon + 0.01});
        QCOMPARE(shot.pixelColor(silent.toPoint()), grey);
        QCOMPARE(shot.pixelColor(fast.toPoint()), green);
        // The ring, three pixels wide, lies four pixels out of the marker's edge.
        const int ringAt = int(std::round(MapView::MarkerRadius + 4.5));
        auto red = [](QColor c) { return c.red() > 190 && c.green() < 90 && c.blue() < 90; };
        QVERIFY(red(shot.pixelColor((fast + QPointF(0, -ringAt)).toPoint())));
        QVERIFY(red(shot.pixelColor((fast + QPointF(ringAt, 0)).toPoint())));
        QVERIFY(!red(shot.pixelColor((silent + QPointF(0, -ringAt)).toPoint())));
    }

    // A label never lies under a neighbour's disc, nor a disc under a label: it moves to another
    // side, or is left out when every side is taken, so "SIM11" never reads "SIM1". A lone marker
    // keeps its label to the right.
    void labelsStandWhereNoNeighbourCoversThem() {
        MapView view;
        resizeAndShow(view);
        view.setView(warsaw, 17); // beyond gathering
        const QPointF at = view.screenPoint(warsaw);
        // SIM11's disc where SIM1's label would stand; a ring of four around WX5 leaves it no side.
        const auto place = [&](double dx, double dy) { return LatLonAt(view, at + QPointF(dx, dy)); };
        QVector<MapMarker> markers{marker("SIM1", warsaw), marker("SIM11", place(22, 0)),
                                   marker("LONE", place(-200, 120)), marker("WX5", place(0, 150))};
        for (const QPointF d : {QPointF(16, 0), QPointF(-16, 0), QPointF(0, -14), QPointF(0, 14)})
            markers.push_back(marker(qPrintable(QStringLiteral("N%1_%2").arg(d.x()).arg(d.y())),
                                     place(d.x(), 150 + d.y())));
        view.setMarkers(markers);
        view.repaint();
        const auto& labels = view.drawnLabels();
        const auto& dots = view.drawnDots();
        QCOMPARE(dots.size(), markers.size());
        QHash<QString, QRectF> boxOf;
        for (const auto& label : labels) {
            QCOMPARE(label.text, label.id); // each label is its marker's whole name
            boxOf.insert(label.id, label.box);
            for (const QRectF& dot : dots) {
                const QPointF centre = view.screenPoint(
                    std::find_if(markers.begin(), markers.end(), [&](const MapMarker& m) { return m.id == label.id; })
                        ->position);
                if (dot.contains(centre)) continue; // its own
                QVERIFY2(!dot.intersects(label.box), qPrintable(label.id));
            }
            for (const auto& other : labels)
                QVERIFY2(&other == &label || !other.box.intersects(label.box), qPrintable(label.id));
        }
        QVERIFY(boxOf.contains("SIM1") && boxOf.contains("SIM11"));
        QVERIFY(boxOf["SIM1"].right() <= at.x()); // set aside: left of its disc
        QVERIFY(boxOf["LONE"].left() > view.screenPoint(markers[2].position).x()); // right, as always
        QVERIFY(!boxOf.contains("WX5"));
    }

    // The legend tells each look of the markers in words, at the top of the map, drawn in the
    // markers' own colours; markers under it count as out of view.
    void theLegendTellsTheLooks() {
        MapView view;
        const QColor green(30, 150, 60), blue(35, 105, 210);
        view.setLegend({{green, false, 1, "jazda"}, {blue, false, 1, QString::fromUtf8("postój")},
                        {green, true, 1, "za szybko"}, {green, false, 3, "kilka w jednym miejscu"}});
        resizeAndShow(view);
        view.setView(warsaw, 12);
        view.setMarkers({marker("A", warsaw)});
        const QImage shot = view.grab().toImage();
        const QRect legend = view.legendRect();
        QVERIFY(!legend.isEmpty());
        QCOMPARE(legend.top(), 0);
        QVERIFY(legend.width() < view.width());
        int greens = 0, blues = 0, reds = 0;
        for (int y = legend.top(); y <= legend.bottom(); ++y)
            for (int x = legend.left(); x <= legend.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                greens += c == green;
                blues += c == blue;
                reds += c.red() > 190 && c.green() < 90 && c.blue() < 90;
            }
        QVERIFY(greens > 20 && blues > 20 && reds > 10);
        QCOMPARE(view.legend().size(), 4);
        QVERIFY(view.holdsAllMarkers({}));
        view.setView(LatLonAt(view, view.screenPoint(warsaw) + QPointF(0, view.height() / 2.0 - legend.height() / 2)),
                     12);
        QVERIFY(!view.holdsAllMarkers({})); // under the legend
        view.fitAll();
        QVERIFY(view.holdsAllMarkers({}));
    }

    void aClickOnAMarkerReportsItAndOnAGatheringZoomsIn() {
        MapView view;
        view.setMarkers({marker("A", warsaw), marker("B", {warsaw.lat + 0.004, warsaw.lon}),
                         marker("FAR", {warsaw.lat - 0.3, warsaw.lon})});
        showAt(view, warsaw, 9);
        QSignalSpy clicked(&view, &MapView::markerClicked);
        QTest::mouseClick(&view, Qt::LeftButton, {},
                          view.screenPoint({warsaw.lat - 0.3, warsaw.lon}).toPoint());
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(clicked[0][0].toString(), QStringLiteral("FAR"));
        QCOMPARE(view.selected(), QStringLiteral("FAR"));
        // A and B are one gathering here; a click on it opens it to show both apart.
        QTest::mouseClick(&view, Qt::LeftButton, {}, view.screenPoint(warsaw).toPoint());
        QCOMPARE(clicked.size(), 1);
        QVERIFY(view.zoom() > 9);
        const QPointF a = view.screenPoint(warsaw), b = view.screenPoint({warsaw.lat + 0.004, warsaw.lon});
        QVERIFY(QRectF(0, 0, view.width(), view.height()).contains(a));
        QVERIFY(QRectF(0, 0, view.width(), view.height()).contains(b));
        QVERIFY(std::hypot(a.x() - b.x(), a.y() - b.y()) > MapView::GatherRadius);
        QTest::mouseClick(&view, Qt::LeftButton, {}, a.toPoint());
        QCOMPARE(clicked.size(), 2);
        QCOMPARE(clicked[1][0].toString(), QStringLiteral("A"));
        QVERIFY(view.userMoved());
    }

    void wheelZoomsAboutTheCursorAndDragPans() {
        MapView view;
        view.setMarkers({marker("A", warsaw)});
        showAt(view, warsaw, 10);
        QVERIFY(!view.userMoved());
        const QPoint cursor(120, 90);
        auto placeAt = [&](QPoint p) {
            const QPointF world = toPixel(view.centre(), view.zoom()) + QPointF(p) - QPointF(250, 200);
            return toLatLon(world, view.zoom());
        };
        const LatLon before = placeAt(cursor);
        QWheelEvent up(cursor, view.mapToGlobal(cursor), {}, {0, 120}, Qt::NoButton, {}, Qt::NoScrollPhase,
                       false);
        QApplication::sendEvent(&view, &up);
        QCOMPARE(view.zoom(), 11);
        const LatLon after = placeAt(cursor);
        QVERIFY(std::abs(after.lat - before.lat) < 0.001 && std::abs(after.lon - before.lon) < 0.001);
        QVERIFY(view.userMoved());

        const QPointF a = view.screenPoint(warsaw);
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(300, 300));
        QTest::mouseMove(&view, QPoint(340, 270));
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(340, 270));
        const QPointF moved = view.screenPoint(warsaw) - a;
        QVERIFY(std::abs(moved.x() - 40) <= 1 && std::abs(moved.y() + 30) <= 1);
    }

    void fitAllHoldsEveryMarkerAndTooltipsTellThem() {
        MapView view;
        view.setMarkers(
            {marker("A", warsaw), marker("B", {50.0614, 19.9366}), marker("C", {54.352, 18.6466})});
        showAt(view, {0, 0}, 3);
        view.fitAll();
        for (const MapMarker& m : view.markers())
            QVERIFY(QRectF(0, 0, view.width(), view.height()).contains(view.screenPoint(m.position)));
        // With room for the labels to the right of the markers.
        QVERIFY(view.holdsAllMarkers(QMarginsF(20, 20, 60, 20)));
        QVERIFY(view.zoom() >= 5);
        QHelpEvent help(QEvent::ToolTip, view.screenPoint(warsaw).toPoint(),
                        view.mapToGlobal(view.screenPoint(warsaw).toPoint()));
        QApplication::sendEvent(&view, &help);
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("tooltip of A"));
    }
};

KESTA_QTEST(MapViewTest)
} // namespace map_view_test
} // namespace
#include "map_view_test.moc"
