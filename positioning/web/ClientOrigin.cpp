/*
 * Works out the client's address and scheme, starting from the socket's peer and looking at the
 * forwarded headers only when that peer is a trusted proxy.
 */
#include "ClientOrigin.h"

namespace {
namespace client_origin {
bool trusted(const QHostAddress& a, const QList<QHostAddress>& proxies) {
    for (const QHostAddress& p : proxies)
        if (a.isEqual(p, QHostAddress::TolerantConversion)) return true;
    return false;
}

// An IPv4 client seen through a dual-stack socket is named as IPv4.
QHostAddress plain(const QHostAddress& a) {
    bool v4 = false;
    const quint32 ip = a.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip) : a;
}
} // namespace client_origin
} // namespace

ClientOrigin OriginOf(const QHostAddress& peer, bool tls, const QByteArray& forwardedFor,
                      const QByteArray& forwardedProto, const QList<QHostAddress>& trustedProxies) {
    using namespace client_origin;
    ClientOrigin origin{plain(peer), tls};
    if (!trusted(peer, trustedProxies)) return origin;
    const QList<QByteArray> hops = forwardedFor.split(',');
    // Each proxy appends the address it saw, so the right end is the nearest hop. With "a, b, p"
    // and p trusted, p is taken, then b, and a is never read. An unreadable or empty entry stops
    // the walk at the last address found.
    for (auto hop = hops.crbegin(); hop != hops.crend(); ++hop) {
        QHostAddress a;
        if (!a.setAddress(QString::fromLatin1(hop->trimmed()))) break;
        origin.address = plain(a);
        if (!trusted(a, trustedProxies)) break;
    }
    const QList<QByteArray> protos = forwardedProto.split(',');
    origin.https = tls || protos.last().trimmed().toLower() == "https";
    return origin;
}
