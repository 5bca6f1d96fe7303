#include "SystemdNotifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>

bool SystemdNotifier::active() const {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket && *socket;
}

std::chrono::microseconds SystemdNotifier::watchdogLimit() const {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0) return std::chrono::microseconds(0);
    return std::chrono::microseconds(usec);
}

void SystemdNotifier::send(const std::string& message) const {
    if (active()) sd_notify(0, message.c_str());
}

void SystemdNotifier::ready(const std::string& status) const {
    send("READY=1\nSTATUS=" + status);
}

void SystemdNotifier::status(const std::string& status) const {
    send("STATUS=" + status);
}

void SystemdNotifier::stopping() const {
    send("STOPPING=1");
}

void SystemdNotifier::watchdog() const {
    send("WATCHDOG=1");
}
