#include "TableLock.h"

#include <asio/use_awaitable.hpp>

#include <stdexcept>

asio::awaitable<void> TableLock::lock() {
    // A free lock needs no trip through the executor's queue, which under load is long. Nobody is
    // passed: a release hands the lock straight to the first waiter, so it is never free while
    // someone waits.
    if (tryLock()) co_return;
    ++m_count;
    try {
        co_await m_channel.async_send(asio::error_code{}, 0, asio::use_awaitable);
    } catch (...) {
        --m_count;
        throw;
    }
}

asio::awaitable<TableLock::Hold> TableLock::hold() {
    co_await lock();
    co_return Hold(*this);
}

bool TableLock::tryLock() {
    ++m_count;
    if (m_channel.try_send(asio::error_code{}, 0)) return true;
    --m_count;
    return false;
}

void TableLock::unlock() {
    if (!m_channel.try_receive([](asio::error_code, int) {}))
        throw std::logic_error("table lock released while not held");
    --m_count;
}
