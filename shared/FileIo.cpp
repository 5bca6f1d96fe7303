#include "FileIo.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(err));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

std::optional<std::string> ReadFileIfExists(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) throw std::runtime_error("cannot read " + path.string() + ": not a file");
    return ReadWholeFile(path);
}

std::filesystem::path FollowSymlinks(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) throw std::runtime_error("cannot follow " + path.string() + ": " + std::strerror(errno));
        target.resize(static_cast<std::size_t>(n));
        const std::filesystem::path next(target);
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    throw std::runtime_error("cannot follow " + path.string() + ": " + std::strerror(ELOOP));
}

namespace {

std::mutex& watcherMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const DurableStepWatcher>& watcherSlot() {
    static std::shared_ptr<const DurableStepWatcher> watcher;
    return watcher;
}

void tell(DurableStep step, const std::filesystem::path& path) {
    std::shared_ptr<const DurableStepWatcher> watcher;
    {
        const std::lock_guard guard(watcherMutex());
        watcher = watcherSlot();
    }
    if (watcher) (*watcher)(step, path);
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
    return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
}

// The old file's mode, owner and group, after making sure the process may write it: the kernel's own
// check on opening for writing, so read-only files, foreign files and root's rights all count as a
// plain write would count them. Nothing when there is no old file.
std::optional<struct stat> writableOldFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    const int rc = ::fstat(fd, &st);
    const int err = errno;
    ::close(fd);
    if (rc != 0) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(err));
    if (!S_ISREG(st.st_mode)) throw std::runtime_error("cannot write " + path.string() + ": not a file");
    return st;
}

// Beside the file, so the rename stays within one file system; the mark makes leftovers ours.
std::string tempTemplate(const std::filesystem::path& path) {
    return folderOf(path) / ("." + path.filename().string() + std::string(AtomicTempMark) + "XXXXXX");
}

// What stands at a name instead of a file, as the operator is told.
std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "katalog";
    if (S_ISFIFO(mode)) return "potok (FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "urządzenie";
    if (S_ISSOCK(mode)) return "gniazdo";
    return "coś innego";
}

// A new temporary file beside path, created with mode so the umask and the folder's default ACL
// apply as to any new file. Returns its descriptor and fills name.
int createTemporary(const std::filesystem::path& path, mode_t mode, std::string& name) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = tempTemplate(path);
        for (std::size_t i = name.size() - 6; i < name.size(); ++i)
            name[i] = letters[random() % (sizeof letters - 1)];
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

void SetDurableStepWatcher(DurableStepWatcher watcher) {
    auto next = watcher ? std::make_shared<const DurableStepWatcher>(std::move(watcher)) : nullptr;
    const std::lock_guard guard(watcherMutex());
    watcherSlot() = std::move(next);
}

void SyncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot sync " + folder.string() + ": " + std::strerror(errno));
    int rc;
    do
        rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    // EINVAL: the file system keeps no folder to sync (it has nothing to lose at a power cut either).
    if (rc != 0 && err != EINVAL)
        throw std::runtime_error("cannot sync " + folder.string() + ": " + std::strerror(err));
    tell(DurableStep::FolderSync, folder);
}

std::optional<std::string> AtomicTempTarget(std::string_view name) {
    constexpr std::size_t randomPart = 6;
    if (name.size() < 2 + AtomicTempMark.size() + randomPart || name.front() != '.') return std::nullopt;
    const std::string_view tail = name.substr(name.size() - randomPart);
    for (const char c : tail)
        if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
    std::string_view rest = name.substr(1, name.size() - 1 - randomPart);
    if (!rest.ends_with(AtomicTempMark)) return std::nullopt;
    rest.remove_suffix(AtomicTempMark.size());
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

std::vector<std::string> RemoveAtomicLeftovers(const std::filesystem::path& folder,
                                               const std::function<bool(std::string_view)>& ownTarget) {
    std::vector<std::string> removed;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::optional<std::string> target = AtomicTempTarget(name);
        if (!target || !ownTarget(*target)) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(it->path().c_str()) == 0) removed.push_back(name);
    }
    return removed;
}

bool WriteNewFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    std::string tmpl = tempTemplate(path);
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    bool written = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    int err = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
        written = false;
        err = errno;
    }
    if (!written) {
        ::unlink(tmpl.c_str());
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(err));
    }
    // A link never replaces: the name is claimed whole or not at all.
    const bool linked = ::link(tmpl.c_str(), path.c_str()) == 0;
    err = errno;
    ::unlink(tmpl.c_str());
    if (!linked) {
        if (err == EEXIST) return false;
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(err));
    }
    tell(DurableStep::Link, path);
    // The new name and the temporary's removal reach the disk together.
    SyncFolder(folderOf(path));
    return true;
}

void WriteFileAtomically(const std::filesystem::path& requested, std::string_view bytes, mode_t newFileMode) {
    // The link stays; its target is what gets replaced, in the target's own folder.
    const std::filesystem::path path = FollowSymlinks(requested);
    const std::optional<struct stat> old = writableOldFile(path);
    std::string tmpl = tempTemplate(path);
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    auto fail = [&](const char* what) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmpl.c_str());
        throw std::runtime_error(std::string(what) + " " + path.string() + ": " + std::strerror(err));
    };
    if (old) {
        // Owner first: a change of owner clears the set-id bits that the mode then puts back. Who may
        // not give a file away may still be able to keep its group.
        if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
            [[maybe_unused]] const int groupKept = ::fchown(fd, static_cast<uid_t>(-1), old->st_gid);
        }
        if (::fchmod(fd, old->st_mode & 07777) != 0) fail("cannot write");
    } else if (::fchmod(fd, newFileMode) != 0) {
        fail("cannot write");
    }
    if (!WriteAll(fd, bytes)) fail("cannot write");
    if (::fsync(fd) != 0) fail("cannot flush");
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(err));
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        throw std::runtime_error("cannot replace " + path.string() + ": " + std::strerror(err));
    }
    tell(DurableStep::Rename, path);
    SyncFolder(folderOf(path));
}

void WriteExportFile(const std::filesystem::path& path, std::string_view bytes) {
    const auto refuse = [&](const std::string& why) { throw std::runtime_error(path.string() + ": " + why); };
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            refuse("pod tą nazwą jest " + kindOf(st.st_mode) + ", a nie plik");
        if (S_ISREG(st.st_mode) &&
            ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
            refuse(std::strerror(errno));
    } else if (errno != ENOENT) {
        refuse(std::strerror(errno));
    }
    std::string tmp;
    const int fd = createTemporary(path, 0644, tmp);
    if (fd < 0) refuse(std::strerror(errno));
    bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    int err = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
        written = false;
        err = errno;
    }
    // rename() replaces the name itself: a link there is gone, whatever it pointed to stays as it was.
    if (!written || ::rename(tmp.c_str(), path.c_str()) != 0) {
        if (written) err = errno;
        ::unlink(tmp.c_str());
        refuse(std::strerror(err));
    }
    tell(DurableStep::Rename, path);
    SyncFolder(folderOf(path));
}
