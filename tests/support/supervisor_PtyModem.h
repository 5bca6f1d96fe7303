#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

// A serial port as a real pseudo-terminal, with a thread on the master side that plays a modem:
// it answers "OK" after a delay to every CR it receives, or stays silent.
class PtyModem {
  public:
    enum class Mode { Answers, Silent };
    explicit PtyModem(Mode mode, std::chrono::milliseconds delay = std::chrono::milliseconds(30))
        : m_mode(mode), m_delay(delay) {
        char name[256];
        termios raw{};
        ::cfmakeraw(&raw); // no echo: bytes put into the line reach the port only
        if (::openpty(&m_master, &m_slaveKeeper, name, &raw, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        m_device = name;
        m_thread = std::thread([this] { run(); });
    }
    ~PtyModem() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        ::close(m_master);
        ::close(m_slaveKeeper);
    }
    PtyModem(const PtyModem&) = delete;
    PtyModem& operator=(const PtyModem&) = delete;

    const std::string& device() const { return m_device; }
    int commandsSeen() const { return m_commands; }
    // Bytes the modem sends now, unasked, as a late answer or a RING would arrive.
    void send(const std::string& bytes) {
        [[maybe_unused]] auto written = ::write(m_master, bytes.data(), bytes.size());
    }

  private:
    void run() {
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            char buf[64];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\r') continue;
                ++m_commands;
                if (m_mode == Mode::Silent) continue;
                std::unique_lock lock(m_mutex);
                if (m_wake.wait_for(lock, m_delay, [this] { return m_stop.load(); })) return;
                [[maybe_unused]] auto written = ::write(m_master, "\r\nOK\r\n", 6);
            }
        }
    }

    Mode m_mode;
    std::chrono::milliseconds m_delay;
    int m_master = -1;
    int m_slaveKeeper = -1; // keeps the slave side open between probes
    std::string m_device;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex; // the answer's delay ends early when the modem is taken down
    std::condition_variable m_wake;
    std::atomic<int> m_commands{0};
    std::thread m_thread;
};

// Holds a device exclusively (flock), as a running reader does.
class PortHolder {
  public:
    explicit PortHolder(const std::string& device) : m_fd(::open(device.c_str(), O_RDWR | O_NOCTTY)) {
        m_locked = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~PortHolder() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool holds() const { return m_locked; }
    int fd() const { return m_fd; }

  private:
    int m_fd = -1;
    bool m_locked = false;
};
