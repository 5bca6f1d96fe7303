#pragma once

#include "ReaderResultCodes.h"

#include <optional>
#include <string>
#include <string_view>

// The line the reader `online` adds to its port's log file for each launch, and Ringwarden reads
// back by the launch counter: "<counter>=<vehicle>" TAB "<code>" CR LF.

// A result line: the vehicle and its code; no code when the code text is not a whole number.
struct ResultLine {
    std::string vehicle;
    std::optional<int> code;
};

std::string ResultLineText(std::string_view counter, std::string_view vehicle, int code);
inline std::string ResultLineText(std::string_view counter, std::string_view vehicle,
                                  readercodes::ResultCode code) {
    return ResultLineText(counter, vehicle, static_cast<int>(code));
}

// The first line of text keyed by counter. The line is split at its last tab, so names holding '_'
// work; a line without a tab is split at its first '_'. Lines end at CR LF, a lone CR or a lone LF.
std::optional<ResultLine> FindResultLine(std::string_view text, int counter);
