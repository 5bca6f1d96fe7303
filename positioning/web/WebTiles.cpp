/*
 * Fetches map tiles for many askers while sending few requests. fetch() answers at once from what
 * it knows, joins a request already made for the same tile, or starts or queues a new one;
 * finished() judges the reply, hands it to the askers through answer() and starts queued tiles in
 * the freed places. The tile's key ties m_waiting and m_retryAt together, and m_waiting holds a
 * key from the first asking until the answer.
 */
#include "WebTiles.h"

#include <QAbstractNetworkCache>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <chrono>

using mercator::TileId;

namespace {
namespace web_tiles {
// Steady time, so setting the system clock neither shortens nor stretches a failed tile's wait.
qint64 monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace web_tiles
} // namespace

using namespace web_tiles;

WebTiles::WebTiles(Options options, QObject* parent)
    : QObject(parent), m_opt(std::move(options)), m_network(new QNetworkAccessManager(this)) {
    if (!m_opt.cacheFolder.isEmpty() && enabled()) {
        auto* cache = new QNetworkDiskCache(m_network);
        cache->setCacheDirectory(m_opt.cacheFolder);
        cache->setMaximumCacheSize(m_opt.cacheBytes);
        m_network->setCache(cache);
    }
}

// The replies hang under m_network, which ~QObject deletes after this class's own members are
// gone; a reply ending then must no longer reach finished().
WebTiles::~WebTiles() {
    for (QNetworkReply* reply : m_network->findChildren<QNetworkReply*>())
        reply->disconnect(this);
}

QByteArray WebTiles::imageType(const QByteArray& body) {
    if (body.startsWith("\x89PNG\r\n\x1a\n")) return "image/png";
    if (body.startsWith("\xFF\xD8\xFF")) return "image/jpeg";
    // Bytes 4 to 7 of a RIFF file hold its length, so the format's name is looked for at 8.
    if (body.size() >= 12 && body.startsWith("RIFF") && body.mid(8, 4) == "WEBP") return "image/webp";
    return {};
}

void WebTiles::fetch(TileId asked, Done done) {
    const auto id = mercator::inWorld(asked);
    if (!enabled() || !id) {
        done({404, {}, {}});
        return;
    }
    const quint64 key = id->key();
    const auto retry = m_retryAt.constFind(key);
    if (retry != m_retryAt.constEnd()) {
        if (monotonicMs() < *retry) {
            done({502, {}, {}});
            return;
        }
        m_retryAt.erase(retry);
    }
    // Joining comes before the limit below: it costs no new request, so it works even when the
    // table is full.
    auto waiting = m_waiting.find(key);
    if (waiting != m_waiting.end()) {
        waiting->push_back(std::move(done));
        return;
    }
    // Tiles in flight count too: with the defaults, 256 means 6 being fetched and 250 queued.
    if (m_waiting.size() >= m_opt.maxWaiting) {
        done({503, {}, {}});
        return;
    }
    m_waiting[key].push_back(std::move(done));
    if (m_inFlight < m_opt.maxInFlight)
        start(*id);
    else
        m_queue.push_back(*id);
}

void WebTiles::start(TileId id) {
    QNetworkRequest request{QUrl(mercator::tileUrl(m_opt.urlTemplate, id))};
    request.setHeader(QNetworkRequest::UserAgentHeader, m_opt.userAgent);
    request.setTransferTimeout(m_opt.timeoutMs);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    ++m_inFlight;
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, id] { finished(reply, id); });
    // The transfer timeout counts only silence: a byte every few seconds would hold the request.
    QTimer::singleShot(m_opt.deadlineMs, reply, &QNetworkReply::abort);
    // total is -1 when the server gives no length, so the bytes received are checked as well.
    connect(reply, &QNetworkReply::downloadProgress, reply, [this, reply](qint64 received, qint64 total) {
        if (received > m_opt.maxBodyBytes || total > m_opt.maxBodyBytes) reply->abort();
    });
}

void WebTiles::finished(QNetworkReply* reply, TileId id) {
    reply->deleteLater();
    --m_inFlight;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    Answer a;
    if (reply->error() == QNetworkReply::NoError && (status == 200 || status == 0)) {
        // One byte past the limit is enough to tell an oversized body without reading all of it.
        a.body = reply->read(m_opt.maxBodyBytes + 1);
        a.type = a.body.size() <= m_opt.maxBodyBytes ? imageType(a.body) : QByteArray();
    }
    if (a.type.isEmpty()) {
        // What is no tile must not be served from the disk later, once the server is mended.
        if (QAbstractNetworkCache* cache = m_network->cache()) cache->remove(reply->request().url());
        if (m_retryAt.size() > 4096) {
            const qint64 now = monotonicMs();
            m_retryAt.removeIf([now](auto entry) { return entry.value() <= now; });
        }
        m_retryAt.insert(id.key(), monotonicMs() + m_opt.retryAfterMs);
        a = {502, {}, {}};
    }
    answer(id.key(), a);
    while (m_inFlight < m_opt.maxInFlight && !m_queue.empty()) {
        const TileId next = m_queue.front();
        m_queue.erase(m_queue.begin());
        start(next);
    }
}

void WebTiles::answer(quint64 key, const Answer& a) {
    // Taken out before the calls, so a callback may fetch the same tile again without touching the
    // list being walked.
    const std::vector<Done> done = m_waiting.take(key);
    for (const Done& d : done)
        d(a);
}
