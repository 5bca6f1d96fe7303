#pragma once

#include "DeviceSession.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <mutex>

// The one place where the sessions' thread meets the window's thread. News is posted, never
// waited for, and bursts are coalesced: the window sees the newest state when it gets round to it.
class QtBridge final : public SessionObserver {
  public:
    struct Handlers {
        std::function<void(std::int32_t packetCounter)> connectionOpened;
        std::function<void(int openConnections)> connectionCount;
        std::function<void(VehicleSnapshot)> table;
    };

    QtBridge(QObject* windowThreadObject, Handlers handlers);

    // Runs work on the window's thread, later; dropped when the window is gone.
    void runOnWindowThread(std::function<void()> work);

    void connectionOpened(std::int32_t packetCounter) override;
    void connectionCountChanged(int openConnections) override;
    void tableChanged(VehicleSnapshot snapshot) override;

  private:
    void post(std::atomic<bool>& pending, std::function<void()> work);
    // As post, but shown at most once a tenth of a second, the newest news last.
    void postSparingly(std::atomic<bool>& pending, std::function<void()> work);

    QPointer<QObject> m_target;
    Handlers m_handlers;
    std::atomic<std::int32_t> m_counter{0};
    std::atomic<int> m_open{0};
    std::mutex m_snapshotMutex;
    VehicleSnapshot m_snapshot;
    std::atomic<bool> m_counterPending{false};
    std::atomic<bool> m_openPending{false};
    std::atomic<bool> m_tablePending{false};
};
