#include "MapView.h"
#include "TileLoader.h"

#include "map_TileServer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include "QtTestRegistry.h"
#include <cmath>

Q_DECLARE_METATYPE(mercator::TileId)

namespace {
namespace hostile_tiles_test {

using namespace mercator;

const LatLon warsaw{52.2297, 21.0122};

QString pathOf(TileId t) {
    return QStringLiteral("/%1/%2/%3.png").arg(t.z).arg(t.x).arg(t.y);
}

// How many tiles a view shows.
int tilesShown(const MapView& view) {
    const QPointF world = toPixel(view.centre(), view.zoom()) - view.screenPoint(view.centre());
    const auto first = [](double v) { return int(std::floor(v / TileSize)); };
    const int columns = first(world.x() + view.width() - 1) - first(world.x()) + 1;
    const int rows = first(world.y() + view.height() - 1) - first(world.y()) + 1;
    return columns * rows;
}

// What a broken or hostile tile server can make the map hold, ask and wait for.
class HostileTileServerTest : public QObject {
    Q_OBJECT

    static TileLoader::Options options(const TileServer& server, const QString& cacheFolder = {}) {
        TileLoader::Options o;
        o.urlTemplate = server.urlTemplate();
        o.userAgent = QStringLiteral("HostileTileServerTest");
        o.cacheFolder = cacheFolder;
        return o;
    }

    // Repaints as a busy fleet makes them, for a while.
    static void repaintFor(MapView& view, int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            view.repaint();
            QTest::qWait(20);
        }
    }

  private slots:
    void onlyTilesOfTheWorldAreAsked_data() {
        QTest::addColumn<TileId>("asked");
        QTest::addColumn<QString>("path"); // empty: none
        QTest::newRow("inside") << TileId{2, 3, 1} << QStringLiteral("/2/3/1.png");
        QTest::newRow("east of the edge") << TileId{2, 4, 1} << QStringLiteral("/2/0/1.png");
        QTest::newRow("a world further east") << TileId{2, 9, 2} << QStringLiteral("/2/1/2.png");
        QTest::newRow("west of the edge") << TileId{2, -1, 0} << QStringLiteral("/2/3/0.png");
        QTest::newRow("zoom 0, east") << TileId{0, 1, 0} << QStringLiteral("/0/0/0.png");
        QTest::newRow("south of the edge") << TileId{2, 1, 4} << QString();
        QTest::newRow("north of the edge") << TileId{2, 1, -1} << QString();
        QTest::newRow("below zoom 0") << TileId{-1, 0, 0} << QString();
        QTest::newRow("past the deepest zoom") << TileId{MaxZoom + 1, 0, 0} << QString();
    }
    void onlyTilesOfTheWorldAreAsked() {
        QFETCH(TileId, asked);
        QFETCH(QString, path);
        TileServer server;
        TileLoader loader(options(server));
        QVERIFY(loader.tile(asked).isNull());
        if (path.isEmpty()) {
            QCOMPARE(loader.inFlight(), 0);
            QTest::qWait(100);
            QCOMPARE(server.requests(), QStringList());
            return;
        }
        QTRY_COMPARE(loader.networkReplies(), 1);
        QCOMPARE(server.requests(), QStringList{path});
        // The same columns of the world are one tile.
        QVERIFY(!loader.tile(asked).isNull());
        QVERIFY(!loader.cached(*TileLoader::inWorld(asked)).isNull());
    }

    // A map zoomed out wider than the world asks for its tiles once and nothing past its edges.
    void aWideViewAsksNothingPastTheWorld() {
        TileServer server;
        MapView view;
        view.resize(1400, 900);
        view.setTiles(options(server), QStringLiteral("test"));
        view.setView({0, 0}, 2);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_COMPARE(view.tiles()->networkReplies(), 16);
        repaintFor(view, 200);
        QSet<QString> distinct(server.requests().begin(), server.requests().end());
        QCOMPARE(server.requests().size(), 16);
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 4; ++y)
                QVERIFY(distinct.contains(pathOf({2, x, y})));
    }

    // A tile is at most 512 pixels a side; what is larger is refused from its header, whatever its
    // body's size (a 4000 x 4000 PNG of one colour is a few kilobytes), and never cached.
    void tilesLargerThanTheLimitAreRefused_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("taken");
        QTest::newRow("256") << QSize(256, 256) << true;
        QTest::newRow("512, drawn at 256") << QSize(512, 512) << true;
        QTest::newRow("513 wide") << QSize(513, 256) << false;
        QTest::newRow("513 high") << QSize(256, 513) << false;
        QTest::newRow("4000") << QSize(4000, 4000) << false;
    }
    void tilesLargerThanTheLimitAreRefused() {
        QFETCH(QSize, size);
        QFETCH(bool, taken);
        TileServer server;
        server.setTileSize(size);
        QTemporaryDir cache;
        const TileId t{12, 2286, 1316};
        {
            TileLoader loader(options(server, cache.path()));
            loader.tile(t);
            QTRY_COMPARE(loader.networkReplies() + loader.failures(), 1);
            QCOMPARE(loader.networkReplies(), taken ? 1 : 0);
            const QImage image = loader.cached(t);
            QCOMPARE(image.isNull(), !taken);
            if (taken) QCOMPARE(image.size(), QSize(256, 256));
            QCOMPARE(loader.memoryBytes(), taken ? qint64(256 * 256 * 4) : 0);
        }
        // A refused tile is not in the disk cache: the next run asks the server again.
        TileLoader next(options(server, cache.path()));
        next.tile(t);
        QTRY_COMPARE(next.networkReplies() + next.cacheReplies() + next.failures(), 1);
        QCOMPARE(next.cacheReplies(), taken ? 1 : 0);
        QCOMPARE(server.requests().size(), taken ? 1 : 2);
    }

    // Tiles in memory are bounded by their bytes, whatever the number of tiles.
    void decodedTilesStayWithinTheirBytes() {
        TileServer server;
        auto o = options(server);
        o.memoryBytes = 5 * 256 * 256 * 4 + 1000;
        TileLoader loader(o);
        QVector<TileId> tiles;
        for (int x = 0; x < 12; ++x)
            tiles.push_back({10, 560 + x, 330});
        for (const TileId& t : tiles) {
            loader.tile(t);
            QTRY_COMPARE(loader.inFlight(), 0);
        }
        QCOMPARE(loader.networkReplies(), 12);
        int held = 0;
        for (const TileId& t : tiles)
            held += !loader.cached(t).isNull();
        QCOMPARE(held, 5);
        QCOMPARE(loader.memoryBytes(), qint64(5 * 256 * 256 * 4));
        // The newest stay.
        QVERIFY(!loader.cached(tiles.back()).isNull());
        QVERIFY(loader.cached(tiles.front()).isNull());
    }

    // A server that answers a page instead of a tile (a quota, a login) and is mended later: the
    // page never stays in the disk cache, so the mended server's tile is shown.
    void aBodyThatIsNoImageNeverStaysInTheDiskCache() {
        TileServer server;
        server.setAnswer(TileServer::Answer::NotAnImage);
        QTemporaryDir cache;
        const TileId t{12, 2286, 1316};
        {
            TileLoader loader(options(server, cache.path()));
            loader.tile(t);
            QTRY_COMPARE(loader.failures(), 1);
        }
        server.setAnswer(TileServer::Answer::Tile);
        TileLoader mended(options(server, cache.path()));
        mended.tile(t);
        QTRY_COMPARE(mended.networkReplies() + mended.cacheReplies() + mended.failures(), 1);
        QCOMPARE(mended.networkReplies(), 1);
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(mended.cached(t).pixelColor(128, 128),
                 QImage::fromData(TileServer::tilePng(t.z, t.x, t.y)).pixelColor(128, 128));
    }

    // A byte every 200 ms never lets the transfer timeout fire: the whole request's deadline ends
    // it. A body longer than any tile is cut as it comes, long before that, not held whole.
    void aSlowOrEndlessBodyIsCut_data() {
        QTest::addColumn<int>("trickleMs");
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<qint64>("maxBodyBytes");
        QTest::addColumn<int>("cutAfterMs"); // at least
        QTest::newRow("a byte every 200 ms") << 200 << 1500 << qint64(2 << 20) << 1400;
        QTest::newRow("a body past the limit") << 1 << 30000 << qint64(20) << 0;
    }
    void aSlowOrEndlessBodyIsCut() {
        QFETCH(int, trickleMs);
        QFETCH(int, deadlineMs);
        QFETCH(qint64, maxBodyBytes);
        QFETCH(int, cutAfterMs);
        TileServer server;
        server.setAnswer(TileServer::Answer::Trickle);
        server.setTrickleMs(trickleMs);
        auto o = options(server);
        o.deadlineMs = deadlineMs;
        o.maxBodyBytes = maxBodyBytes;
        TileLoader loader(o);
        QElapsedTimer t;
        t.start();
        loader.tile({12, 2286, 1316});
        QTRY_COMPARE_WITH_TIMEOUT(loader.failures(), 1, 10000);
        QVERIFY2(t.elapsed() >= cutAfterMs, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(loader.inFlight(), 0);
        QTRY_COMPARE(server.openConnections(), 0);
    }

    void atMostSixRequestsAreOnTheirWay() {
        TileServer server;
        server.setAnswer(TileServer::Answer::Silent);
        TileLoader loader(options(server));
        for (int x = 0; x < 30; ++x)
            loader.tile({12, 2280 + x, 1316});
        QCOMPARE(loader.inFlight(), 6);
        QTRY_COMPARE(server.requests().size(), 6);
        QTest::qWait(200);
        QCOMPARE(server.mostOpen(), 6);
    }

    // A tile the server refuses while it serves the others is asked again after its back-off, not
    // at every repaint.
    void aFailedTileWaitsItsBackOff() {
        TileServer server;
        MapView view;
        view.resize(600, 400);
        auto o = options(server);
        o.retryAfterMs = 60000;
        view.setTiles(o, QStringLiteral("test"));
        view.setView(warsaw, 12);
        const QString refused = pathOf(tileOf(warsaw, 12));
        server.setAnswerFor(refused, TileServer::Answer::Unavailable);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY(view.tiles()->failures() == 1 && view.tiles()->inFlight() == 0);
        repaintFor(view, 600);
        QCOMPARE(server.requests().count(refused), 1);
        QVERIFY(!view.tiles()->failing());
    }

    // After an outage the first tile that comes ends the one-tile probing: the view fills at once,
    // also when nothing else repaints it.
    void probingEndsAtTheFirstTileAfterAnOutage() {
        TileServer server;
        server.setAnswer(TileServer::Answer::Unavailable);
        MapView view;
        view.resize(600, 400);
        auto o = options(server);
        o.probeEveryMs = 300;
        o.failuresToGiveUp = 3;
        view.setTiles(o, QStringLiteral("test"));
        view.setView(warsaw, 12);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY(view.tiles()->failing());
        QTRY_COMPARE(view.tiles()->inFlight(), 0);
        // Probes go out one at a time while the server stays away.
        const int before = int(server.requests().size());
        QTest::qWait(1000);
        const int probes = int(server.requests().size()) - before;
        QVERIFY2(probes >= 2 && probes <= 4, qPrintable(QString::number(probes)));
        QVERIFY(server.mostOpen() <= 6);

        server.setAnswer(TileServer::Answer::Tile);
        QTRY_COMPARE_WITH_TIMEOUT(view.tiles()->networkReplies(), tilesShown(view), 5000);
        QVERIFY(!view.tiles()->failing());
        view.repaint();
        QVERIFY(!view.tileNoteShown());
    }

    // The route window's map takes the fleet map's tiles: one memory bound and one disk cache.
    void twoMapsShareOneLoader() {
        TileServer server;
        MapView fleet, route;
        fleet.resize(400, 300);
        route.resize(400, 300);
        fleet.setTiles(options(server), QStringLiteral("© test"));
        route.shareTiles(fleet.tiles(), QStringLiteral("© test"));
        QCOMPARE(route.tiles(), fleet.tiles());
        fleet.setView(warsaw, 12);
        route.setView(warsaw, 12);
        fleet.show();
        route.show();
        QVERIFY(QTest::qWaitForWindowExposed(&route));
        QTRY_VERIFY(fleet.tiles()->networkReplies() > 0 && fleet.tiles()->inFlight() == 0);
        repaintFor(route, 200);
        const QSet<QString> distinct(server.requests().begin(), server.requests().end());
        QCOMPARE(server.requests().size(), distinct.size());
        const TileId middle = tileOf(warsaw, 12);
        const QPoint inside =
            (route.screenPoint(tileCorner(middle.x, middle.y, 12)) + QPointF(100, 40)).toPoint();
        QCOMPARE(route.grab().toImage().pixelColor(inside),
                 QImage::fromData(TileServer::tilePng(12, middle.x, middle.y)).pixelColor(100, 40));
    }
};

KESTA_QTEST(HostileTileServerTest)
} // namespace hostile_tiles_test
} // namespace
#include "hostile_tiles_test.moc"
