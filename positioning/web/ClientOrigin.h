#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>

// Where a request comes from, for the login lockout and the logs, and whether it came over HTTPS,
// for the cookie's Secure flag. Only a reverse proxy named in ZaufanyProxy is believed: from it,
// X-Forwarded-For is read from its right end past the proxies we trust, and X-Forwarded-Proto says
// whether the browser spoke HTTPS to it. Anyone else's headers are ignored, so nobody picks an
// address of their choice to get past a lock.
struct ClientOrigin {
    QHostAddress address;
    bool https = false;
};

ClientOrigin OriginOf(const QHostAddress& peer, bool tls, const QByteArray& forwardedFor,
                      const QByteArray& forwardedProto, const QList<QHostAddress>& trustedProxies);
