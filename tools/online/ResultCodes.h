#pragma once

#include <string>

// The code of a read in its result line: 1 success, 0 changes nothing, each failure its own.
// tools/online/README.md lists them; keep the two alike.
enum class ResultCode : int {
    Success = 1,
    Stopped = 0,
    BadArguments = -1,
    DriverMissing = -2,
    DriverInvalid = -3,
    PortMissing = -4,
    PortBusy = -5,
    PortUnusable = -6,
    ModemNotReady = -7,
    Busy = -8,
    NoCarrier = -9,
    NoAnswer = -10,
    NoDialtone = -11,
    DialError = -12,
    ConnectTimeout = -13,
    NoPosition = -14,
    CarrierLost = -15,
    BadDeviceData = -16,
    PageStaysBad = -17,
    RepeatTimeout = -18,
    ArchiveFailed = -19,
    TimeLimit = -20,
    Internal = -21,
};

inline constexpr ResultCode AllResultCodes[] = {
    ResultCode::Success,       ResultCode::Stopped,       ResultCode::BadArguments,
    ResultCode::DriverMissing, ResultCode::DriverInvalid, ResultCode::PortMissing,
    ResultCode::PortBusy,      ResultCode::PortUnusable,  ResultCode::ModemNotReady,
    ResultCode::Busy,          ResultCode::NoCarrier,     ResultCode::NoAnswer,
    ResultCode::NoDialtone,    ResultCode::DialError,     ResultCode::ConnectTimeout,
    ResultCode::NoPosition,    ResultCode::CarrierLost,   ResultCode::BadDeviceData,
    ResultCode::PageStaysBad,  ResultCode::RepeatTimeout, ResultCode::ArchiveFailed,
    ResultCode::TimeLimit,     ResultCode::Internal,
};

// The name the trace and the README use, e.g. "BUSY".
std::string ResultCodeName(ResultCode code);

// Process exit status: 0 read succeeded, 1 read failed or stopped (line written), 2 wrong command
// line (no line), 3 the result line could not be written.
enum ExitStatus : int { ExitSuccess = 0, ExitReadFailed = 1, ExitUsage = 2, ExitNoResultLine = 3 };
int ExitStatusOf(ResultCode code, bool lineWritten);

// A read that ends early, with its code.
struct ReadFailure {
    ResultCode code;
    std::string message;
};
