#pragma once

#include <string>

// Appends the line with one write() on an O_APPEND descriptor, so lines of readers sharing the log
// file never interleave; creates the file when missing. False when it could not be written whole.
bool AppendResultLine(const std::string& logFile, const std::string& line);
