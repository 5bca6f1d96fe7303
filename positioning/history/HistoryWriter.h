#pragma once

#include "HistoryStore.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the writer tells the people watching the server. Texts are Polish, UTF-8.
struct HistoryNotice {
    enum class Kind {
        Failed,    // the store stopped working; positions wait in memory
        Dropping,  // the memory bound is reached; further positions are not kept
        CaughtUp,  // the store works and holds everything kept; says how many were dropped
        Displaced, // the store's file was deleted or replaced; the one at its place is written on
    };
    Kind kind;
    std::string text;
};

// Writes history records on a thread of its own, in batches: a batch is whatever has queued while
// the last one was written. Adding never waits. While the store fails the records queue up to a
// memory bound, later ones are dropped and counted; the store is opened again with growing pauses
// and catches up. Records are written in the order they were added, each once. A store that is no
// longer the one at its place (its file deleted or replaced) is closed and the one at its place
// opened, before a batch and again after it, so that no batch is held that lies outside it.
class HistoryWriter {
  public:
    using OpenStore = std::function<std::unique_ptr<HistoryStore>()>;
    using Now = std::function<Instant()>;

    struct Options {
        std::size_t memoryBound = std::size_t(64) << 20;
        std::size_t batchLimit = 5000;
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds lastRetry{30000};
        // Records older than this are deleted once a day, in small steps between batches; 0 keeps all.
        int retentionDays = 400;
        std::chrono::milliseconds pruneEvery = std::chrono::hours(24);
        std::size_t pruneStep = 2000;
        // At the end, how long the records still queued may take to reach a working store.
        std::chrono::milliseconds drainLimit{10000};
    };
    // Called on the writer's thread.
    struct Listeners {
        std::function<void(const HistoryNotice&)> notice;
        // The store took more records, or started or stopped working.
        std::function<void()> progress;
    };
    struct Stats {
        std::uint64_t accepted = 0;
        std::uint64_t held = 0;
        std::uint64_t dropped = 0;
        std::uint64_t batches = 0;
        std::uint64_t pruned = 0;
        std::uint64_t pruneSteps = 0;
        std::uint64_t prunePasses = 0;
        std::size_t queuedBytes = 0;
        bool working = true;
        std::string lastError;
    };

    HistoryWriter(OpenStore open, Options options, Listeners listeners = {}, Now now = InstantNow);
    // Writes what is queued while the store works, for at most drainLimit.
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    // The record's ticket (1, 2, 3... in the order added), or 0 when it was dropped.
    std::uint64_t add(HistoryRecord record);
    // Every ticket up to this one is in the store.
    std::uint64_t heldThrough() const { return m_held.load(); }
    // False from a failure until the store takes records again. Optimistic before the first open.
    bool storeWorking() const { return m_working.load(); }
    // Whether the store has been opened once (and made, when it was new).
    bool storeOpened() const { return m_opened.load(); }
    // answer runs on the writer's thread at its next turn between batches, waits and retries: the
    // writer is alive. One stuck in its store answers nothing until the store returns.
    void signOfLife(std::function<void()> answer);
    // Waits until the ticket is held, the store fails or the limit passes; whether it is held.
    bool waitHeld(std::uint64_t ticket, std::chrono::milliseconds limit);
    Stats stats() const;

  private:
    using Steady = std::chrono::steady_clock;
    void run();
    void tryOpen();
    void takeBatch();
    void writeBatch();
    bool reopenIfDisplaced(bool afterCommit);
    void batchHeld();
    void failed(const std::string& error);
    void pruneOnce();
    void endEpisodeIfCaughtUp();
    void notify(HistoryNotice::Kind kind, std::string text);
    void progress();

    OpenStore m_open;
    Options m_options;
    Listeners m_listeners;
    Now m_now;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_heldChanged;
    std::deque<HistoryRecord> m_queue;
    std::size_t m_queuedBytes = 0;
    std::uint64_t m_accepted = 0;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_droppedInEpisode = 0;
    bool m_dropNoticeDue = false;
    bool m_stop = false;
    std::vector<std::function<void()>> m_lifeAsked;
    std::string m_lastError;
    Stats m_counts;
    std::atomic<std::uint64_t> m_held{0};
    std::atomic<bool> m_working{true};
    std::atomic<bool> m_opened{false};

    // The writer thread's own.
    std::unique_ptr<HistoryStore> m_store;
    std::vector<HistoryRecord> m_batch;
    std::size_t m_batchBytes = 0;
    BatchToken m_token;
    bool m_inDoubt = false;
    bool m_episode = false;
    bool m_failNoticeGiven = false;
    bool m_dropNoticeGiven = false;
    Steady::time_point m_nextOpen;
    std::chrono::milliseconds m_retryPause;
    Steady::time_point m_nextPrune;

    std::thread m_thread;
};
