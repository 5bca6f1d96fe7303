#pragma once

#include "Clock.h"
#include "EventDetector.h"
#include "HistoryFeed.h"
#include "HistorySettings.h"
#include "MailQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// An event as it now stands in the store, and what its change means for those who watch.
struct StoredEvent {
    FleetEvent event;
    EventTell tell = EventTell::Nothing;
};

// The events of one server, found on a thread of its own: the sessions hand it their positions
// and never wait for it, its clock finds the silences, and it keeps what it finds in the history's
// store (its own connection), in batches, and tells the window. New events of the kinds [Poczta]
// names go out by mail at once, whatever the store does. While the store is away changes wait in
// memory, up to a bound; before the store has first been read (the events a stopped server left
// open) positions wait too, so nothing is told twice.
class EventEngine final : public PositionWatcher {
  public:
    struct Setup {
        HistorySettings history;
        EventSettings settings;
        MailSettings mail;
        const Clock* clock = nullptr; // null: the system clock
        // How often the clock is looked at for silences.
        std::chrono::milliseconds tick{5000};
        // Positions are looked at, and changes stored, in batches gathered this long: a busy fleet
        // costs a wake-up and a transaction a batch, not one a frame.
        std::chrono::milliseconds gather{100};
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds lastRetry{30000};
        // How often the office's places are read again.
        std::chrono::milliseconds placesEvery{60000};
        MailQueue::Options mailOptions;
        std::size_t maxWaiting = 200000; // positions, and changes, held while the store is away
        // At the end, how long what waits may still take to reach a working store.
        std::chrono::milliseconds drainLimit{5000};
        // Whether the history's writer has opened the store; the events wait for it, at most
        // firstOpenWait (null: they do not wait).
        std::function<bool()> storeOpened;
        std::chrono::milliseconds firstOpenWait{10000};
    };
    // Called on the engine's thread.
    struct Listeners {
        // Events stored: new, changed, acknowledged.
        std::function<void(std::vector<StoredEvent>)> changed;
        // Polish, UTF-8: the store or the mail away and back.
        std::function<void(const std::string&)> notice;
    };

    EventEngine(Setup setup, Listeners listeners);
    ~EventEngine() override;
    EventEngine(const EventEngine&) = delete;
    EventEngine& operator=(const EventEngine&) = delete;

    // From the sessions, after the lock.
    void position(VehicleRow&& row, Instant received) override;
    // The table as the server loaded it at start.
    void known(const std::vector<VehicleRow>& rows);
    void listening(bool on);
    void forget(const std::string& vehicle);
    // A device the server refused: an event of kind urzadzenie for each refusal err.txt tells of (at
    // most one a minute per address or vehicle), so a flood is no flood of events. From any thread.
    void refused(const DeviceRefusal& refusal) override;
    // Acknowledges the events with the operator's note; done gets the moment and the failure (empty
    // when none), on the engine's thread. The window is told of each event acknowledged.
    void acknowledge(std::vector<std::int64_t> ids, std::string note,
                     std::function<void(Instant at, const std::string& error)> done);
    // The newest events of this server (at most limit) and how many of all wait for an
    // acknowledgement; on the engine's thread.
    void recent(
        std::size_t limit,
        std::function<void(std::vector<FleetEvent>, std::size_t waiting, const std::string& error)> answer);
    // A round trip through the engine's thread (tests, benchmarks): answer runs once what came
    // before it has been looked at and, while the store works, stored.
    void settle(std::function<void()> answer);

    const MailQueue& mail() const { return *m_mail; }
    std::size_t vehiclesWatched() const;

  private:
    using Job = std::function<void()>;
    void run();
    void post(Job job);
    void tryOpen();
    void detect();
    void keep(std::vector<EventChange>& changes);
    // Stores what waits once a batch has gathered (or at once when asked).
    void save(bool now = false);
    void failed(const std::string& error);
    void pruneOnce();
    void mailOut(const EventChange& change);

    Setup m_setup;
    Listeners m_listeners;
    SystemClock m_systemClock;
    const Clock* m_clock;
    std::unique_ptr<MailQueue> m_mail;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    struct Report {
        VehicleRow row;
        Instant received;
    };
    std::vector<Report> m_reports;
    std::vector<Job> m_jobs;
    std::uint64_t m_reportsDropped = 0;

    // The engine thread's own.
    EventDetector m_detector;
    std::unique_ptr<HistoryStore> m_store;
    bool m_resumed = false;
    std::vector<Report> m_early; // positions taken before the store was first read
    // Changes not yet stored, one per event, in the order first seen.
    std::vector<EventChange> m_pending;
    std::unordered_map<std::uint64_t, std::size_t> m_pendingAt;
    std::unordered_map<std::uint64_t, std::int64_t> m_ids; // open events' keys and their ids
    std::uint64_t m_changesDropped = 0;
    std::chrono::steady_clock::time_point m_nextOpen;
    std::chrono::milliseconds m_retryPause;
    bool m_failNoticeGiven = false;
    std::chrono::steady_clock::time_point m_nextTick;
    std::chrono::steady_clock::time_point m_nextPlaces;
    std::chrono::steady_clock::time_point m_nextPrune;
    std::chrono::steady_clock::time_point m_firstPending;
    std::atomic<std::size_t> m_watched{0};

    std::thread m_thread;
};

// A new event, or a vehicle leaving a place, as its own message and as a line of a digest.
MailItem EventMailItem(const FleetEvent& event, EventTell tell, const std::string& program);
// 2026-03-01 08:05:00, the local time of the moment.
std::string EventTimeText(Instant t);
