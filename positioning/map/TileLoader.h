#pragma once

#include "WebMercator.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// Map tiles from an XYZ tile server, fetched with Qt Network through a disk cache with a size limit
// and kept decoded in memory. A tile is asked for once while it is on its way; a tile that failed is
// not asked for again for a while, and while the server keeps failing only an occasional tile goes
// out, so an office without the network sends no stream of requests. What a broken or hostile server
// can make it hold is bounded: the decoded tiles' bytes, a tile's size, a body's length, a request's
// time and the requests at once.
class TileLoader final : public QObject {
    Q_OBJECT
  public:
    struct Options {
        QString urlTemplate;
        QString userAgent;
        QString cacheFolder; // empty: no disk cache
        qint64 cacheBytes = 100LL << 20;
        qint64 memoryBytes = 64LL << 20; // decoded tiles, all together
        int maxTileSide = 512;           // pixels; a larger tile is refused before it is decoded
        qint64 maxBodyBytes = 2LL << 20;
        int maxInFlight = 6;
        int timeoutMs = 20000;    // without a byte
        int deadlineMs = 30000;   // the whole request
        int retryAfterMs = 60000; // a failed tile
        int probeEveryMs = 30000; // one tile while the server is failing
        int failuresToGiveUp = 6; // in a row, with no tile between them
    };

    explicit TileLoader(Options options, QObject* parent = nullptr);
    const Options& options() const { return m_opt; }
    ~TileLoader() override;

    // The tile's image when it is at hand; otherwise null, and it is asked for. Columns past the
    // world's edges are those the world repeats; rows past its top or bottom do not exist.
    QImage tile(mercator::TileId id);
    // The tile's image only when it is in memory; never asks.
    QImage cached(mercator::TileId id) const;
    // The tile as the server names it, or none outside the world.
    static std::optional<mercator::TileId> inWorld(mercator::TileId id);

    // Several tiles failed in a row and none came since.
    bool failing() const { return m_failuresInRow >= m_opt.failuresToGiveUp; }
    // Replies that came over the network, and those the disk cache gave.
    int networkReplies() const { return m_networkReplies; }
    int cacheReplies() const { return m_cacheReplies; }
    int failures() const { return m_failures; }
    int inFlight() const { return int(m_inFlight.size()); }
    // Bytes of the decoded tiles held in memory.
    qint64 memoryBytes() const { return m_images.totalCost(); }
    QNetworkAccessManager* network() const { return m_network; }

  signals:
    void tileArrived();
    // failing() changed.
    void availabilityChanged();

  private:
    void request(mercator::TileId id);
    void finished(QNetworkReply* reply, mercator::TileId id);
    QImage decoded(QNetworkReply* reply) const;
    void failed(mercator::TileId id, bool fromServer);
    void probe();

    Options m_opt;
    QNetworkAccessManager* m_network = nullptr;
    QCache<quint64, QImage> m_images;
    QSet<quint64> m_inFlight;
    QHash<quint64, qint64> m_retryAt; // monotonic ms
    // While failing: the tile the view asked for first since the last probe, which the next one asks.
    std::optional<mercator::TileId> m_probeTile;
    bool m_probeRenew = false;
    QTimer m_probeTimer;
    int m_failuresInRow = 0;
    int m_networkReplies = 0;
    int m_cacheReplies = 0;
    int m_failures = 0;
};
