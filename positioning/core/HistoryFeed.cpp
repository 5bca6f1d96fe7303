#include "HistoryFeed.h"

#include <algorithm>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

struct HistoryWaits::State {
    explicit State(asio::any_io_executor executor) : executor(std::move(executor)) {}
    asio::any_io_executor executor;
    // Ticket -> the timer its session waits on; touched on the sessions' thread only.
    std::multimap<std::uint64_t, asio::steady_timer*> waiting;
    Lag lag;
    // While lagging: the last ticket a wait was cut short for, and how many were.
    bool lagging = false;
    std::uint64_t lagTicket = 0;
    std::uint64_t cut = 0;

    void waitCut(std::uint64_t ticket, std::chrono::milliseconds bound) {
        ++cut;
        lagTicket = std::max(lagTicket, ticket);
        if (std::exchange(lagging, true)) return;
        if (lag.behind) lag.behind(bound);
    }
    void caughtUpIfKept(const HistoryFeed& feed) {
        if (!lagging || !feed.kept(lagTicket)) return;
        lagging = false;
        if (lag.caughtUp) lag.caughtUp(std::exchange(cut, 0));
    }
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
    const bool settled = feed.settled(ticket);
    if (!settled) m_state->waitCut(ticket, limit);
    co_return settled;
}

void HistoryWaits::setLag(Lag lag) {
    m_state->lag = std::move(lag);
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
        state->caughtUpIfKept(feed);
    });
}
