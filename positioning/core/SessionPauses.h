#pragma once

#include "SessionTiming.h"

#include <filesystem>
#include <string>
#include <vector>

// The section Pauzy of serwer.ini: the device session's pauses in milliseconds, read at start and
// never written. A key that is absent keeps the protocol's pause, which devices in the field
// expect; shorter ones are for simulated devices (a laboratory, the tests).
struct SessionPauses {
    SessionTiming timing;
    // Values that are no whole number, in Polish; those keep the pause they had.
    std::vector<std::string> problems;
};

// timing with each pause the file sets, taken within 0 to 60000 ms (the wait for bytes from 1 ms).
SessionPauses ReadSessionPauses(const std::filesystem::path& serwerIni, const SessionTiming& timing);
