#pragma once

#include "DateTime.h"

#include <optional>
#include <string>

// One read attempt of a vehicle whose outcome is known: what its read history keeps.
struct ReadAttempt {
    std::string Auto;
    DateTime time;                      // when the outcome became known; a GPRS read's ODCZYT
    std::string port;                   // empty for a GPRS read
    std::optional<int> counter;         // the launch counter; none for a GPRS read
    int code = 0;                       // the reader's result code, or one of AttemptCode
    char source = 'M';                  // 'M' modem, 'G' GPRS
    std::optional<int> durationSeconds; // launch to the end of the reader; none for a GPRS read
    // The result line of an earlier run, found in its port log at start-up: the duration is unknown.
    bool foundAtStartUp = false;
    // The port log whose result line told the outcome; marked once the history holds the line.
    std::string resultLog;
};

// Outcomes that Ringwarden gives an attempt itself, apart from the reader's codes.
namespace AttemptCode {
inline constexpr int NoResultLine = -100;     // the reader ended without its line
inline constexpr int CouldNotStart = -101;    // the reader could not be started
inline constexpr int UnreadableResult = -102; // its line's code is no whole number
} // namespace AttemptCode
