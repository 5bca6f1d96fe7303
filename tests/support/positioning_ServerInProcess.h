#pragma once

// For tests that drive a whole BeaconhallServer in the test's own process.

#include "BeaconhallServer.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

// Returns once every session has ended (20 s at most).
inline void SettleServer(BeaconhallServer& server) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        std::promise<int> open;
        auto answer = open.get_future();
        server.checkAlive([&](const ServerCounts& c) { open.set_value(c.openConnections); });
        if (answer.get() == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The row as the table holds it now, read on the sessions' thread.
inline std::optional<VehicleRow> ServerRow(BeaconhallServer& server, const std::string& name) {
    std::optional<VehicleRow> out;
    server.sessionsThread().run([&] {
        if (const VehicleRow* r = server.table().find(name)) out = *r;
    });
    return out;
}
