#include "SetAside.h"

#include "FileIo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace {
constexpr int MaxAttempts = 1000;

enum class Outcome { Done, NameTaken, Failed };

Outcome copyTo(const std::optional<std::string>& bytes, const std::filesystem::path& target) {
    if (!bytes) return Outcome::Failed;
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? Outcome::NameTaken : Outcome::Failed;
    const bool written = WriteAll(fd, *bytes) && ::fsync(fd) == 0;
    if (::close(fd) == 0 && written) return Outcome::Done;
    // A copy cut short by a full disk is no copy.
    ::unlink(target.c_str());
    return Outcome::Failed;
}

Outcome linkTo(const std::filesystem::path& file, const std::filesystem::path& target) {
    if (::link(file.c_str(), target.c_str()) == 0) return Outcome::Done;
    return errno == EEXIST ? Outcome::NameTaken : Outcome::Failed;
}

Outcome renameTo(const std::filesystem::path& file, const std::filesystem::path& target) {
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return Outcome::Done;
    return errno == EEXIST ? Outcome::NameTaken : Outcome::Failed;
}

template <typename Way>
std::optional<std::filesystem::path> firstFreeName(const std::filesystem::path& file, const DateTime& now,
                                                   Way way) {
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        const std::filesystem::path target = file.parent_path() / SetAsideName(file.filename(), now, attempt);
        switch (way(target)) {
        case Outcome::Done:
            return target;
        case Outcome::NameTaken:
            continue;
        case Outcome::Failed:
            return std::nullopt;
        }
    }
    return std::nullopt;
}
} // namespace

std::string SetAsideName(const std::string& fileName, const DateTime& now, int attempt) {
    std::string stamp = now.isoDate() + "_" + now.isoTime();
    for (char& c : stamp)
        if (c == ':') c = '-';
    if (attempt > 0) stamp += "." + std::to_string(attempt + 1);
    return fileName + "." + stamp + ".bad";
}

std::filesystem::path SetAsideBadFile(const std::filesystem::path& file, const DateTime& now) {
    std::optional<std::string> bytes;
    try {
        bytes = ReadWholeFile(file);
    } catch (const std::exception&) {
    }
    if (auto done = firstFreeName(file, now, [&](const auto& target) { return copyTo(bytes, target); }))
        return *done;
    if (auto done = firstFreeName(file, now, [&](const auto& target) { return linkTo(file, target); }))
        return *done;
    if (auto done = firstFreeName(file, now, [&](const auto& target) { return renameTo(file, target); }))
        return *done;
    throw std::runtime_error("cannot set " + file.string() + " aside: " + std::strerror(errno));
}
