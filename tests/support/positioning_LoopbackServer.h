#pragma once

// The core of Beaconhall on an ephemeral loopback port, for session tests: the sessions' thread,
// the table and its lock, the context they share, and the session failures the listener reports.

#include "DeviceSession.h"
#include "Listener.h"

#include <mutex>
#include <string>
#include <vector>

struct LoopbackServer {
    LoopbackServer() {
        ctx.openConnections = [this] { return listener.openConnections(); };
    }

    std::vector<std::string> failures() {
        std::lock_guard g(failuresMutex);
        return failureTexts;
    }
    void clearFailures() {
        std::lock_guard g(failuresMutex);
        failureTexts.clear();
    }

    FakeClock clock{DateTime::fromParts(2024, 5, 24, 10, 30, 0)};
    IoThread io;
    TableLock lock{io.context().get_executor()};
    VehicleTable table;
    ServerContext ctx{clock, lock, table};
    std::mutex failuresMutex;
    std::vector<std::string> failureTexts;
    Listener listener{
        io, [this](std::shared_ptr<SocketConnection> c) { return ServeConnection(std::move(c), ctx); },
        [this](std::exception_ptr e) {
            std::lock_guard g(failuresMutex);
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                failureTexts.push_back(x.what());
            }
        }};
};
