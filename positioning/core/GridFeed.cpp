#include "GridFeed.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

using SteadyClock = std::chrono::steady_clock;

GridFeed::GridFeed(const asio::any_io_executor& executor, TableLock& lock, const VehicleTable& table,
                   SnapshotSink sink, std::chrono::milliseconds interval)
    : m_lock(lock), m_table(table), m_sink(std::move(sink)), m_interval(interval), m_timer(executor) {}

void GridFeed::changed() {
    if (!m_enabled) return;
    m_unsent = true;
    // Sent by the lock holder itself when due: a timer waiting for the lock would queue behind
    // every session of a burst.
    if (SteadyClock::now() - m_lastSent >= m_interval) {
        send();
        return;
    }
    if (m_armed) return; // the copy already planned will hold this change
    m_armed = true;
    asio::co_spawn(m_timer.get_executor(), sendLater(), [this](const std::exception_ptr& e) {
        if (e && m_failed) m_failed(e);
    });
}

asio::awaitable<void> GridFeed::sendLater() {
    m_timer.expires_at(m_lastSent + m_interval);
    co_await m_timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    const TableLock::Hold held = co_await m_lock.hold();
    m_armed = false;
    try {
        if (m_unsent) send();
    } catch (...) {
        // The viewer only misses this copy; the next change sends another.
        if (m_failed) m_failed(std::current_exception());
    }
}

void GridFeed::send() {
    m_lastSent = SteadyClock::now();
    m_unsent = false;
    RefreshGridTable(m_table, m_sink);
}
