#include "ResultCodes.h"

std::string ResultCodeName(ResultCode code) {
    switch (code) {
    case ResultCode::Success:
        return "SUCCESS";
    case ResultCode::Stopped:
        return "STOPPED";
    case ResultCode::BadArguments:
        return "BAD_ARGUMENTS";
    case ResultCode::DriverMissing:
        return "DRIVER_MISSING";
    case ResultCode::DriverInvalid:
        return "DRIVER_INVALID";
    case ResultCode::PortMissing:
        return "PORT_MISSING";
    case ResultCode::PortBusy:
        return "PORT_BUSY";
    case ResultCode::PortUnusable:
        return "PORT_UNUSABLE";
    case ResultCode::ModemNotReady:
        return "MODEM_NOT_READY";
    case ResultCode::Busy:
        return "BUSY";
    case ResultCode::NoCarrier:
        return "NO_CARRIER";
    case ResultCode::NoAnswer:
        return "NO_ANSWER";
    case ResultCode::NoDialtone:
        return "NO_DIALTONE";
    case ResultCode::DialError:
        return "DIAL_ERROR";
    case ResultCode::ConnectTimeout:
        return "CONNECT_TIMEOUT";
    case ResultCode::NoPosition:
        return "NO_POSITION";
    case ResultCode::CarrierLost:
        return "CARRIER_LOST";
    case ResultCode::BadDeviceData:
        return "BAD_DEVICE_DATA";
    case ResultCode::PageStaysBad:
        return "PAGE_STAYS_BAD";
    case ResultCode::RepeatTimeout:
        return "REPEAT_TIMEOUT";
    case ResultCode::ArchiveFailed:
        return "ARCHIVE_FAILED";
    case ResultCode::TimeLimit:
        return "TIME_LIMIT";
    case ResultCode::Internal:
        return "INTERNAL";
    }
    return "UNKNOWN";
}

int ExitStatusOf(ResultCode code, bool lineWritten) {
    if (!lineWritten) return ExitNoResultLine;
    return code == ResultCode::Success ? ExitSuccess : ExitReadFailed;
}
