#pragma once

#include "BeaconhallServer.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <mutex>

// The one place where the server's threads meet the window's thread. News is posted, never waited
// for; the server's copies of the table already come at most ten a second, and one that comes
// while the window has not yet taken the last is all it takes: the window sees the newest.
class QtBridge final : public ServerObserver {
  public:
    struct Handlers {
        std::function<void(std::int32_t packetCounter)> connectionOpened;
        std::function<void(int openConnections)> connectionCount;
        std::function<void(VehicleSnapshot)> table;
        std::function<void(WaitingSnapshot)> waiting;
        std::function<void(std::vector<StoredEvent>)> events;
    };

    QtBridge(QObject* windowThreadObject, Handlers handlers);

    // Runs work on the window's thread, later; dropped when the window is gone.
    void runOnWindowThread(std::function<void()> work);

    void connectionOpened(std::int32_t packetCounter) override;
    void connectionCountChanged(int openConnections) override;
    void tableChanged(VehicleSnapshot snapshot) override;
    void devicesWaitingChanged(WaitingSnapshot waiting) override;
    // The window reads downloads from the server's board as it redraws.
    void downloadEnded(const std::string&, const DownloadProgress&) override {}
    // On standard error, where the window's reports have always gone.
    void sessionFailed(const std::string& what) override;
    void failed(const std::string& what) override;
    void note(const std::string& text) override;
    // What comes while the window has not taken the last is added to it: every change reaches it.
    void eventsChanged(const std::vector<StoredEvent>& events) override;

  private:
    void post(std::atomic<bool>& pending, std::function<void()> work);
    // Keeps the newest copy in slot and hands it to the handler at the window's next turn; copies
    // that come meanwhile replace it.
    template <typename Copy>
    void postNewest(Copy& slot, Copy copy, std::atomic<bool>& pending,
                    const std::function<void(Copy)>& handler);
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
    WaitingSnapshot m_waiting;
    std::atomic<bool> m_waitingPending{false};
    std::mutex m_eventsMutex;
    std::vector<StoredEvent> m_events;
    std::atomic<bool> m_eventsPending{false};
};
