#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Writes all bytes to fd, going on after short writes and interrupts; false on an error (errno set).
bool WriteAll(int fd, std::string_view bytes);
// Writes bytes to a temporary file beside the file, fsyncs it, renames it over the old one and fsyncs
// the folder, so a reader never sees half a file and a write that returned survives a power cut. The
// replacement behaves as a write into the old file would: a file the process may not write is refused, the
// old mode (and owner and group where the process may set them) is kept, and a symbolic link is followed and
// its target replaced. A new file gets newFileMode. Throws std::runtime_error on failure; the old file is
// then untouched.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         mode_t newFileMode = 0644);
// Writes a file the operator asked for (a report, an export) the same way, but under path itself: a
// symbolic link at path is replaced, never followed, and a name taken by anything else that is no
// file (a folder, a FIFO, a device) is refused. A file the process may not write is refused too. The
// new file's mode is 0644 less the umask, as for any file a program creates. Throws
// std::runtime_error with a message for the operator; path is then untouched.
void WriteExportFile(const std::filesystem::path& path, std::string_view bytes);
// Writes a new file the same way but never replaces one: false when the name is taken. A crash
// leaves no part of the file under its name; once it returns true the name is on disk.
bool WriteNewFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// Flushes a folder's entries to disk, so names linked or renamed into it survive a power cut. A file
// system that cannot sync folders is let be. Throws std::runtime_error.
void SyncFolder(const std::filesystem::path& folder);

// The steps that make the writers above durable, told in the order they happen to a watcher that
// tests set (process-wide; empty to stop). Runs on the writing thread.
enum class DurableStep { Link, Rename, FolderSync };
using DurableStepWatcher = std::function<void(DurableStep, const std::filesystem::path&)>;
void SetDurableStepWatcher(DurableStepWatcher watcher);

// The temporary files of the two writers above are named "." + the file's name + this mark + six
// letters or digits; a crash can leave one behind.
inline constexpr std::string_view AtomicTempMark = ".kesta-tmp.";
// The name of the file a temporary file stood for; nothing when the name is no such temporary file.
std::optional<std::string> AtomicTempTarget(std::string_view fileName);
// Removes from folder (not its subfolders) the regular files that are temporary files of ownTarget's
// files, and nothing else. Only for a program's own files while no write of them runs: another
// program's temporary file may belong to a write in progress. Returns the names removed.
std::vector<std::string> RemoveAtomicLeftovers(const std::filesystem::path& folder,
                                               const std::function<bool(std::string_view)>& ownTarget);
// The whole file; throws std::runtime_error when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path);
// The whole file, or nothing when there is no file of that name; a file that exists but cannot be
// read, or is no regular file, throws std::runtime_error.
std::optional<std::string> ReadFileIfExists(const std::filesystem::path& path);
// The file a path names once its symbolic links are followed (the path itself when it is none).
std::filesystem::path FollowSymlinks(const std::filesystem::path& path);
