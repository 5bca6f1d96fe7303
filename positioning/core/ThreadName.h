#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <latch>
#include <memory>
#include <pthread.h>

// Names the calling thread as `top -H` and /proc show it (15 characters at most), so the CPU each of
// the server's jobs takes can be told apart.
inline void NameThisThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

// Names every thread of a pool of `threads`: each takes one task, held until all have theirs.
inline void NamePoolThreads(asio::thread_pool& pool, int threads, const char* name) {
    auto all = std::make_shared<std::latch>(threads);
    for (int i = 0; i < threads; ++i)
        asio::post(pool, [all, name] {
            NameThisThread(name);
            all->arrive_and_wait();
        });
    all->wait();
}
