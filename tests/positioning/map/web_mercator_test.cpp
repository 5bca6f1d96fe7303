#include "WebMercator.h"

#include <QTest>

#include "QtTestRegistry.h"
#include <cmath>

namespace {
namespace web_mercator_test {

using namespace mercator;

// Published values: the OpenStreetMap wiki's zoom table (a zoom-0 tile spans 360° x 170.1022°, zoom 1
// 180° x 85.0511°, zoom 12 0.0879° wide), a point at zoom 15 from a question on tile numbering
// (37.4219999, -122.0862462 in tile 5271/12706), Tokyo Station's world pixel at zoom 16
// (14902236, 6606514, tile 58211/25806) and the metres per pixel of zooms 8 and 17 (611.49, 1.19).
class WebMercatorTest : public QObject {
    Q_OBJECT

  private slots:
    void pointsToTilesAndPixels_data() {
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        QTest::addColumn<int>("zoom");
        QTest::addColumn<int>("tileX");
        QTest::addColumn<int>("tileY");
        QTest::addColumn<double>("pixelX"); // floor of the world pixel; -1: not published
        QTest::addColumn<double>("pixelY");
        QTest::newRow("zoom 0, the north-west edge") << MaxLatitude << -180.0 << 0 << 0 << 0 << 0.0 << 0.0;
        QTest::newRow("zoom 0, the middle") << 0.0 << 0.0 << 0 << 0 << 0 << 128.0 << 128.0;
        QTest::newRow("zoom 1, north-east quarter") << 45.0 << 90.0 << 1 << 1 << 0 << -1.0 << -1.0;
        QTest::newRow("zoom 15, Googleplex")
            << 37.4219999 << -122.0862462 << 15 << 5271 << 12706 << -1.0 << -1.0;
        QTest::newRow("zoom 16, Tokyo Station")
            << 35.680959106959 << 139.76730676352 << 16 << 58211 << 25806 << 14902236.0 << 6606514.0;
        // Past the projection's edges a point is taken at the edge; the last tile holds 180°.
        QTest::newRow("zoom 3, beyond the north edge") << 89.9 << 10.0 << 3 << 4 << 0 << -1.0 << 0.0;
        QTest::newRow("zoom 3, beyond the south edge") << -89.9 << 10.0 << 3 << 4 << 7 << -1.0 << 2048.0;
        QTest::newRow("zoom 5, 180 degrees east") << 0.0 << 180.0 << 5 << 31 << 16 << 8192.0 << 4096.0;
        QTest::newRow("zoom 5, 180 degrees west") << 0.0 << -180.0 << 5 << 0 << 16 << 0.0 << 4096.0;
    }

    void pointsToTilesAndPixels() {
        QFETCH(double, lat);
        QFETCH(double, lon);
        QFETCH(int, zoom);
        QFETCH(int, tileX);
        QFETCH(int, tileY);
        QFETCH(double, pixelX);
        QFETCH(double, pixelY);
        const TileId tile = tileOf({lat, lon}, zoom);
        QCOMPARE(tile.z, zoom);
        QCOMPARE(tile.x, tileX);
        QCOMPARE(tile.y, tileY);
        const QPointF pixel = toPixel({lat, lon}, zoom);
        if (pixelX >= 0) QCOMPARE(std::floor(pixel.x() + 1e-9), pixelX);
        if (pixelY >= 0) QCOMPARE(std::floor(pixel.y() + 1e-9), pixelY);
    }

    void tileCornersSpanThePublishedDegrees() {
        // Zoom 0: one tile from 85.0511°N 180°W to 85.0511°S 180°E.
        QVERIFY(std::abs(tileCorner(0, 0, 0).lat - 85.0511) < 1e-4);
        QCOMPARE(tileCorner(0, 0, 0).lon, -180.0);
        QVERIFY(std::abs(tileCorner(1, 1, 0).lat + 85.0511) < 1e-4);
        QCOMPARE(tileCorner(1, 1, 0).lon, 180.0);
        QVERIFY(std::abs(tileCorner(0, 0, 0).lat - tileCorner(1, 1, 0).lat - 170.1022) < 1e-4);
        // Zoom 1: 180° x 85.0511°, the lower row starting at the equator.
        QCOMPARE(tileCorner(1, 0, 1).lon - tileCorner(0, 0, 1).lon, 180.0);
        QVERIFY(std::abs(tileCorner(1, 1, 1).lat) < 1e-9);
        QVERIFY(std::abs(tileCorner(0, 0, 1).lat - tileCorner(0, 1, 1).lat - 85.0511) < 1e-4);
        // Zoom 12: 0.0879° wide, wherever the tile is.
        for (int x : {0, 2286, 4095})
            QVERIFY(std::abs(tileCorner(x + 1, 0, 12).lon - tileCorner(x, 0, 12).lon - 0.0879) < 1e-4);
    }

    void pixelsAndPointsConvertBothWays() {
        for (int zoom : {0, 4, 12, 19})
            for (const LatLon p :
                 {LatLon{52.2297, 21.0122}, LatLon{-33.8688, 151.2093}, LatLon{84.9, -179.9}}) {
                const LatLon back = toLatLon(toPixel(p, zoom), zoom);
                QVERIFY2(std::abs(back.lat - p.lat) < 1e-9 && std::abs(back.lon - p.lon) < 1e-9,
                         qPrintable(QStringLiteral("zoom %1").arg(zoom)));
            }
    }

    void metresPerPixelAtTheEquator() {
        QVERIFY(std::abs(metresPerPixel(0, 8) - 611.49) < 0.01);
        QVERIFY(std::abs(metresPerPixel(0, 17) - 1.19) < 0.005);
        // Half as many at 60° of latitude.
        QVERIFY(std::abs(metresPerPixel(60, 8) - 611.496 / 2) < 0.01);
    }

    void urlTemplatesTakeTheTileNumbers() {
        QCOMPARE(tileUrl(QStringLiteral("https://tile.example/{z}/{x}/{y}.png"), {12, 2286, 1316}),
                 QStringLiteral("https://tile.example/12/2286/1316.png"));
        QCOMPARE(tileUrl(QStringLiteral("http://{s}.t.example/{z}/{y}/{x}"), {3, 1, 1}),
                 QStringLiteral("http://c.t.example/3/1/1"));
        QCOMPARE(tileUrl(QStringLiteral("http://{s}.t.example/{z}/{x}/{y}"), {3, 2, 1}),
                 QStringLiteral("http://a.t.example/3/2/1"));
        // Whatever numbers it is given, {s} stays one of the three.
        QCOMPARE(tileUrl(QStringLiteral("{s}"), {2, -1, 0}), QStringLiteral("c"));
        QCOMPARE(tileUrl(QStringLiteral("{s}"), {19, 2147483647, 2147483646}), QStringLiteral("b"));
    }
};

KESTA_QTEST(WebMercatorTest)
} // namespace web_mercator_test
} // namespace
#include "web_mercator_test.moc"
