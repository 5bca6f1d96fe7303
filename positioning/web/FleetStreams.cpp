/*
 * Keeps a list of open event streams and feeds them from one timer. open() writes the headers and
 * the first event and adds the stream to the list; each tick then ends streams whose session is
 * gone, sends the document where it is due and erases those that can no longer be written to.
 * Every byte after the headers goes through write(), apart from the closing chunk.
 */
#include "FleetStreams.h"

#include "WebGate.h"
#include "WebReply.h"

using SteadyClock = std::chrono::steady_clock;

namespace {
namespace fleet_streams {
// Last-Event-ID as the document's versions write it: run.copies.second.
std::pair<std::string, std::uint64_t> runAndCopies(const std::string& version) {
    const std::size_t first = version.find('.');
    // A missing first dot must not reach first + 1, which would wrap to 0. "Xy.42.1700" gives "Xy"
    // and 42; the second is left out.
    const std::size_t second = version.find('.', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos) return {};
    try {
        return {version.substr(0, first), std::stoull(version.substr(first + 1, second - first - 1))};
    } catch (const std::exception&) {
        // An id that holds no number, or one too large, counts as no id, so the stream starts with
        // a full event.
        return {};
    }
}
} // namespace fleet_streams
} // namespace

FleetStreams::FleetStreams(FleetDocument& document, SessionAlive alive, Timing timing, QObject* parent)
    : QObject(parent), m_document(document), m_alive(std::move(alive)), m_timing(timing) {
    connect(&m_timer, &QTimer::timeout, this, &FleetStreams::tick);
    m_timer.start(m_timing.tick);
}

QByteArray FleetStreams::fleetEvent() {
    // Kept as a reference: version() may make the document again if the second has turned, and
    // json then shows the new text, so id and data still match.
    const QByteArray& json = m_document.json();
    return "id: " + QByteArray::fromStdString(m_document.version()) + "\nevent: flota\ndata: " + json + "\n\n";
}

// The backlog is checked before writing, so one event may go past the limit and the next write
// drops the reader. Each chunk is led by its size in hexadecimal: 26 bytes are announced as "1a".
bool FleetStreams::write(Stream& s, const QByteArray& bytes) {
    if (!s.socket || !s.socket->isOpen()) return false;
    if (s.socket->bytesToWrite() > m_timing.mostUnsent) {
        s.socket->abort();
        return false;
    }
    // Chunked: the stream's length is not known ahead.
    s.responder.writeBody(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
    s.lastWrite = SteadyClock::now();
    return true;
}

void FleetStreams::end(Stream& s, const QByteArray& reason) {
    if (!write(s, "event: koniec\ndata: {\"powod\":\"" + reason + "\"}\n\n")) return;
    // The chunk of size zero closes the body; disconnectFromHost() still sends what is waiting
    // before it closes.
    s.responder.writeBody("0\r\n\r\n");
    s.socket->disconnectFromHost();
}

void FleetStreams::open(QHttpServerResponder&& responder, QTcpSocket* socket, const std::string& sessionId,
                        const std::string& lastEventId) {
    if (!socket || !socket->isOpen()) return;
    responder.writeStatusLine(QHttpServerResponder::StatusCode::Ok);
    for (const auto& [name, value] : CommonHeaders(false))
        responder.writeHeader(name, value);
    responder.writeHeader("Content-Type", "text/event-stream; charset=utf-8");
    responder.writeHeader("Transfer-Encoding", "chunked");
    // A proxy in between must pass each event on as it comes.
    responder.writeHeader("X-Accel-Buffering", "no");
    responder.writeBody("");
    WebGate::answered(socket);
    WebGate::streaming(socket);
    const auto now = SteadyClock::now();
    Stream& s = m_streams.emplace_back(Stream{std::move(responder), socket, sessionId, 0, now, now});
    // A browser reconnects by itself after a lost connection, a few seconds later.
    write(s, "retry: 3000\n\n");
    const auto [run, copies] = fleet_streams::runAndCopies(lastEventId);
    const auto [ourRun, ourCopies] = fleet_streams::runAndCopies(m_document.version());
    // The seconds are not compared, so the same copy made a minute later is not sent again; its
    // silences catch up at the next refresh.
    if (!lastEventId.empty() && run == ourRun && copies == ourCopies) {
        s.copies = copies;
        return;
    }
    // Noted before the event is made: a copy arriving in between is sent again at the next tick
    // rather than missed.
    s.copies = m_document.copies();
    write(s, fleetEvent());
}

void FleetStreams::tick() {
    if (m_streams.empty()) return;
    const auto now = SteadyClock::now();
    const std::uint64_t copies = m_document.copies();
    QByteArray event;
    for (auto it = m_streams.begin(); it != m_streams.end();) {
        Stream& s = *it;
        bool keep = s.socket && s.socket->isOpen();
        if (keep && !m_alive(s.session)) {
            end(s, "sesja zakończona");
            keep = false;
        }
        if (keep && (s.copies != copies || now - s.lastEvent >= m_timing.refresh)) {
            // Made for the first stream that needs it and shared by the others in this tick.
            if (event.isEmpty()) event = fleetEvent();
            s.copies = copies;
            s.lastEvent = now;
            keep = write(s, event);
        } else if (keep && now - s.lastWrite >= m_timing.keepAlive) {
            // A line starting with a colon is a comment that browsers skip; it only keeps a quiet
            // connection in use.
            keep = write(s, ":\n\n");
        }
        it = keep ? std::next(it) : m_streams.erase(it);
    }
}
