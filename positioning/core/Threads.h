#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <latch>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

// Names the calling thread as `top -H` and /proc show it (15 characters at most), so the CPU each of
// the server's jobs takes can be told apart.
inline void NameThisThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

// Names every thread of a pool of `threads`, and gives each the nice value: each takes one task,
// held until all have theirs. A pool of work that may wait (archives) runs at a higher nice value
// than the sessions, so on a busy machine the CPU goes to what a device waits for first.
inline void NamePoolThreads(asio::thread_pool& pool, int threads, const char* name, int nice = 0) {
    auto all = std::make_shared<std::latch>(threads);
    for (int i = 0; i < threads; ++i)
        asio::post(pool, [all, name, nice] {
            NameThisThread(name);
            // Linux gives each thread a nice value of its own; raising it needs no right.
            if (nice) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice);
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
