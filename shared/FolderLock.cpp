/*
 * Holds an exclusive flock() on a lock file for as long as the descriptor stays open. take() first
 * gives up a lock held before, then tries without waiting. Closing the descriptor, in release() or
 * through the destructor, is what unlocks; the file itself stays behind.
 */
#include "FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

FolderLock::~FolderLock() {
    release();
}

std::string FolderLock::lockFile(const std::string& folder, const std::string& programName) {
    return folder + (folder.ends_with('/') ? "" : "/") + programName + ".dane.lock";
}

FolderLock::Outcome FolderLock::take(const std::string& folder, const std::string& programName) {
    release();
    m_error.clear();
    const std::string path = lockFile(folder, programName);
    // Never a descriptor a started reader or server would keep: the lock must end with this process.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        m_error = path + ": " + std::strerror(errno);
        return Outcome::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return Outcome::HeldByAnother;
        m_error = path + ": " + std::strerror(error);
        return Outcome::Failed;
    }
    m_fd = fd;
    return Outcome::Taken;
}

void FolderLock::release() {
    if (m_fd < 0) return;
    ::close(m_fd);
    // Makes a second release(), such as the destructor's, do nothing.
    m_fd = -1;
}
