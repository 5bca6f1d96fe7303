#pragma once

// A real HTTP tile server on loopback for the map's tests and benchmark: GET /z/x/y.png answers a
// generated PNG (256 pixels, its colour from the tile's numbers) with cache headers; every request's
// path and User-Agent is recorded. One request per connection. It can be made to answer as a broken
// or hostile server does: a body that is no image, "503", a body sent a byte at a time, nothing at
// all, or tiles of another size.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QSize>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

class TileServer : public QObject {
  public:
    enum class Answer {
        Tile,
        NotAnImage,  // "200" and cache headers over an HTML page
        Unavailable, // "503"
        Trickle,     // headers, then one byte of the body every trickleMs
        Silent,      // reads the request and never answers
    };

    explicit TileServer(QObject* parent = nullptr) : QObject(parent) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                m_mostOpen = std::max(m_mostOpen, ++m_open);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    --m_open;
                    m_pending.remove(socket);
                    m_answered.remove(socket);
                    socket->deleteLater();
                });
            }
        });
    }

    ~TileServer() override {
        // The sockets go with the listener, after the sets their signals would touch.
        for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>())
            socket->disconnect(this);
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

    void setAnswer(Answer answer) { m_answer = answer; }
    // One path answered otherwise than the rest.
    void setAnswerFor(const QString& path, Answer answer) { m_answerFor.insert(path, answer); }
    // The side of the tiles it makes; other sizes than 256 are one colour.
    void setTileSize(QSize size) { m_tileSize = size; }
    // Makes the tile of the set size now, so that its encoding is not measured with what follows.
    void prepareTiles() { png(0, 0, 0); }
    void setTrickleMs(int ms) { m_trickleMs = ms; }
    // Connections open now, and the most open at once.
    int openConnections() const { return m_open; }
    int mostOpen() const { return m_mostOpen; }

    static QByteArray tilePng(int z, int x, int y, QSize size = QSize(256, 256)) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((x * 37 + y * 91 + z * 13) % 360, 60, 235));
        QPainter p(&image);
        p.setPen(Qt::darkGray);
        p.drawRect(0, 0, size.width() - 1, size.height() - 1);
        p.end();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return png;
    }

  private:
    static QByteArray cacheHeaders() {
        const QByteArray date =
            QLocale::c()
                .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
                .toLatin1();
        return "Cache-Control: public, max-age=86400\r\nDate: " + date + "\r\nLast-Modified: " + date +
               "\r\n";
    }

    QByteArray png(int z, int x, int y) {
        if (m_tileSize == QSize(256, 256)) return tilePng(z, x, y);
        // A large tile costs its encoding once.
        QByteArray& made = m_madeOnce[quint64(m_tileSize.width()) << 32 | quint64(m_tileSize.height())];
        if (made.isEmpty()) made = tilePng(0, 0, 0, m_tileSize);
        return made;
    }

    void read(QTcpSocket* socket) {
        if (m_answered.contains(socket)) return; // answered, or trickling
        QByteArray& pending = m_pending[socket];
        pending += socket->readAll();
        const int end = pending.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QString head = QString::fromLatin1(pending.left(end));
        m_pending.remove(socket);
        m_answered.insert(socket);
        const QStringList lines = head.split(QStringLiteral("\r\n"));
        const QStringList request = lines.value(0).split(QLatin1Char(' '));
        const QString path = request.value(1);
        m_requests << path;
        for (const QString& line : lines)
            if (line.startsWith(QLatin1String("User-Agent:"), Qt::CaseInsensitive))
                m_userAgents << line.mid(11).trimmed();
        static const QRegularExpression tile(QStringLiteral("^/(\\d+)/(\\d+)/(\\d+)\\.png$"));
        const auto match = tile.match(path);
        if (request.value(0) != QLatin1String("GET") || !match.hasMatch()) {
            answer(socket, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        switch (m_answerFor.value(path, m_answer)) {
        case Answer::Tile: {
            const QByteArray body =
                png(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
            answer(socket, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\n" + cacheHeaders() +
                               "Connection: close\r\n\r\n" + body);
            return;
        }
        case Answer::NotAnImage: {
            const QByteArray body = "<html><body>Przekroczono limit zapytan</body></html>";
            answer(socket, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\n" + cacheHeaders() +
                               "Connection: close\r\n\r\n" + body);
            return;
        }
        case Answer::Unavailable:
            answer(socket,
                   "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        case Answer::Trickle: {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 100000\r\n" +
                          cacheHeaders() + "Connection: close\r\n\r\n");
            auto* timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x", 1); });
            timer->start(m_trickleMs);
            return;
        }
        case Answer::Silent:
            return;
        }
    }

    void answer(QTcpSocket* socket, const QByteArray& reply) {
        socket->write(reply);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_pending;
    QSet<QTcpSocket*> m_answered;
    QHash<quint64, QByteArray> m_madeOnce;
    QStringList m_requests;
    QStringList m_userAgents;
    Answer m_answer = Answer::Tile;
    QHash<QString, Answer> m_answerFor;
    QSize m_tileSize{256, 256};
    int m_trickleMs = 1000;
    int m_open = 0;
    int m_mostOpen = 0;
};
