#include "MapView.h"
#include "TileLoader.h"

#include "map_TileServer.h"

#include <QApplication>
#include <QMessageBox>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "QtTestRegistry.h"
#include <algorithm>
#include <cmath>

namespace {
namespace tile_loader_test {

using namespace mercator;

const LatLon warsaw{52.2297, 21.0122};

// The tiles a view of that size shows, as the server's paths.
QStringList tilesOfView(LatLon centre, int zoom, QSize size) {
    const QPointF c = toPixel(centre, zoom);
    const QPointF origin(std::floor(c.x() - size.width() / 2.0), std::floor(c.y() - size.height() / 2.0));
    QStringList paths;
    for (int y = int(std::floor(origin.y() / 256));
         y <= int(std::floor((origin.y() + size.height() - 1) / 256)); ++y)
        for (int x = int(std::floor(origin.x() / 256));
             x <= int(std::floor((origin.x() + size.width() - 1) / 256)); ++x)
            paths << QStringLiteral("/%1/%2/%3.png").arg(zoom).arg(x).arg(y);
    paths.sort();
    return paths;
}

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

class TileLoaderTest : public QObject {
    Q_OBJECT

    TileLoader::Options options(const QString& url, const QString& cacheFolder) {
        TileLoader::Options o;
        o.urlTemplate = url;
        o.userAgent = QStringLiteral("TileLoaderTest/1.0 (loopback)");
        o.cacheFolder = cacheFolder;
        o.cacheBytes = 20 << 20;
        return o;
    }

    static bool anyMessageBox() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) && w->isVisible()) return true;
        return false;
    }

  private slots:
    void aViewAsksForItsTilesOnceEachAndDrawsThem() {
        TileServer server;
        QTemporaryDir cache;
        MapView view;
        view.resize(600, 400);
        view.setTiles(options(server.urlTemplate(), cache.path()), QStringLiteral("© test tiles"));
        view.setView(warsaw, 12);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QStringList expected = tilesOfView(warsaw, 12, view.size());
        QTRY_COMPARE(view.tiles()->networkReplies(), int(expected.size()));
        // Repaints while and after they came ask for nothing more.
        for (int i = 0; i < 5; ++i) {
            view.repaint();
            QTest::qWait(20);
        }
        QCOMPARE(sorted(server.requests()), expected);
        QCOMPARE(server.userAgents().size(), expected.size());
        QCOMPARE(server.userAgents().front(), QStringLiteral("TileLoaderTest/1.0 (loopback)"));
        QVERIFY(!view.tileNoteShown());

        // The middle tile is drawn where it belongs.
        const TileId middle = tileOf(warsaw, 12);
        const QPointF corner = view.screenPoint(tileCorner(middle.x, middle.y, 12));
        const QImage shot = view.grab().toImage();
        const QImage tile = QImage::fromData(TileServer::tilePng(12, middle.x, middle.y));
        const QPoint inside = (corner + QPointF(100, 40)).toPoint();
        QVERIFY(QRect(QPoint(), shot.size()).contains(inside));
        QCOMPARE(shot.pixelColor(inside), tile.pixelColor(100, 40));
    }

    // A new network manager on the same cache folder takes what the server said may be kept, without
    // asking it again; tiles gone from memory come back from the disk the same way.
    void theDiskCacheServesTilesWithoutARequest() {
        TileServer server;
        QTemporaryDir cache;
        const QVector<TileId> tiles{{12, 2286, 1316}, {12, 2287, 1316}, {12, 2286, 1317},
                                    {12, 2287, 1317}, {13, 4573, 2633}, {11, 1143, 658}};
        {
            auto o = options(server.urlTemplate(), cache.path());
            o.memoryBytes = 2 * 256 * 256 * 4; // two tiles
            TileLoader loader(o);
            for (const TileId& t : tiles)
                QVERIFY(loader.tile(t).isNull());
            QTRY_COMPARE(loader.networkReplies(), int(tiles.size()));
            QCOMPARE(server.requests().size(), tiles.size());
            // Only two stay in memory; the others come from the disk.
            for (const TileId& t : tiles)
                loader.tile(t);
            QTRY_COMPARE(loader.cacheReplies(), int(tiles.size()) - 2);
            QCOMPARE(server.requests().size(), tiles.size());
        }
        server.clear();
        TileLoader second(options(server.urlTemplate(), cache.path()));
        for (const TileId& t : tiles)
            QVERIFY(second.tile(t).isNull());
        QTRY_COMPARE(second.cacheReplies(), int(tiles.size()));
        QCOMPARE(second.networkReplies(), 0);
        QCOMPARE(server.requests(), QStringList());
        for (const TileId& t : tiles) {
            const QImage image = second.tile(t);
            QCOMPARE(image.size(), QSize(256, 256));
            QCOMPARE(image.pixelColor(128, 128),
                     QImage::fromData(TileServer::tilePng(t.z, t.x, t.y)).pixelColor(128, 128));
        }
    }

    void withoutATileServerTheGraticuleShowsAndNoBoxOpens() {
        quint16 closed = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closed = probe.serverPort();
        }
        QTemporaryDir cache;
        MapView view;
        view.resize(600, 400);
        view.setTiles(
            options(QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(closed), cache.path()),
            QStringLiteral("© test tiles"));
        view.setView(warsaw, 12);
        // Far away: the view shows no marker, and no note of an empty map either.
        view.setMarkers({MapMarker{QStringLiteral("far"), {10, 10}, QString(), Qt::red, false, QString()}});
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY(view.tiles()->failing());
        QTRY_VERIFY(view.tileNoteShown());
        QVERIFY(!anyMessageBox());
        // Repaints while the server is away send nothing more until the next probe (requests sent
        // before it was found away may still be on their way).
        const int sent = view.tiles()->failures() + view.tiles()->inFlight();
        for (int i = 0; i < 10; ++i) {
            view.repaint();
            QTest::qWait(10);
        }
        QCOMPARE(view.tiles()->failures() + view.tiles()->inFlight(), sent);

        // Lines every 0.05° at this zoom, under the missing tiles.
        const QImage shot = view.grab().toImage();
        const double lon = std::ceil(view.centre().lon / 0.05) * 0.05;
        const int x = int(std::round(view.screenPoint({view.centre().lat, lon}).x()));
        const double lat = std::ceil(view.centre().lat / 0.05) * 0.05;
        const int y = int(std::round(view.screenPoint({lat, view.centre().lon}).y()));
        const QColor line(176, 184, 196), land(238, 240, 234);
        QCOMPARE(shot.pixelColor(x, 150), line);
        QCOMPARE(shot.pixelColor(300, y), line);
        QCOMPARE(shot.pixelColor(x + 7, y + 7), land);
        QCOMPARE(view.attribution(), QStringLiteral("© test tiles"));
    }

    void noAddressMeansNoRequestsAndNoAttribution() {
        TileServer server;
        MapView view;
        view.resize(300, 200);
        view.setTiles(options(QString(), QString()), QStringLiteral("© test tiles"));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.repaint();
        QCOMPARE(view.tiles()->inFlight(), 0);
        QVERIFY(view.attribution().isEmpty());
        QVERIFY(!view.tileNoteShown());
    }
};

KESTA_QTEST(TileLoaderTest)
} // namespace tile_loader_test
} // namespace
#include "tile_loader_test.moc"
