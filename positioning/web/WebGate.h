#pragma once

#include <QSslConfiguration>
#include <QTcpServer>

#include <optional>

class QTcpSocket;

// The pages' listener: what a connection may hold before the HTTP server sees it. At most
// `connections` are open at once (one more is closed as it comes); over TLS the handshake has its
// time limit; a request must arrive whole within its time limit and size once its first byte has
// come, and a connection that carries nothing is closed after a while, unless it is a live stream
// the server writes to.
class WebGate final : public QTcpServer {
  public:
    struct Limits {
        int connections = 200;
        int handshakeMs = 10000;
        int requestMs = 30000;
        int idleMs = 120000;
        qint64 requestBytes = 64 * 1024;
    };

    WebGate(std::optional<QSslConfiguration> tls, Limits limits, QObject* parent = nullptr);

    int open() const { return m_open; }
    // Connections closed because the limit was reached, handshakes that failed.
    int refused() const { return m_refused; }

    // The HTTP server has the whole request: its time and size limits end.
    static void requestArrived(QTcpSocket* socket);
    // Its answer is written: the next request's limits start with its first byte.
    static void answered(QTcpSocket* socket);
    // The server writes to it as long as it is open: no idle limit.
    static void streaming(QTcpSocket* socket);

    QTcpSocket* nextPendingConnection() override;

  protected:
    void incomingConnection(qintptr descriptor) override;

  private:
    void watch(QTcpSocket* socket);

    std::optional<QSslConfiguration> m_tls;
    Limits m_limits;
    int m_open = 0;
    int m_refused = 0;
};
