#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

// The median and the longest of some runs of one step, in milliseconds.
struct Figures {
    double median = 0, max = 0;
};

inline Figures timed(int runs, const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}
