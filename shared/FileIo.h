#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Writes all bytes to fd, going on after short writes and interrupts; false on an error (errno set).
bool WriteAll(int fd, std::string_view bytes);
// Writes bytes to a temporary file beside path, flushes it and renames it over path.
// Throws std::runtime_error on failure; the old file is then untouched.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);
// The whole file; throws std::runtime_error when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path);
