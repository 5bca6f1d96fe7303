/*
 * Plays one modem in a single loop: Run reads the reader's bytes, fromLine hands them to command
 * as AT lines or to toDevice as call data, and the device's replies return through fromDevice and
 * write. m_call and m_dataMode hold the state: no call, a call in data mode, or a call kept up in
 * command mode after an escape. m_dataMode is true only while m_call is set. Sending to or from
 * the device can end the call, so m_call must be tested again afterwards. Delays are waited out in
 * place, so input and timers stand still meanwhile.
 */
#include "Modem.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <thread>

using namespace std::chrono_literals;

namespace {
// The escape "+++" counts only after this much silence from the reader.
constexpr auto escapeGuard = 500ms;
// '+' held back longer than this without making "+++" go on to the device.
constexpr auto plusHold = 1000ms;
constexpr auto idlePoll = 50ms;

std::int64_t msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
        .count();
}
} // namespace

// One connected call, from dial until endCall. The limit and the reported held_ms both run from
// start, so time spent in command mode counts too.
struct Modem::Call {
    std::string number;
    NumberSetting setting;
    DeviceLink device;
    Clock::time_point start = Clock::now();
    // max() means that no vanishing is due; toDevice and checkTimers rely on it.
    Clock::time_point vanishAt = Clock::time_point::max();
    long long sent = 0;          // bytes the device put on the line
    long long received = 0;      // bytes the reader sent to the device
    long long downloadBytes = 0; // sent after the download request
};

Modem::Modem(int index, int master, const ModemSettings& settings, const std::atomic<bool>& stop,
             Report report)
    : m_index(index), m_fd(master), m_settings(settings), m_stop(stop), m_report(std::move(report)) {}

// Defaulted here because unique_ptr needs the complete Call to delete it, and the header only
// declares it.
Modem::~Modem() = default;

void Modem::Run() {
    char buf[4096];
    while (!m_stop) {
        checkTimers();
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(idlePoll.count()));
        // A timeout leads back to checkTimers, so the timers are looked at about every 50 ms on a
        // quiet line.
        if (ready <= 0) continue;
        // Input comes before the hang-up: bytes the reader wrote just before closing are still
        // served.
        if (p.revents & POLLIN) {
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0) {
                fromLine(std::string_view(buf, static_cast<std::size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EAGAIN) continue;
        }
        // No program holds the port: the reader has closed it (or never opened it). The master
        // reports this without pause, so wait a little before looking again.
        lineClosed();
        nap(idlePoll);
    }
    if (m_call) endCall("stopped", false);
}

void Modem::lineClosed() {
    m_line.clear();
    if (m_call) endCall("reader-closed", false);
}

void Modem::fromLine(std::string_view bytes) {
    if (m_dataMode) {
        const auto now = Clock::now();
        // Measured before m_lastFromReader moves on, otherwise the silence would always be zero.
        const bool afterSilence = now - m_lastFromReader >= escapeGuard;
        m_lastFromReader = now;
        const bool onlyPlus = bytes.find_first_not_of('+') == std::string_view::npos;
        // Only the first '+' needs the silence before it; the rest may come in later reads. "+"
        // then "++" makes three and escapes at once, while "+" then "a" sends "+a" to the device,
        // and "++++" in one read is data as well.
        if (!m_plus.empty() || (afterSilence && bytes.front() == '+')) {
            // "+++" alone after a silence leaves data mode; with anything else in it, it is data.
            if (onlyPlus && m_plus.size() + bytes.size() <= 3) {
                m_plus += bytes;
                if (m_plus.size() == 3) escapeToCommandMode();
                return;
            }
            const std::string data = m_plus + std::string(bytes);
            m_plus.clear();
            toDevice(data);
            return;
        }
        toDevice(bytes);
        return;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            // A copy, because ATH reaches endCall, which clears m_line while the command is still
            // being worked on.
            const std::string line = m_line;
            m_line.clear();
            command(line);
            // A connected call takes what came after the command.
            if (m_dataMode) {
                if (i + 1 < bytes.size()) fromLine(bytes.substr(i + 1));
                return;
            }
        } else if (c != '\n' && m_line.size() < 256) {
            m_line += c;
        }
    }
}

void Modem::command(const std::string& line) {
    std::fprintf(stderr, "modemsim %d: %s\n", m_index, line.c_str());
    if (m_settings.silent) return;
    // As a real modem does, everything before "AT" is ignored, and so is a line without it.
    std::string upper;
    for (char c : line)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto at = upper.find("AT");
    if (at == std::string::npos) return;
    std::string cmd;
    // Spaces go, then the dial prefix and a closing ';' below. "atdt0 48-123;" becomes
    // "DT048-123;", then "048-123", and dial takes out the dash: "048123".
    for (char c : upper.substr(at + 2))
        if (c != ' ') cmd += c;
    if (!cmd.empty() && cmd[0] == 'D') {
        std::string number = cmd.substr(1);
        if (!number.empty() && (number[0] == 'T' || number[0] == 'P')) number.erase(0, 1);
        if (!number.empty() && number.back() == ';') number.pop_back();
        dial(number);
    } else if (cmd == "H" || cmd == "H0") {
        // No NO CARRIER here: the reader hung up itself and gets OK instead.
        if (m_call) endCall("ATH", false);
        answer("OK", m_settings.answerDelay);
    } else if (cmd == "O" || cmd == "O0") {
        if (!m_call) {
            answer("NO CARRIER", m_settings.answerDelay);
            return;
        }
        answer("CONNECT 9600", m_settings.answerDelay);
        // Set only after CONNECT is written. Restarting the silence clock means a new "+++" needs
        // its full guard time from here.
        m_dataMode = true;
        m_lastFromReader = Clock::now();
    } else {
        // Every other command gets OK, a bare AT and unknown ones included, so a reader's set-up
        // commands pass.
        answer("OK", m_settings.answerDelay);
    }
}

void Modem::dial(std::string number) {
    number.erase(std::remove(number.begin(), number.end(), '-'), number.end());
    // A second dial while a call is up, even one held in command mode, is refused and leaves that
    // call as it is.
    if (number.empty() || m_call) {
        answer("ERROR", m_settings.answerDelay);
        return;
    }
    const NumberSetting& setting = m_settings.numbers.For(number);
    char head[64];
    std::snprintf(head, sizeof head, "modem=%d number=", m_index);
    if (setting.kind != CallKind::Device) {
        // Only NO ANSWER takes the connect delay, as if the phone rang; the other refusals come
        // after the ordinary answer delay.
        answer(ResultText(setting.kind),
               setting.kind == CallKind::NoAnswer ? m_settings.connectDelay : m_settings.answerDelay);
        m_report(head + number + " outcome=" + ResultText(setting.kind));
        return;
    }
    if (!nap(m_settings.connectDelay)) return;
    m_call.reset(
        new Call{number, setting, DeviceLink(setting.device, DeviceRegistration(setting.device, 0))});
    // The connect delay has already passed, and CONNECT must reach the reader before the device's
    // first bytes.
    answer("CONNECT 9600", 0ms);
    m_dataMode = true;
    m_lastFromReader = Clock::now();
    const std::string opening = m_call->device.Opening();
    if (!opening.empty()) fromDevice(opening);
    // Sending the opening may have ended the call, by a closed line for one. A negative
    // vanishAfterFrame means the device stays.
    if (m_call && setting.device.vanishAfterFrame.count() >= 0)
        m_call->vanishAt = Clock::now() + setting.device.vanishAfterFrame;
}

void Modem::toDevice(std::string_view bytes) {
    // Counted even when a vanishing device no longer listens.
    m_call->received += static_cast<long long>(bytes.size());
    // A device about to vanish listens no more.
    if (m_call->vanishAt != Clock::time_point::max()) return;
    const DeviceAnswer reply = m_call->device.Receive(bytes);
    if (!reply.bytes.empty()) fromDevice(reply.bytes);
    // fromDevice may already have ended the call, so reply.hangUp alone is not enough to call
    // endCall.
    if (m_call && reply.hangUp) endCall("device", true);
}

void Modem::fromDevice(const std::string& bytes) {
    std::string_view out(bytes);
    bool drop = false;
    const long long dropAfter = m_call->setting.dropAfter;
    if (m_call->device.DownloadRequested() && dropAfter >= 0) {
        // With dropAfter 1000 and 900 bytes already counted, a reply of 300 is cut to 100 and the
        // call then ends. A reply that just fills the room does not drop the carrier; the next one
        // that is not empty does.
        const long long room = std::max(0LL, dropAfter - m_call->downloadBytes);
        if (static_cast<long long>(out.size()) > room) {
            out = out.substr(0, static_cast<std::size_t>(room));
            drop = true;
        }
        m_call->downloadBytes += static_cast<long long>(out.size());
    }
    const auto slow = m_call->setting.device.slow;
    // A slow device sends pieces of 512 bytes with a pause between them: 1200 bytes go as 512, 512
    // and 176 with two pauses. Otherwise all goes in one piece.
    const std::size_t chunk = slow.count() > 0 ? 512 : std::max<std::size_t>(1, out.size());
    for (std::size_t pos = 0; pos < out.size(); pos += chunk) {
        if (pos > 0 && !nap(slow)) return;
        const std::string_view piece = out.substr(pos, chunk);
        if (!write(piece)) {
            // This ends the call and frees m_call, so nothing after it may touch the call.
            lineClosed();
            return;
        }
        m_call->sent += static_cast<long long>(piece.size());
    }
    if (drop) endCall("carrier-lost", true);
}

void Modem::escapeToCommandMode() {
    m_plus.clear();
    m_dataMode = false;
    m_line.clear();
    answer("OK", m_settings.answerDelay);
}

// Needs a call that is up. noCarrier tells the reader of the end, for when the far side or the
// line ended the call.
void Modem::endCall(const std::string& how, bool noCarrier) {
    std::string commands;
    for (const std::string& c : m_call->device.Commands())
        commands += (commands.empty() ? "" : ",") + c;
    // Built before the reset, since all of it comes from the call. A longer line is cut to fit the
    // buffer.
    char line[512];
    std::snprintf(line, sizeof line,
                  "modem=%d number=%s outcome=CONNECT registration=%s commands=%s end=%s sent=%lld "
                  "received=%lld held_ms=%lld",
                  m_index, m_call->number.c_str(), m_call->device.Registration().c_str(), commands.c_str(),
                  how.c_str(), m_call->sent, m_call->received,
                  static_cast<long long>(msSince(m_call->start)));
    m_call.reset();
    m_dataMode = false;
    m_plus.clear();
    m_line.clear();
    if (noCarrier) write("\r\nNO CARRIER\r\n");
    m_report(line);
}

void Modem::checkTimers() {
    if (!m_call) return;
    const auto now = Clock::now();
    if (!m_plus.empty() && now - m_lastFromReader > plusHold) {
        const std::string held = m_plus;
        // Emptied first, so the held '+' cannot be sent twice. toDevice may end the call, hence
        // the test after it.
        m_plus.clear();
        toDevice(held);
        if (!m_call) return;
    }
    if (now >= m_call->vanishAt)
        endCall("device", true);
    else if (now - m_call->start >= m_call->setting.device.limit)
        endCall("limit", true);
}

void Modem::answer(const std::string& text, std::chrono::milliseconds delay) {
    // Once the modem is stopped, nothing more is answered.
    if (!nap(delay)) return;
    write("\r\n" + text + "\r\n");
}

// False when the line is closed.
bool Modem::write(std::string_view bytes) {
    while (!bytes.empty()) {
        if (m_stop) return false;
        const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        // The master is non-blocking and may take only part of the bytes; the loop goes on with
        // the rest.
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        // The reader is slow to take its bytes: wait for room, or for the line to close.
        pollfd p{m_fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(idlePoll.count())) > 0 && (p.revents & (POLLHUP | POLLERR)))
            return false;
    }
    return true;
}

bool Modem::nap(std::chrono::milliseconds d) const {
    const auto until = Clock::now() + d;
    while (!m_stop) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) return true;
        // Short steps let a long delay notice the stop within about 20 ms.
        std::this_thread::sleep_for(std::min<Clock::duration>(left, 20ms));
    }
    return false;
}
