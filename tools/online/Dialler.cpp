#include "Dialler.h"

namespace {
// A command answers within this; a modem that does not is not ready.
constexpr ModemLine::ms CommandLimit{5000};
// The escape sequence needs a second of silence before and after "+++".
constexpr ModemLine::ms GuardTime{1000};
constexpr ModemLine::ms HangUpAnswerLimit{3000};

ReadFailure dialFailure(ModemAnswer answer) {
    switch (answer) {
    case ModemAnswer::Busy:
        return {ResultCode::Busy, "BUSY"};
    case ModemAnswer::NoCarrier:
        return {ResultCode::NoCarrier, "NO CARRIER"};
    case ModemAnswer::NoAnswer:
        return {ResultCode::NoAnswer, "NO ANSWER"};
    case ModemAnswer::NoDialtone:
        return {ResultCode::NoDialtone, "NO DIALTONE"};
    default:
        return {ResultCode::DialError, "ERROR"};
    }
}
} // namespace

void DialDevice(ModemLine& line, const ModemDriver& driver, const std::string& telephone) {
    for (const std::string& command : driver.initCommands) {
        line.send(command + "\r");
        const std::optional<ModemAnswer> answer = line.answer(CommandLimit);
        if (answer != ModemAnswer::Ok) throw ReadFailure{ResultCode::ModemNotReady, "no OK to " + command};
    }
    line.setDialling(true);
    line.send(driver.dial + telephone + "\r");
    const std::optional<ModemAnswer> answer = line.answer(driver.connectTimeout);
    if (!answer) throw ReadFailure{ResultCode::ConnectTimeout, "no CONNECT in time"};
    if (*answer == ModemAnswer::Connect) return;
    if (*answer == ModemAnswer::Ok) throw ReadFailure{ResultCode::DialError, "OK to the dial command"};
    throw dialFailure(*answer);
}

void HangUp(ModemLine& line) {
    line.beginHangUp();
    try {
        if (line.dataMode() && !line.carrierLost()) {
            line.pause(GuardTime);
            // The device may have hung up meanwhile; then the modem is in command mode already.
            if (!line.carrierLost()) {
                line.send("+++");
                line.answer(GuardTime + HangUpAnswerLimit); // the OK comes after the modem's guard time
            }
        } else if (line.dialling()) {
            line.send("\r"); // any character stops a dial in progress
            line.answer(HangUpAnswerLimit);
        }
        line.send("ATH\r");
        line.answer(HangUpAnswerLimit);
    } catch (...) {
        // Dropping DTR and closing the port still end the call.
    }
    if (line.droppedWhileHangingUp() > 0)
        line.note("dropped " + std::to_string(line.droppedWhileHangingUp()) +
                  " B of the device while hanging up");
}
