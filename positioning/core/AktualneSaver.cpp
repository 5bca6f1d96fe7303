#include "AktualneSaver.h"

#include "Aktualne.h"
#include "RunOnPool.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

struct AktualneSaver::Waiter {
    Waiter(const asio::any_io_executor& executor, std::uint64_t change)
        : change(change), wake(executor, asio::steady_timer::time_point::max()) {}
    std::uint64_t change;
    asio::steady_timer wake;
    std::exception_ptr error;
};

AktualneSaver::AktualneSaver(TableLock& lock, const VehicleTable& table, asio::thread_pool& pool,
                             WriteText write)
    : m_lock(lock), m_table(table), m_pool(pool), m_write(std::move(write)) {}

asio::awaitable<void> AktualneSaver::saved(std::uint64_t change) {
    if (change <= m_savedThrough) co_return;
    auto executor = co_await asio::this_coro::executor;
    auto waiter = std::make_shared<Waiter>(executor, change);
    m_waiters.push_back(waiter);
    if (!m_saving) {
        m_saving = true;
        asio::co_spawn(executor, saveWhileWaited(), asio::detached);
    }
    co_await waiter->wake.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (waiter->error) std::rethrow_exception(waiter->error);
}

asio::awaitable<void> AktualneSaver::saveWhileWaited() {
    while (!m_waiters.empty()) {
        std::exception_ptr error;
        std::string& text = m_text;
        std::uint64_t covered = 0;
        {
            const TableLock::Hold held = co_await m_lock.hold();
            covered = m_changes;
            try {
                m_lines.text(m_table, text);
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (!error) {
            try {
                co_await RunOnPool(m_pool, [this, &text] { m_write(text); });
                m_savedThrough = std::max(m_savedThrough, covered);
            } catch (...) {
                error = std::current_exception();
            }
        }
        wake(covered, error);
    }
    m_saving = false;
}

void AktualneSaver::wake(std::uint64_t covered, const std::exception_ptr& error) {
    auto first = std::stable_partition(m_waiters.begin(), m_waiters.end(),
                                       [covered](const auto& w) { return w->change > covered; });
    for (auto it = first; it != m_waiters.end(); ++it) {
        (*it)->error = error;
        (*it)->wake.cancel();
    }
    m_waiters.erase(first, m_waiters.end());
}
