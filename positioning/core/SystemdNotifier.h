#pragma once

#include <chrono>
#include <string>

// systemd's notify protocol, spoken only when the service manager asked for it (NOTIFY_SOCKET);
// otherwise every call does nothing. Any thread may call.
class SystemdNotifier {
  public:
    bool active() const;
    // The watchdog's limit set for this process (WATCHDOG_USEC, WATCHDOG_PID); zero when none.
    std::chrono::microseconds watchdogLimit() const;

    void ready(const std::string& status) const;
    void status(const std::string& status) const;
    void stopping() const;
    void watchdog() const;

  private:
    void send(const std::string& message) const;
};
