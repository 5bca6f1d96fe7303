#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Writes all bytes to fd, going on after short writes and interrupts; false on an error (errno set).
bool WriteAll(int fd, std::string_view bytes);
// Writes bytes to a temporary file beside the file and renames it over the old one, so a reader never
// sees half a file. The replacement behaves as a write into the old file would: a file the process may
// not write is refused, the old mode (and owner and group where the process may set them) is kept, and
// a symbolic link is followed and its target replaced. A new file gets newFileMode.
// Throws std::runtime_error on failure; the old file is then untouched.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         mode_t newFileMode = 0644);
// The whole file; throws std::runtime_error when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path);
// The whole file, or nothing when there is no file of that name; a file that exists but cannot be
// read, or is no regular file, throws std::runtime_error.
std::optional<std::string> ReadFileIfExists(const std::filesystem::path& path);
// The file a path names once its symbolic links are followed (the path itself when it is none).
std::filesystem::path FollowSymlinks(const std::filesystem::path& path);
