#include "HistoryFeed.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

struct HistoryWaits::State {
    explicit State(asio::any_io_executor executor) : executor(std::move(executor)) {}
    asio::any_io_executor executor;
    // Ticket -> the timer its session waits on; touched on the sessions' thread only.
    std::multimap<std::uint64_t, asio::steady_timer*> waiting;
};

HistoryWaits::HistoryWaits(asio::any_io_executor executor) : m_state(std::make_shared<State>(std::move(executor))) {}

HistoryWaits::~HistoryWaits() = default;

asio::awaitable<bool> HistoryWaits::wait(const HistoryFeed& feed, std::uint64_t ticket,
                                         std::chrono::milliseconds limit) {
    if (ticket == 0) co_return false;
    if (feed.settled(ticket)) co_return true;
    asio::steady_timer timer(m_state->executor, limit);
    m_state->waiting.emplace(ticket, &timer);
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    // A wake-up removes the entry before it cancels; a time-out leaves it here.
    for (auto [it, end] = m_state->waiting.equal_range(ticket); it != end; ++it)
        if (it->second == &timer) {
            m_state->waiting.erase(it);
            break;
        }
    co_return feed.settled(ticket);
}

void HistoryWaits::progress(const HistoryFeed& feed) {
    asio::post(m_state->executor, [state = m_state, &feed] {
        auto& waiting = state->waiting;
        for (auto it = waiting.begin(); it != waiting.end();) {
            // Tickets settle in order, except when the history fails: then every one at once.
            if (!feed.settled(it->first)) break;
            it->second->cancel();
            it = waiting.erase(it);
        }
    });
}
