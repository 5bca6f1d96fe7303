#include "ModemLine.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <thread>

namespace {
constexpr ModemLine::ms Slice{100};
const std::string NoCarrierLine = "\r\nNO CARRIER\r\n";
// While hanging up only the modem's answer is looked for: what comes without a line end beyond this
// is the device's and dropped.
constexpr std::size_t AnswerLineBytes = 256;
} // namespace

void ModemLine::beginHangUp() {
    m_hangingUp = true;
    m_dropped += m_input.size();
    m_input.clear();
}

CarrierQuery PortCarrier(QSerialPort& port) {
    return [&port]() -> std::optional<bool> {
        int lines = 0;
        if (!port.isOpen() || ::ioctl(static_cast<int>(port.handle()), TIOCMGET, &lines) != 0)
            return std::nullopt;
        return (lines & TIOCM_CD) != 0;
    };
}

ModemLine::ModemLine(QSerialPort& port, Trace& trace, const std::atomic<bool>& stop,
                     SteadyClock::time_point deadline, CarrierQuery carrier)
    : m_port(port), m_trace(trace), m_stop(stop), m_deadline(deadline), m_carrier(std::move(carrier)) {}

void ModemLine::endCall(const char* why) {
    m_carrierLost = true;
    m_dataMode = false;
    m_trace.note(why);
}

void ModemLine::checkCarrier() {
    if (!m_dataMode || m_carrierLost || !m_carrier) return;
    const std::optional<bool> dcd = m_carrier();
    if (!dcd) return;
    if (*dcd) {
        m_carrierSeen = true;
        return;
    }
    if (!m_carrierSeen) return; // never high: the modem does not show the call on DCD
    // The modem's own line that follows the drop is not the device's.
    if (m_input.size() >= NoCarrierLine.size() &&
        m_input.compare(m_input.size() - NoCarrierLine.size(), NoCarrierLine.size(), NoCarrierLine) == 0)
        m_input.resize(m_input.size() - NoCarrierLine.size());
    endCall("carrier lost (DCD low)");
}

void ModemLine::checkEnd() const {
    if (m_hangingUp) return;
    if (m_stop.load()) throw ReadFailure{ResultCode::Stopped, "stopped by a signal"};
    if (SteadyClock::now() >= m_deadline) throw ReadFailure{ResultCode::TimeLimit, "time limit of the read"};
}

void ModemLine::send(std::string_view bytes) {
    checkEnd();
    m_trace.sent(bytes);
    m_port.write(bytes.data(), static_cast<qint64>(bytes.size()));
    // At 9600 baud a byte takes about a millisecond; a full page block well under a second.
    m_port.waitForBytesWritten(static_cast<int>(2000 + bytes.size() * 2));
}

std::string ModemLine::receive(ms limit) {
    const auto until = SteadyClock::now() + limit;
    std::string got;
    for (;;) {
        checkEnd();
        if (!m_port.isOpen()) {
            std::this_thread::sleep_for(std::min(limit, Slice)); // gone for good: nothing to wait on
            m_carrierLost = true;
            return got;
        }
        if (m_port.bytesAvailable() == 0) {
            const auto left = std::chrono::duration_cast<ms>(until - SteadyClock::now());
            m_port.waitForReadyRead(static_cast<int>(std::clamp(left, ms(0), Slice).count()));
        }
        const QByteArray bytes = m_port.readAll();
        if (!bytes.isEmpty()) {
            got.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            return got;
        }
        if (m_port.error() == QSerialPort::ResourceError) {
            // The device went away: for the read that is the end of the call.
            m_carrierLost = true;
            return got;
        }
        checkCarrier();
        if (m_carrierLost) return got;
        if (SteadyClock::now() >= until) return got;
    }
}

std::optional<ModemAnswer> ModemLine::answer(ms limit) {
    const auto until = SteadyClock::now() + limit;
    for (;;) {
        while (const std::optional<std::string> line = m_lines.next()) {
            const ModemAnswer a = ClassifyAnswer(*line);
            if (m_hangingUp && a == ModemAnswer::Other) {
                m_dropped += line->size(); // the device's bytes until the modem listens again
                continue;
            }
            m_trace.received(*line);
            if (a == ModemAnswer::Other) continue; // an echo, RING and the like
            if (a == ModemAnswer::Connect) {
                m_dataMode = true;
                m_dialling = false;
                m_carrierSeen = false;
                checkCarrier();
                const bool lf = m_lines.lfPending();
                std::string rest = m_lines.takeRest();
                m_tail.clear();
                if (!rest.empty()) takeData(std::move(rest));
                m_skipLf = lf && m_input.empty();
            }
            if (a != ModemAnswer::Ok && a != ModemAnswer::Connect) m_dialling = false;
            return a;
        }
        const auto now = SteadyClock::now();
        if (now >= until) return std::nullopt;
        const std::string bytes = receive(std::chrono::duration_cast<ms>(until - now));
        if (!bytes.empty()) {
            m_lines.feed(bytes);
            if (m_hangingUp) m_dropped += m_lines.dropBeyond(AnswerLineBytes);
        } else if (m_carrierLost) {
            return std::nullopt;
        }
    }
}

void ModemLine::takeData(std::string bytes) {
    m_trace.received(bytes);
    m_input += bytes;
    m_tail += bytes;
    if (m_tail.size() > NoCarrierLine.size()) m_tail.erase(0, m_tail.size() - NoCarrierLine.size());
    checkCarrier();
    if (m_carrierSeen || m_carrierLost) return; // DCD tells; the text may be the device's data
    // The modem's own line after the device's last bytes: the call has ended, the modem is in
    // command mode again and says nothing more.
    if (m_tail == NoCarrierLine && m_input.size() >= NoCarrierLine.size() &&
        m_input.compare(m_input.size() - NoCarrierLine.size(), NoCarrierLine.size(), NoCarrierLine) == 0) {
        m_input.resize(m_input.size() - NoCarrierLine.size());
        endCall("carrier lost");
    }
}

void ModemLine::waitForInput(ms limit) {
    if (!m_input.empty() || m_carrierLost) {
        checkEnd();
        return;
    }
    std::string bytes = receive(limit);
    if (m_skipLf && !bytes.empty()) {
        if (bytes.front() == '\n') bytes.erase(0, 1);
        m_skipLf = false;
    }
    if (!bytes.empty()) takeData(std::move(bytes));
}

std::string ModemLine::takeInput() {
    std::string input;
    input.swap(m_input);
    return input;
}

void ModemLine::pause(ms limit) {
    const auto until = SteadyClock::now() + limit;
    for (auto now = SteadyClock::now(); now < until; now = SteadyClock::now()) {
        std::string bytes = receive(std::chrono::duration_cast<ms>(until - now));
        if (bytes.empty()) continue;
        if (m_hangingUp && m_dataMode) {
            m_dropped += bytes.size();
            // The call's end still shows at the end of what came.
            m_tail += bytes;
            if (m_tail.size() > NoCarrierLine.size()) m_tail.erase(0, m_tail.size() - NoCarrierLine.size());
            checkCarrier();
            if (!m_carrierSeen && m_tail == NoCarrierLine) endCall("carrier lost");
            continue;
        }
        if (m_dataMode)
            takeData(std::move(bytes));
        else
            m_lines.feed(bytes);
    }
}
