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
// A damage that the writes leave in place (a repeated key) is found at every start: one kept copy of
// the same bytes is enough.
std::optional<std::filesystem::path> keptAlready(const std::filesystem::path& file,
                                                 const std::string& bytes) {
    const std::string prefix = file.filename().string() + ".";
    std::error_code ec;
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(".bad") || !entry.is_regular_file(ec) ||
            entry.file_size(ec) != bytes.size())
            continue;
        try {
            if (ReadWholeFile(entry.path()) == bytes) return file.parent_path() / name;
        } catch (const std::exception&) {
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
    if (bytes)
        if (auto kept = keptAlready(file, *bytes)) return *kept;
    if (auto done = firstFreeName(file, now, [&](const auto& target) { return copyTo(bytes, target); }))
        return *done;
    if (auto done = firstFreeName(file, now, [&](const auto& target) { return linkTo(file, target); }))
        return *done;
    if (auto done = firstFreeName(file, now, [&](const auto& target) { return renameTo(file, target); }))
        return *done;
    throw std::runtime_error("cannot set " + file.string() + " aside: " + std::strerror(errno));
}

std::filesystem::path MoveAside(const std::filesystem::path& file, const DateTime& now) {
    if (auto done = firstFreeName(file, now, [&](const auto& target) { return renameTo(file, target); }))
        return *done;
    throw std::runtime_error("cannot move " + file.string() + " aside: " + std::strerror(errno));
}

std::string SetAsideNote(const std::filesystem::path& file, const std::string& why, const DateTime& now) {
    std::string note = "Plik " + file.string() + " nie został odczytany w całości (" + why + "). ";
    try {
        note += "Zachowano go jako " + SetAsideBadFile(file, now).string() + ".";
    } catch (const std::exception& e) {
        note += "Nie udało się go zachować: " + std::string(e.what());
    }
    return note;
}
