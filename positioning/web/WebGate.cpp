#include "WebGate.h"

#include <QPointer>
#include <QSslSocket>
#include <QTimer>

#include <unistd.h>

namespace {
namespace web_gate {

// What the gate keeps of each connection: a child of its socket, gone with it.
class Watch final : public QObject {
  public:
    static constexpr const char* Name = "WebGateWatch";

    Watch(QTcpSocket* socket, const WebGate::Limits& limits) : QObject(socket), m_limits(limits) {
        setObjectName(QLatin1String(Name));
        m_request.setSingleShot(true);
        m_idle.setSingleShot(true);
        connect(&m_request, &QTimer::timeout, socket, &QTcpSocket::abort);
        connect(&m_idle, &QTimer::timeout, socket, [this, socket] {
            if (!m_streaming) socket->abort();
        });
        // Connected before the HTTP server's own reader, so it counts what the server is about to read.
        // A request too large is cut once that reader is done with this turn, which it would spend on a
        // closed socket otherwise.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            m_idle.start(m_limits.idleMs);
            if (m_handling || m_cut) return;
            if (m_unanswered == 0) m_request.start(m_limits.requestMs);
            m_unanswered += socket->bytesAvailable();
            if (m_unanswered <= m_limits.requestBytes) return;
            m_cut = true;
            QMetaObject::invokeMethod(socket, &QTcpSocket::abort, Qt::QueuedConnection);
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { m_idle.start(m_limits.idleMs); });
        m_idle.start(m_limits.idleMs);
    }

    void requestArrived() {
        m_handling = true;
        m_request.stop();
    }
    void answered() {
        m_handling = false;
        m_unanswered = 0;
    }
    void streaming() { m_streaming = true; }

  private:
    const WebGate::Limits m_limits;
    QTimer m_request;
    QTimer m_idle;
    qint64 m_unanswered = 0;
    bool m_handling = false;
    bool m_streaming = false;
    bool m_cut = false;
};

// Found by its name: without a meta-object of its own, a cast by type would take any child.
Watch* watchOf(QTcpSocket* socket) {
    QObject* child = socket ? socket->findChild<QObject*>(QLatin1String(Watch::Name), Qt::FindDirectChildrenOnly) : nullptr;
    return static_cast<Watch*>(child);
}

} // namespace web_gate
} // namespace

using namespace web_gate;

WebGate::WebGate(std::optional<QSslConfiguration> tls, Limits limits, QObject* parent)
    : QTcpServer(parent), m_tls(std::move(tls)), m_limits(limits) {}

void WebGate::incomingConnection(qintptr descriptor) {
    if (m_open >= m_limits.connections) {
        ++m_refused;
        ::close(int(descriptor));
        return;
    }
    QTcpSocket* socket = nullptr;
    if (m_tls) {
        auto* tls = new QSslSocket(this);
        socket = tls;
        if (!tls->setSocketDescriptor(descriptor)) {
            delete tls;
            ::close(int(descriptor));
            return;
        }
        tls->setSslConfiguration(*m_tls);
        QTimer::singleShot(m_limits.handshakeMs, tls, [tls] {
            if (!tls->isEncrypted()) tls->abort();
        });
        // Handed to the HTTP server only once the handshake is done.
        connect(tls, &QSslSocket::encrypted, this, [this, tls] {
            addPendingConnection(tls);
            emit newConnection();
        });
        connect(tls, &QAbstractSocket::disconnected, tls, [this, tls] {
            if (!tls->isEncrypted()) {
                ++m_refused;
                tls->deleteLater();
            }
        });
        tls->startServerEncryption();
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            ::close(int(descriptor));
            return;
        }
        addPendingConnection(socket);
    }
    ++m_open;
    connect(socket, &QObject::destroyed, this, [this] { --m_open; });
}

QTcpSocket* WebGate::nextPendingConnection() {
    QTcpSocket* socket = QTcpServer::nextPendingConnection();
    if (socket) watch(socket);
    return socket;
}

void WebGate::watch(QTcpSocket* socket) {
    new Watch(socket, m_limits);
}

void WebGate::requestArrived(QTcpSocket* socket) {
    if (Watch* w = watchOf(socket)) w->requestArrived();
}

void WebGate::answered(QTcpSocket* socket) {
    if (Watch* w = watchOf(socket)) w->answered();
}

void WebGate::streaming(QTcpSocket* socket) {
    if (Watch* w = watchOf(socket)) w->streaming();
}
