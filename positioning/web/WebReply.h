#pragma once

#include <QByteArray>

#include <string>
#include <utility>
#include <vector>

class QHttpServerResponder;
class QTcpSocket;

// One answer of the pages, written with the headers every answer carries: a content policy that
// runs no inline script and loads nothing from another origin, no framing, no guessing of types,
// no referrer, and no caching unless the answer says it may be kept (the map's tiles).
struct WebReply {
    int status = 200;
    QByteArray type;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    bool cacheable = false;

    static WebReply json(QByteArray body, int status = 200);
    // {"blad": text}
    static WebReply error(int status, const std::string& text);
    static WebReply html(QByteArray body, int status = 200);
    // 303 to a path of ours.
    static WebReply redirect(const QByteArray& location);
};

// The headers of every answer, for a stream too.
std::vector<std::pair<QByteArray, QByteArray>> CommonHeaders(bool cacheable);
// Writes the answer; a connection already gone gets nothing.
void SendReply(QHttpServerResponder& responder, QTcpSocket* socket, const WebReply& reply);

// The session cookie (HttpOnly, SameSite=Strict, Secure over HTTPS, no lifetime: the server ends
// it), or the header that clears it when value is empty.
QByteArray CookieHeader(const QByteArray& name, const std::string& value, bool secure);
// One cookie of a request's Cookie header; empty when absent.
std::string CookieValue(const QByteArray& cookieHeader, const QByteArray& name);
