#pragma once

#include "TableLock.h"
#include "VehicleTable.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <exception>
#include <functional>

// Hands the window copies of the vehicle table: at once after a quiet spell, otherwise at most one
// per interval, and always one holding the latest change. A copy of 10,000 rows costs milliseconds,
// so making one per frame would make the fleet wait for the grid. Used on the sessions' thread only.
class GridFeed {
  public:
    GridFeed(const asio::any_io_executor& executor, TableLock& lock, const VehicleTable& table,
             SnapshotSink sink, std::chrono::milliseconds interval = std::chrono::milliseconds(100));

    // Called by the holder of the table lock after each change.
    void changed();
    // Before the sessions start. Off, no copy is made: nobody looks at a grid.
    void setEnabled(bool on) { m_enabled = on; }
    // Told when a copy planned for later could not be made; without it the copy is only missed.
    void setFailureSink(std::function<void(std::exception_ptr)> failed) { m_failed = std::move(failed); }

  private:
    asio::awaitable<void> sendLater();
    void send();

    TableLock& m_lock;
    const VehicleTable& m_table;
    SnapshotSink m_sink;
    std::chrono::steady_clock::duration m_interval;
    std::chrono::steady_clock::time_point m_lastSent{};
    asio::steady_timer m_timer;
    std::function<void(std::exception_ptr)> m_failed;
    bool m_enabled = true;
    bool m_armed = false;
    bool m_unsent = false;
};
