#pragma once

// modemsim as a real process, and a reader's end of one of its pseudo-terminals.

#include "TestPaths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

using namespace std::chrono_literals;

class ModemSimProcess {
  public:
    explicit ModemSimProcess(const std::vector<std::string>& args) {
        int out[2];
        if (::pipe(out) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv;
            static std::string program = kestaBinaryDir() + "/tools/modemsim/modemsim";
            argv.push_back(program.data());
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        m_out = out[0];
    }
    ~ModemSimProcess() {
        stop();
        if (m_out >= 0) ::close(m_out);
    }
    ModemSimProcess(const ModemSimProcess&) = delete;
    ModemSimProcess& operator=(const ModemSimProcess&) = delete;

    // The next line printed, empty when none comes in time.
    std::string nextLine(std::chrono::milliseconds within = 20s) {
        const auto until = std::chrono::steady_clock::now() + within;
        for (;;) {
            const auto eol = m_buffer.find('\n');
            if (eol != std::string::npos) {
                std::string line = m_buffer.substr(0, eol);
                m_buffer.erase(0, eol + 1);
                return line;
            }
            if (!readSome(until)) return {};
        }
    }

    // SIGTERM and the exit code (-1 when killed by a signal or already collected).
    int stop() {
        if (m_pid <= 0) return m_exit;
        ::kill(m_pid, SIGTERM);
        return waitExit();
    }
    int waitExit() {
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid)
            m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_pid = -1;
        return m_exit;
    }

  private:
    bool readSome(std::chrono::steady_clock::time_point until) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n <= 0) return false;
        m_buffer.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_exit = -1;
    std::string m_buffer;
};

// The reader's side of a modem port, opened raw as a serial program opens it.
class PtyLine {
  public:
    explicit PtyLine(const std::string& device) : m_fd(::open(device.c_str(), O_RDWR | O_NOCTTY)) {
        termios raw{};
        if (m_fd >= 0 && ::tcgetattr(m_fd, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(m_fd, TCSANOW, &raw);
        }
    }
    ~PtyLine() { close(); }
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Everything received up to and including the first `what`, which is taken off the line; empty
    // when it does not come in time (what did come stays for the next call).
    std::string until(std::string_view what, std::chrono::milliseconds within = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            const auto at = m_buffer.find(what);
            if (at != std::string::npos) {
                std::string got = m_buffer.substr(0, at + what.size());
                m_buffer.erase(0, at + what.size());
                return got;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0) m_buffer.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Exactly n bytes; fewer when they do not come in time.
    std::string take(std::size_t n, std::chrono::milliseconds within = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (m_buffer.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t r = ::read(m_fd, buf, sizeof buf);
            if (r > 0) m_buffer.append(buf, static_cast<std::size_t>(r));
        }
        std::string got = m_buffer.substr(0, std::min(n, m_buffer.size()));
        m_buffer.erase(0, got.size());
        return got;
    }

  private:
    int m_fd = -1;
    std::string m_buffer;
};
