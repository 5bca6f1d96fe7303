#pragma once

#include "ModemAnswers.h"
#include "ResultCodes.h"
#include "Trace.h"

#include <QSerialPort>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The carrier line (DCD) of a port: high or low; nothing when the port has no modem lines.
using CarrierQuery = std::function<std::optional<bool>()>;
// DCD of the port through TIOCMGET; nothing where the query fails (a pseudo-terminal).
CarrierQuery PortCarrier(QSerialPort& port);

// The serial line to the modem during one read. In command mode it reads answer lines; in data
// mode it keeps the device's bytes in an input buffer, as a socket connection does, and notices
// when the call ends: by DCD going low once it has been high after CONNECT, otherwise (a port
// without modem lines, a modem that keeps DCD low) by the modem's "NO CARRIER" line at the end of
// what came. Every wait ends early at a stop request or at the read's time limit (throwing
// ReadFailure Stopped or TimeLimit), except while hanging up.
class ModemLine {
  public:
    using SteadyClock = std::chrono::steady_clock;
    using ms = std::chrono::milliseconds;

    // Without a carrier query the line is one without modem lines.
    ModemLine(QSerialPort& port, Trace& trace, const std::atomic<bool>& stop,
              SteadyClock::time_point deadline, CarrierQuery carrier = {});

    void send(std::string_view bytes);
    // Command mode: the next final answer within limit (OK, CONNECT, BUSY, ...). Echoes of our
    // commands and other lines are traced and passed over. CONNECT switches to data mode.
    std::optional<ModemAnswer> answer(ms limit);

    // Data mode.
    bool dataMode() const { return m_dataMode; }
    // Waits up to limit for bytes, unless some are buffered already or the call has ended.
    void waitForInput(ms limit);
    std::string takeInput();
    void discardInput() { m_input.clear(); }
    std::size_t buffered() const { return m_input.size(); }
    // Connected, or received bytes still wait in the buffer.
    bool isOpen() const { return !m_carrierLost || !m_input.empty(); }
    bool carrierLost() const { return m_carrierLost; }
    // A dial sent and not yet answered.
    void setDialling(bool dialling) { m_dialling = dialling; }
    bool dialling() const { return m_dialling; }

    // From here on waits no longer end early: the hang-up must run whatever ended the read. What the
    // device still sends is read and dropped, never kept: a flooding device would fill memory.
    void beginHangUp();
    // How many of the device's bytes the hang-up dropped; told in the trace.
    std::size_t droppedWhileHangingUp() const { return m_dropped; }
    void note(std::string_view text) { m_trace.note(text); }
    // Waits for limit, taking in (and tracing) whatever comes meanwhile.
    void pause(ms limit);
    SteadyClock::time_point deadline() const { return m_deadline; }

  private:
    // Reads what arrives within limit (in short slices); empty when nothing came.
    std::string receive(ms limit);
    void checkEnd() const;
    void takeData(std::string bytes);
    // In data mode: DCD seen high, or the call ended by DCD going low.
    void checkCarrier();
    void endCall(const char* why);

    QSerialPort& m_port;
    Trace& m_trace;
    const std::atomic<bool>& m_stop;
    SteadyClock::time_point m_deadline;
    CarrierQuery m_carrier;
    AnswerLines m_lines;
    std::string m_input;
    std::string m_tail; // the last bytes of data mode, where the modem's NO CARRIER shows
    bool m_dataMode = false;
    bool m_carrierLost = false;
    bool m_carrierSeen = false; // DCD high since CONNECT: from then on DCD alone tells the end
    bool m_dialling = false;
    bool m_hangingUp = false;
    bool m_skipLf = false; // the LF of "CONNECT ..." CR LF has not come yet
    std::size_t m_dropped = 0;
};
