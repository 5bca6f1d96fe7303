/*
 * Makes the server's answers, writes them out, and formats and reads cookies. The static makers
 * fill a WebReply; SendReply writes its status, the common headers, its own headers and its body,
 * then tells WebGate that the connection has been answered.
 */
#include "WebReply.h"

#include "WebGate.h"

#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

WebReply WebReply::json(QByteArray body, int status) {
    return {status, "application/json; charset=utf-8", std::move(body), {}, false};
}

WebReply WebReply::error(int status, const std::string& text) {
    // Building the text through QJsonObject escapes quotes and control characters in it.
    return json(QJsonDocument(QJsonObject{{QStringLiteral("blad"), QString::fromStdString(text)}})
                    .toJson(QJsonDocument::Compact),
                status);
}

WebReply WebReply::html(QByteArray body, int status) {
    return {status, "text/html; charset=utf-8", std::move(body), {}, false};
}

WebReply WebReply::redirect(const QByteArray& location) {
    // After a 303 the browser fetches the new address with GET, even when it had sent a POST.
    return {303, "text/plain; charset=utf-8", {}, {{"Location", location}}, false};
}

std::vector<std::pair<QByteArray, QByteArray>> CommonHeaders(bool cacheable) {
    return {{"Content-Security-Policy",
             "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
             "font-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'"},
            {"X-Frame-Options", "DENY"},
            {"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"},
            {"Cache-Control", cacheable ? "private, max-age=86400" : "no-store"}};
}

void SendReply(QHttpServerResponder& responder, QTcpSocket* socket, const WebReply& reply) {
    if (!socket || !socket->isOpen()) return;
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    for (const auto& [name, value] : CommonHeaders(reply.cacheable))
        responder.writeHeader(name, value);
    if (!reply.type.isEmpty()) responder.writeHeader("Content-Type", reply.type);
    for (const auto& [name, value] : reply.headers)
        responder.writeHeader(name, value);
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
    // Comes last because it ends the gate's handling state and zeroes its byte count, from which
    // the next request is measured.
    WebGate::answered(socket);
}

QByteArray CookieHeader(const QByteArray& name, const std::string& value, bool secure) {
    QByteArray h = name + "=" + QByteArray::fromStdString(value) + "; Path=/; HttpOnly; SameSite=Strict";
    // Max-Age=0 makes the browser drop the cookie. Name and Path must match those it was set with,
    // or the old one stays.
    if (value.empty()) h += "; Max-Age=0";
    if (secure) h += "; Secure";
    return h;
}

std::string CookieValue(const QByteArray& cookieHeader, const QByteArray& name) {
    for (const QByteArray& part : cookieHeader.split(';')) {
        const QByteArray item = part.trimmed();
        // The "=" belongs to the match, so looking for "ab" does not find "abc=1". Any further "="
        // stays in the value, and the first match wins.
        if (item.startsWith(name + "=")) return item.mid(name.size() + 1).toStdString();
    }
    return {};
}
