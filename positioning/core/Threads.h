#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <latch>
#include <memory>
#include <pthread.h>
#include <sched.h>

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

// The cores this process may run on (taskset and cgroups' cpusets narrow them), at least one.
inline int AvailableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}
