#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>

// Runs f on a pool thread and resumes the calling coroutine on its own executor; f's exception
// reaches the caller. For work that waits for the disk, so the sessions' thread goes on serving.
template <typename F> asio::awaitable<void> RunOnPool(asio::thread_pool& pool, F f) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer done(executor, asio::steady_timer::time_point::max());
    std::exception_ptr error;
    asio::post(pool, [&] {
        try {
            f();
        } catch (...) {
            error = std::current_exception();
        }
        asio::post(executor, [&done] { done.cancel(); });
    });
    co_await done.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (error) std::rethrow_exception(error);
}
