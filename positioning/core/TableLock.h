#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <atomic>
#include <utility>

// The one lock of the vehicle table: one holder, not re-entrant, taken without a time limit.
// Sessions co_await it, so a waiting session holds no thread. A channel with room for one message
// is the semaphore: sending takes the lock, receiving releases it. The concurrent variant lets the
// window thread ask and try without going through the sessions' thread.
class TableLock {
  public:
    explicit TableLock(const asio::any_io_executor& executor) : m_channel(executor, 1) {}

    // The lock held for a scope: let go when the hold goes, on a failure too. An empty hold holds
    // nothing.
    class Hold {
      public:
        Hold() = default;
        Hold(Hold&& other) noexcept : m_lock(std::exchange(other.m_lock, nullptr)) {}
        Hold& operator=(Hold&& other) noexcept {
            if (this != &other) {
                release();
                m_lock = std::exchange(other.m_lock, nullptr);
            }
            return *this;
        }
        ~Hold() { release(); }
        void release() {
            if (m_lock) std::exchange(m_lock, nullptr)->unlock();
        }
        explicit operator bool() const { return m_lock != nullptr; }

      private:
        friend class TableLock;
        explicit Hold(TableLock& lock) : m_lock(&lock) {}
        TableLock* m_lock = nullptr;
    };

    // Waits as long as it takes: `const auto held = co_await lock.hold();`
    asio::awaitable<Hold> hold();
    // Empty when another holds it.
    Hold tryHold() { return tryLock() ? Hold(*this) : Hold(); }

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
