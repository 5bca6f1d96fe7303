#pragma once

#include "WebMercator.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

// Map tiles for the pages, through the server, so a page needs no other origin and a page over
// HTTPS never loads plain HTTP. Fetched from the same XYZ address as the window's map (Kafelki of
// [Mapa]) with Qt Network through a disk cache of their own beside it (the window's cache belongs to
// its own loader), under the same size limit. Only bytes pass: nothing is decoded, a body that is
// no PNG, JPEG or WebP image is refused. Bounded as the window's loader is: a body's size, a
// request's time, requests at once, tiles waiting; a tile that failed is not asked for again for a
// minute. Used on one thread.
class WebTiles final : public QObject {
  public:
    struct Options {
        QString urlTemplate; // empty: no tiles
        QString userAgent;
        QString cacheFolder; // empty: no disk cache
        qint64 cacheBytes = 100LL << 20;
        qint64 maxBodyBytes = 2LL << 20;
        int maxInFlight = 6;
        int maxWaiting = 256; // tiles asked for and not yet fetched
        int timeoutMs = 20000;
        int deadlineMs = 30000;
        int retryAfterMs = 60000;
    };
    struct Answer {
        int status = 200; // 200, 404 no such tile, 502 the tile server failed, 503 too many waiting
        QByteArray type;  // image/png, image/jpeg or image/webp
        QByteArray body;
    };
    using Done = std::function<void(const Answer&)>;

    explicit WebTiles(Options options, QObject* parent = nullptr);
    ~WebTiles() override;

    bool enabled() const { return !m_opt.urlTemplate.isEmpty(); }
    // done runs once, now or when the tile has come.
    void fetch(mercator::TileId id, Done done);
    // The image type of a body by its first bytes; empty for anything else.
    static QByteArray imageType(const QByteArray& body);

  private:
    void start(mercator::TileId id);
    void finished(QNetworkReply* reply, mercator::TileId id);
    void answer(quint64 key, const Answer& a);

    Options m_opt;
    QNetworkAccessManager* m_network = nullptr;
    QHash<quint64, std::vector<Done>> m_waiting;
    std::vector<mercator::TileId> m_queue; // waiting for a free request
    QHash<quint64, qint64> m_retryAt;     // monotonic ms
    int m_inFlight = 0;
};
