#pragma once

#include "WebMercator.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// Map tiles from an XYZ tile server, fetched with Qt Network through a disk cache with a size limit
// and kept decoded in memory. A tile is asked for once while it is on its way; a tile that failed is
// not asked for again for a while, and while the server keeps failing only an occasional tile goes
// out, so an office without the network sends no stream of requests.
class TileLoader final : public QObject {
    Q_OBJECT
  public:
    struct Options {
        QString urlTemplate;
        QString userAgent;
        QString cacheFolder; // empty: no disk cache
        qint64 cacheBytes = 100LL << 20;
        int memoryTiles = 256;
        int maxInFlight = 16;
        int timeoutMs = 20000;
        int retryAfterMs = 60000; // a failed tile
        int probeEveryMs = 30000; // one tile while the server is failing
        int failuresToGiveUp = 6; // in a row, with no tile between them
    };

    explicit TileLoader(Options options, QObject* parent = nullptr);
    const Options& options() const { return m_opt; }
    ~TileLoader() override;

    // The tile's image when it is at hand; otherwise null, and it is asked for.
    QImage tile(mercator::TileId id);
    // The tile's image only when it is in memory; never asks.
    QImage cached(mercator::TileId id) const;

    // Several tiles failed in a row and none came since.
    bool failing() const { return m_failuresInRow >= m_opt.failuresToGiveUp; }
    // Replies that came over the network, and those the disk cache gave.
    int networkReplies() const { return m_networkReplies; }
    int cacheReplies() const { return m_cacheReplies; }
    int failures() const { return m_failures; }
    int inFlight() const { return int(m_inFlight.size()); }
    QNetworkAccessManager* network() const { return m_network; }

  signals:
    void tileArrived();
    // failing() changed.
    void availabilityChanged();

  private:
    void request(mercator::TileId id);
    void finished(QNetworkReply* reply, mercator::TileId id);
    void failed(mercator::TileId id);

    Options m_opt;
    QNetworkAccessManager* m_network = nullptr;
    QCache<quint64, QImage> m_images;
    QSet<quint64> m_inFlight;
    QHash<quint64, qint64> m_retryAt; // monotonic ms
    qint64 m_nextProbe = 0;
    int m_failuresInRow = 0;
    int m_networkReplies = 0;
    int m_cacheReplies = 0;
    int m_failures = 0;
};
