/*
 * Carries news from the server's threads to the window's thread. Each kind of news is stored in a
 * member first, and a call is queued only if that kind's pending flag was clear, so a burst costs
 * one call that reads whatever is stored by then. The queued work refers to the bridge's members,
 * so the bridge must outlive it.
 */
#include "QtBridge.h"

#include <QMetaObject>
#include <QTimer>

#include <iostream>

QtBridge::QtBridge(QObject* windowThreadObject, Handlers handlers)
    : m_target(windowThreadObject), m_handlers(std::move(handlers)) {}

void QtBridge::runOnWindowThread(std::function<void()> work) {
    QObject* target = m_target.data();
    // Queued even when called on the window's own thread, so the work never runs inside the
    // caller.
    if (target) QMetaObject::invokeMethod(target, std::move(work), Qt::QueuedConnection);
}

void QtBridge::post(std::atomic<bool>& pending, std::function<void()> work) {
    if (pending.exchange(true)) return; // the window has not yet taken the last news
    runOnWindowThread([&pending, work = std::move(work)] {
        // Cleared before the work, so news arriving meanwhile queues another call. Cleared
        // afterwards, news stored after the work had read its member would find the flag set and
        // stay unshown.
        pending = false;
        work();
    });
}

void QtBridge::postSparingly(std::atomic<bool>& pending, std::function<void()> work) {
    if (pending.exchange(true)) return; // the window has not yet taken the last news
    runOnWindowThread([this, &pending, work = std::move(work)] {
        // Shown at once, with the flag left set for the next 100 ms: counts of 5, 6 and 7 at 0, 30
        // and 80 ms show as 5, then 7.
        work();
        // News of the next tenth of a second is shown once, at its end: a label redrawn for every
        // connection of a busy fleet would take the window thread a core's fifth.
        QTimer::singleShot(100, m_target.data(), [&pending, work] {
            pending = false;
            work();
        });
    });
}

void QtBridge::connectionOpened(std::int32_t packetCounter) {
    m_counter = packetCounter;
    postSparingly(m_counterPending, [this] {
        if (m_handlers.connectionOpened) m_handlers.connectionOpened(m_counter.load());
    });
}

void QtBridge::connectionCountChanged(int openConnections) {
    m_open = openConnections;
    postSparingly(m_openPending, [this] {
        if (m_handlers.connectionCount) m_handlers.connectionCount(m_open.load());
    });
}

template <typename Copy>
void QtBridge::postNewest(Copy& slot, Copy copy, std::atomic<bool>& pending,
                          const std::function<void(Copy)>& handler) {
    {
        // Stored before the flag is tried, so a call already queued picks up this copy. Slot and
        // handler are captured by reference and must be members.
        std::lock_guard guard(m_snapshotMutex);
        slot = std::move(copy);
    }
    post(pending, [this, &slot, &handler] {
        Copy newest;
        {
            std::lock_guard guard(m_snapshotMutex);
            newest = slot;
        }
        // Called outside the lock, so a slow handler doesn't hold up the server's threads.
        if (handler && newest) handler(std::move(newest));
    });
}

void QtBridge::tableChanged(VehicleSnapshot snapshot) {
    postNewest(m_snapshot, std::move(snapshot), m_tablePending, m_handlers.table);
}

void QtBridge::devicesWaitingChanged(WaitingSnapshot waiting) {
    postNewest(m_waiting, std::move(waiting), m_waitingPending, m_handlers.waiting);
}

void QtBridge::eventsChanged(const std::vector<StoredEvent>& events) {
    {
        std::lock_guard guard(m_eventsMutex);
        m_events.insert(m_events.end(), events.begin(), events.end());
    }
    post(m_eventsPending, [this] {
        std::vector<StoredEvent> taken;
        {
            std::lock_guard guard(m_eventsMutex);
            taken.swap(m_events);
        }
        // The list can be empty: events added between clearing the flag and the swap go with this
        // call, and the one queued for them finds nothing.
        if (m_handlers.events && !taken.empty()) m_handlers.events(std::move(taken));
    });
}

void QtBridge::sessionFailed(const std::string& what) {
    std::cerr << "Beaconhall: session: " << what << std::endl;
}

void QtBridge::failed(const std::string& what) {
    std::cerr << "Beaconhall: " << what << std::endl;
}

void QtBridge::note(const std::string& text) {
    std::cerr << "Beaconhall: " << text << std::endl;
}
