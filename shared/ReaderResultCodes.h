#pragma once

#include <optional>
#include <string>

// The codes the reader `online` ends a read with, its result line's last field, and what each means
// to the office. One table for the reader and Ringwarden, so the two never drift apart;
// tools/online/README.md lists the same.
namespace readercodes {

// 1 success, 0 changes nothing, each failure its own.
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
    NoPageProgress = -22,
};

inline constexpr ResultCode AllResultCodes[] = {
    ResultCode::Success,       ResultCode::Stopped,       ResultCode::BadArguments,
    ResultCode::DriverMissing, ResultCode::DriverInvalid, ResultCode::PortMissing,
    ResultCode::PortBusy,      ResultCode::PortUnusable,  ResultCode::ModemNotReady,
    ResultCode::Busy,          ResultCode::NoCarrier,     ResultCode::NoAnswer,
    ResultCode::NoDialtone,    ResultCode::DialError,     ResultCode::ConnectTimeout,
    ResultCode::NoPosition,    ResultCode::CarrierLost,   ResultCode::BadDeviceData,
    ResultCode::PageStaysBad,  ResultCode::RepeatTimeout, ResultCode::ArchiveFailed,
    ResultCode::TimeLimit,     ResultCode::Internal,      ResultCode::NoPageProgress,
};

// The name the reader's trace and README use, e.g. "BUSY".
std::string ResultCodeName(ResultCode code);
// What the office reads for it, in Polish (UTF-8), e.g. "Numer zajęty".
std::string ResultCodeMeaning(ResultCode code);
// The code of that number; nothing for a number that is no code of the reader.
std::optional<ResultCode> ResultCodeOf(int value);

} // namespace readercodes
