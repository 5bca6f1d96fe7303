#pragma once

#include "DeviceRefusal.h"
#include "Instant.h"
#include "VehicleRow.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

// Where every recorded position also goes: the position history, kept beside the table by a writer
// of its own. The table and Aktualne.txt never depend on it.
class HistoryFeed {
  public:
    virtual ~HistoryFeed() = default;
    // The row as a session just posted it, received at that moment by the server's clock. Called
    // under the table lock, so it never waits; the record's ticket, or 0 when it will not be kept
    // (memory bound reached).
    virtual std::uint64_t add(const VehicleRow& row, Instant received) = 0;
    // Waiting for the ticket is over: it is kept, or the history is failing and would keep a
    // session waiting for nothing.
    virtual bool settled(std::uint64_t ticket) const = 0;
    // The record of the ticket, and every one before it, is in the history.
    virtual bool kept(std::uint64_t ticket) const = 0;
};

// Where every recorded position goes besides the history, and every device refused: the events
// found in the reports. Told outside the table lock, on any of the server's threads; never waits.
class PositionWatcher {
  public:
    virtual ~PositionWatcher() = default;
    virtual void position(VehicleRow&& row, Instant received) = 0;
    virtual void refused(const DeviceRefusal&) {}
};

// Sessions waiting for their position to be kept in the history, each on a timer of its own, woken
// when the writer reports progress. Lives on the sessions' thread.
class HistoryWaits {
  public:
    // A history that works but lags: told, on the sessions' thread, when a wait first ends by its
    // bound, and once the history holds every record that such waits were cut short for.
    struct Lag {
        std::function<void(std::chrono::milliseconds bound)> behind;
        std::function<void(std::uint64_t waitsCut)> caughtUp;
    };

    explicit HistoryWaits(asio::any_io_executor executor);
    ~HistoryWaits();
    HistoryWaits(const HistoryWaits&) = delete;
    HistoryWaits& operator=(const HistoryWaits&) = delete;

    // Until the ticket is settled or the limit passes; whether it was settled.
    asio::awaitable<bool> wait(const HistoryFeed& feed, std::uint64_t ticket, std::chrono::milliseconds limit);
    // From any thread: the writer took more records, or its state changed.
    void progress(const HistoryFeed& feed);
    void setLag(Lag lag);

  private:
    struct State;
    std::shared_ptr<State> m_state;
};
