#include "OnlineRead.h"

#include "DialString.h"
#include "Dialler.h"
#include "ModemDriver.h"

#include <algorithm>

namespace {
bool digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A vehicle name is a folder name of the register, never a path.
bool folderName(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
           s.find('\0') == std::string::npos;
}

ResultCode portCode(serialports::PortError::Reason reason) {
    switch (reason) {
    case serialports::PortError::Reason::Missing:
        return ResultCode::PortMissing;
    case serialports::PortError::Reason::Busy:
        return ResultCode::PortBusy;
    default:
        return ResultCode::PortUnusable;
    }
}
} // namespace

std::optional<ReadRequest> ParseArguments(const std::vector<std::string>& a) {
    if (a.size() < 4) return std::nullopt;
    auto at = [&](std::size_t i) { return i < a.size() ? a[i] : std::string(); };
    ReadRequest r{at(0), at(1), at(2), at(3), at(4), at(5), false};
    r.complete = a.size() == 7 && digits(r.counter) && folderName(r.vehicle) && !r.logFile.empty();
    return r;
}

std::filesystem::path VehicleFolder(const ReadRequest& request) {
    return std::filesystem::absolute(request.logFile).parent_path() / request.vehicle;
}

namespace {
// The read itself; the port it opens stays in port for the caller to release.
ResultCode readHoldingPort(const ReadRequest& request, const serialports::PortDevices& devices,
                           const std::atomic<bool>& stop, Trace& trace, const Clock& clock,
                           const ReadSettings& settings, std::optional<serialports::ExclusivePort>& port) {
    if (!request.complete) return ResultCode::BadArguments;
    const std::optional<std::string> dial = dialing::DialString(request.telephone);
    if (!dial) {
        // Nothing reaches the modem: the rest of such a number would run as modem commands.
        trace.note("not a telephone number: " + Trace::Shown(request.telephone));
        return ResultCode::BadArguments;
    }
    if (stop) return ResultCode::Stopped;
    ModemDriver driver;
    try {
        driver = ReadModemDriver(request.driverFile);
    } catch (const DriverMissing& e) {
        trace.note(e.what());
        return ResultCode::DriverMissing;
    } catch (const DriverInvalid& e) {
        trace.note(e.what());
        return ResultCode::DriverInvalid;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(VehicleFolder(request), ec)) {
        // No call is made for data that could not be stored.
        trace.note("no vehicle folder " + VehicleFolder(request).string());
        return ResultCode::ArchiveFailed;
    }
    try {
        port.emplace(devices, request.portName, driver.speed);
    } catch (const serialports::PortError& e) {
        trace.note(e.what());
        return portCode(e.reason());
    }
    trace.note("port " + request.portName + " " + devices.deviceFor(request.portName));
    QSerialPort& serial = port->port();
    serial.clear(QSerialPort::AllDirections);
    serial.setDataTerminalReady(true); // a modem set to &D2 drops the call when DTR goes
    ModemLine line(serial, trace, stop, std::chrono::steady_clock::now() + settings.timeLimit,
                   PortCarrier(serial));
    ResultCode code = ResultCode::Success;
    try {
        DialDevice(line, driver, *dial);
        ReadDevice(line, VehicleFolder(request), request.vehicle, trace, clock, settings.timing);
    } catch (const ReadFailure& f) {
        trace.note(ResultCodeName(f.code) + ": " + f.message);
        code = f.code;
    } catch (const std::exception& e) {
        trace.note(std::string("INTERNAL: ") + e.what());
        code = ResultCode::Internal;
    }
    HangUp(line);
    serial.setDataTerminalReady(false);
    trace.note("hung up");
    return code;
}
} // namespace

ResultCode RunRead(const ReadRequest& request, const serialports::PortDevices& devices,
                   const std::atomic<bool>& stop, Trace& trace, const Clock& clock,
                   const ReadSettings& settings, const std::function<void(ResultCode)>& report) {
    std::optional<serialports::ExclusivePort> port;
    const ResultCode code = readHoldingPort(request, devices, stop, trace, clock, settings, port);
    if (report) report(code);
    return code;
}
