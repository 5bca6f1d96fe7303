#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <atomic>

// The one lock of the vehicle table: one holder, not re-entrant, taken without a time limit.
// Sessions co_await it, so a waiting session holds no thread. A channel with room for one message
// is the semaphore: sending takes the lock, receiving releases it. The concurrent variant lets the
// window thread ask and try without going through the sessions' thread.
class TableLock {
  public:
    explicit TableLock(const asio::any_io_executor& executor) : m_channel(executor, 1) {}

    // Waits as long as it takes.
    asio::awaitable<void> lock();
    bool tryLock();
    void unlock();
    // Held or waited for.
    bool isLocked() const { return m_count.load() > 0; }
    // The sessions' executor.
    asio::any_io_executor executor() { return m_channel.get_executor(); }

  private:
    asio::experimental::concurrent_channel<void(asio::error_code, int)> m_channel;
    std::atomic<int> m_count{0};
};
