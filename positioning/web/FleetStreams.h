#pragma once

#include "FleetFeed.h"

#include <QHttpServerResponder>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <functional>
#include <list>
#include <string>

// The fleet's live updates as Server-Sent Events: each open stream gets the fleet document at once
// (unless the copy it last had is still the newest), then whenever a newer copy has come, at most
// once a second, and again now and then for the silences that grow without any report. An event
// carries its version as its id, so a browser that lost the connection asks again with it and
// catches up. A stream ends with its session (an event "koniec"); a reader that takes less than the
// server writes is dropped before it holds much memory.
class FleetStreams final : public QObject {
  public:
    struct Timing {
        std::chrono::milliseconds tick{1000};
        std::chrono::milliseconds refresh{30000};
        std::chrono::milliseconds keepAlive{15000};
        qint64 mostUnsent = 8LL << 20;
    };
    // Whether the stream's session still stands (without counting as its use).
    using SessionAlive = std::function<bool(const std::string& sessionId)>;

    FleetStreams(FleetDocument& document, SessionAlive alive, Timing timing, QObject* parent = nullptr);

    // Takes the responder of a request answered with a stream; lastEventId from its Last-Event-ID.
    void open(QHttpServerResponder&& responder, QTcpSocket* socket, const std::string& sessionId,
              const std::string& lastEventId);
    int open() const { return int(m_streams.size()); }

  private:
    struct Stream {
        QHttpServerResponder responder;
        QPointer<QTcpSocket> socket;
        std::string session;
        std::uint64_t copies = 0;
        std::chrono::steady_clock::time_point lastWrite;
        std::chrono::steady_clock::time_point lastEvent;
    };
    void tick();
    // false when the stream is to go.
    bool write(Stream& s, const QByteArray& bytes);
    void end(Stream& s, const QByteArray& reason);
    QByteArray fleetEvent();

    FleetDocument& m_document;
    SessionAlive m_alive;
    Timing m_timing;
    QTimer m_timer;
    std::list<Stream> m_streams;
};
