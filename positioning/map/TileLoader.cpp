#include "TileLoader.h"

#include <QAbstractNetworkCache>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

using mercator::TileId;

namespace {
qint64 monotonicMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}
} // namespace

TileLoader::TileLoader(Options options, QObject* parent)
    : QObject(parent), m_opt(std::move(options)), m_network(new QNetworkAccessManager(this)) {
    m_images.setMaxCost(std::max<qint64>(1, m_opt.memoryBytes));
    // Without an address nothing is fetched, and no cache folder is made.
    if (!m_opt.cacheFolder.isEmpty() && !m_opt.urlTemplate.isEmpty()) {
        auto* cache = new QNetworkDiskCache(m_network);
        cache->setCacheDirectory(m_opt.cacheFolder);
        cache->setMaximumCacheSize(m_opt.cacheBytes);
        m_network->setCache(cache);
    }
    m_probeTimer.setSingleShot(true);
    m_probeTimer.setInterval(m_opt.probeEveryMs);
    connect(&m_probeTimer, &QTimer::timeout, this, &TileLoader::probe);
}

TileLoader::~TileLoader() {
    // Replies still on their way must not call back into a half-destroyed loader.
    for (QNetworkReply* reply : m_network->findChildren<QNetworkReply*>())
        reply->disconnect(this);
}

std::optional<TileId> TileLoader::inWorld(TileId id) {
    return mercator::inWorld(id);
}

QImage TileLoader::cached(TileId asked) const {
    const auto id = inWorld(asked);
    const QImage* image = id ? m_images.object(id->key()) : nullptr;
    return image ? *image : QImage();
}

QImage TileLoader::tile(TileId asked) {
    const auto id = inWorld(asked);
    if (!id) return {};
    if (const QImage* image = m_images.object(id->key())) return *image;
    if (m_opt.urlTemplate.isEmpty() || m_inFlight.contains(id->key())) return {};
    if (failing()) {
        // The probe asks for what the view wants now, not for a place it has left.
        if (!m_probeTile || m_probeRenew) {
            m_probeTile = *id;
            m_probeRenew = false;
        }
        return {};
    }
    if (int(m_inFlight.size()) >= m_opt.maxInFlight) return {};
    const auto retry = m_retryAt.constFind(id->key());
    if (retry != m_retryAt.constEnd() && monotonicMs() < *retry) return {};
    request(*id);
    return {};
}

// One tile now and then tells when the server is back, also while the view is not repainted.
void TileLoader::probe() {
    if (!failing()) return;
    if (!m_inFlight.isEmpty() || !m_probeTile) {
        m_probeTimer.start();
        return;
    }
    // Kept for the next probe unless the view asks for another tile meanwhile.
    m_probeRenew = true;
    request(*m_probeTile);
}

void TileLoader::request(TileId id) {
    QNetworkRequest request{QUrl(mercator::tileUrl(m_opt.urlTemplate, id))};
    request.setHeader(QNetworkRequest::UserAgentHeader, m_opt.userAgent);
    request.setTransferTimeout(m_opt.timeoutMs);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);
    // A probe asks the server itself: a tile the disk still holds says nothing of it.
    if (failing())
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    m_inFlight.insert(id.key());
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, id] { finished(reply, id); });
    // The transfer timeout counts only silence: a byte every few seconds would hold the request.
    QTimer::singleShot(m_opt.deadlineMs, reply, &QNetworkReply::abort);
    connect(reply, &QNetworkReply::downloadProgress, reply, [this, reply](qint64 received, qint64 total) {
        if (received > m_opt.maxBodyBytes || total > m_opt.maxBodyBytes) reply->abort();
    });
}

QImage TileLoader::decoded(QNetworkReply* reply) const {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || (status != 200 && status != 0)) return {};
    QByteArray body = reply->read(m_opt.maxBodyBytes + 1);
    if (body.size() > m_opt.maxBodyBytes) return {};
    QBuffer buffer(&body);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size from the header, before a pixel is decoded: a small body can hold a huge image.
    const QSize size = reader.size();
    const int side = m_opt.maxTileSide;
    if (!size.isValid() || size.width() > side || size.height() > side) return {};
    reader.setAllocationLimit(int((qint64(side) * side * 8 >> 20) + 1));
    const QImage image = reader.read();
    if (image.isNull() || image.width() > side || image.height() > side) return {};
    // Every tile is held at the size it is drawn.
    const QSize drawn(mercator::TileSize, mercator::TileSize);
    const QImage fitted =
        image.size() == drawn ? image : image.scaled(drawn, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return fitted.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void TileLoader::finished(QNetworkReply* reply, TileId id) {
    reply->deleteLater();
    m_inFlight.remove(id.key());
    const bool fromCache = reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    const QImage image = decoded(reply);
    if (image.isNull()) {
        // What is no tile must not be served from the disk later, once the server is mended.
        if (QAbstractNetworkCache* cache = m_network->cache()) cache->remove(reply->request().url());
        failed(id, !fromCache);
        return;
    }
    fromCache ? ++m_cacheReplies : ++m_networkReplies;
    m_retryAt.remove(id.key());
    m_images.insert(id.key(), new QImage(image), image.sizeInBytes());
    if (!fromCache && failing()) {
        // The server is back: what failed meanwhile failed with it and is asked for again at once.
        m_failuresInRow = 0;
        m_probeTimer.stop();
        m_probeTile.reset();
        m_retryAt.clear();
        emit availabilityChanged();
    } else if (!fromCache) {
        m_failuresInRow = 0;
    }
    emit tileArrived();
}

void TileLoader::failed(TileId id, bool fromServer) {
    ++m_failures;
    const qint64 now = monotonicMs();
    // Failed tiles of places long left behind are forgotten once there are many of them.
    if (m_retryAt.size() > 4096) m_retryAt.removeIf([now](auto entry) { return entry.value() <= now; });
    m_retryAt.insert(id.key(), now + m_opt.retryAfterMs);
    if (!fromServer) return;
    const bool wasFailing = failing();
    ++m_failuresInRow;
    if (!failing()) return;
    if (!m_probeTile) m_probeTile = id;
    m_probeTimer.start();
    if (wasFailing) return;
    m_probeRenew = true;
    emit availabilityChanged();
}
