#include "TileLoader.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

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
    m_images.setMaxCost(std::max(1, m_opt.memoryTiles));
    // Without an address nothing is fetched, and no cache folder is made.
    if (!m_opt.cacheFolder.isEmpty() && !m_opt.urlTemplate.isEmpty()) {
        auto* cache = new QNetworkDiskCache(m_network);
        cache->setCacheDirectory(m_opt.cacheFolder);
        cache->setMaximumCacheSize(m_opt.cacheBytes);
        m_network->setCache(cache);
    }
}

TileLoader::~TileLoader() {
    // Replies still on their way must not call back into a half-destroyed loader.
    for (QNetworkReply* reply : m_network->findChildren<QNetworkReply*>())
        reply->disconnect(this);
}

QImage TileLoader::cached(mercator::TileId id) const {
    const QImage* image = m_images.object(id.key());
    return image ? *image : QImage();
}

QImage TileLoader::tile(mercator::TileId id) {
    if (const QImage* image = m_images.object(id.key())) return *image;
    if (m_opt.urlTemplate.isEmpty() || m_inFlight.contains(id.key())) return {};
    if (int(m_inFlight.size()) >= m_opt.maxInFlight) return {};
    const qint64 now = monotonicMs();
    const auto retry = m_retryAt.constFind(id.key());
    if (retry != m_retryAt.constEnd() && now < *retry) return {};
    if (failing()) {
        // One tile now and then tells when the server is back.
        if (now < m_nextProbe || !m_inFlight.isEmpty()) return {};
        m_nextProbe = now + m_opt.probeEveryMs;
    }
    request(id);
    return {};
}

void TileLoader::request(mercator::TileId id) {
    QNetworkRequest request{QUrl(mercator::tileUrl(m_opt.urlTemplate, id))};
    request.setHeader(QNetworkRequest::UserAgentHeader, m_opt.userAgent);
    request.setTransferTimeout(m_opt.timeoutMs);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);
    m_inFlight.insert(id.key());
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, id] { finished(reply, id); });
}

void TileLoader::finished(QNetworkReply* reply, mercator::TileId id) {
    reply->deleteLater();
    m_inFlight.remove(id.key());
    const bool fromCache = reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QImage image;
    if (reply->error() == QNetworkReply::NoError && (status == 200 || status == 0))
        image = QImage::fromData(reply->readAll());
    if (image.isNull()) {
        failed(id);
        return;
    }
    fromCache ? ++m_cacheReplies : ++m_networkReplies;
    m_retryAt.remove(id.key());
    const bool wasFailing = failing();
    m_failuresInRow = 0;
    m_images.insert(id.key(), new QImage(image.convertToFormat(QImage::Format_ARGB32_Premultiplied)));
    if (wasFailing) emit availabilityChanged();
    emit tileArrived();
}

void TileLoader::failed(mercator::TileId id) {
    ++m_failures;
    const qint64 now = monotonicMs();
    // Failed tiles of places long left behind are forgotten once there are many of them.
    if (m_retryAt.size() > 4096) m_retryAt.removeIf([now](auto entry) { return entry.value() <= now; });
    m_retryAt.insert(id.key(), now + m_opt.retryAfterMs);
    const bool wasFailing = failing();
    ++m_failuresInRow;
    if (!wasFailing && failing()) {
        m_nextProbe = now + m_opt.probeEveryMs;
        emit availabilityChanged();
    }
}
