#pragma once

#include "ReaderResultCodes.h"

#include <string>

// The codes of a read and their names and meanings live in one table with Ringwarden's.
using readercodes::AllResultCodes;
using readercodes::ResultCode;
using readercodes::ResultCodeName;

// Process exit status: 0 read succeeded, 1 read failed or stopped (line written), 2 wrong command
// line (no line), 3 the result line could not be written.
enum ExitStatus : int { ExitSuccess = 0, ExitReadFailed = 1, ExitUsage = 2, ExitNoResultLine = 3 };
int ExitStatusOf(ResultCode code, bool lineWritten);

// A read that ends early, with its code.
struct ReadFailure {
    ResultCode code;
    std::string message;
};
