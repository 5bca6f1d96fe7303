#pragma once

// A real HTTP tile server on loopback for the map's tests and benchmark: GET /z/x/y.png answers a
// generated 256-pixel PNG (its colour from the tile's numbers) with cache headers; every request's
// path and User-Agent is recorded. One request per connection.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

class TileServer : public QObject {
  public:
    explicit TileServer(QObject* parent = nullptr) : QObject(parent) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QString urlTemplate() const { return QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(port()); }
    // Paths asked for, in order ("/12/2286/1316.png").
    const QStringList& requests() const { return m_requests; }
    const QStringList& userAgents() const { return m_userAgents; }
    void clear() {
        m_requests.clear();
        m_userAgents.clear();
    }

    static QByteArray tilePng(int z, int x, int y) {
        QImage image(256, 256, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((x * 37 + y * 91 + z * 13) % 360, 60, 235));
        QPainter p(&image);
        p.setPen(Qt::darkGray);
        p.drawRect(0, 0, 255, 255);
        p.end();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return png;
    }

  private:
    void read(QTcpSocket* socket) {
        QByteArray& pending = m_pending[socket];
        pending += socket->readAll();
        const int end = pending.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QString head = QString::fromLatin1(pending.left(end));
        m_pending.remove(socket);
        const QStringList lines = head.split(QStringLiteral("\r\n"));
        const QStringList request = lines.value(0).split(QLatin1Char(' '));
        const QString path = request.value(1);
        m_requests << path;
        for (const QString& line : lines)
            if (line.startsWith(QLatin1String("User-Agent:"), Qt::CaseInsensitive))
                m_userAgents << line.mid(11).trimmed();
        static const QRegularExpression tile(QStringLiteral("^/(\\d+)/(\\d+)/(\\d+)\\.png$"));
        const auto match = tile.match(path);
        QByteArray reply;
        if (request.value(0) == QLatin1String("GET") && match.hasMatch()) {
            const QByteArray png =
                tilePng(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
            const QByteArray date = QLocale::c()
                                        .toString(QDateTime::currentDateTimeUtc(),
                                                  QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
                                        .toLatin1();
            reply = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                    QByteArray::number(png.size()) +
                    "\r\nCache-Control: public, max-age=86400\r\nDate: " + date +
                    "\r\nLast-Modified: " + date + "\r\nConnection: close\r\n\r\n" + png;
        } else {
            reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        socket->write(reply);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_pending;
    QStringList m_requests;
    QStringList m_userAgents;
};
