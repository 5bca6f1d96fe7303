#pragma once

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

// Files of this process cannot grow beyond `bytes` while it lives: a write past that point fails.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) : m_oldHandler(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool set() const { return m_set; }

  private:
    void (*m_oldHandler)(int);
    rlimit m_old{};
    bool m_set = false;
};

// Runs work in a child process that the system kills (SIGXFSZ) the moment a file of it would grow
// past `bytes`: a crash in the middle of a write, at a known point. Returns the child's wait status.
inline int StatusOfChildKilledWhileWriting(rlim_t bytes, const std::function<void()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        try {
            work();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    return status;
}
