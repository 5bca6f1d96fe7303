#pragma once

#include <chrono>
#include <utility>

// A line that a flood of events would repeat is written at most once a minute, telling how many
// events it stands for.
class OncePerMinute {
  public:
    // Counts one event; true when the line is due now (count() then says how many it covers).
    bool event(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
        ++m_count;
        if (m_written && now - m_last < std::chrono::minutes(1)) return false;
        m_written = true;
        m_last = now;
        return true;
    }
    // Events since the last line, this one included; starts again from 0.
    long long take() { return std::exchange(m_count, 0); }

  private:
    long long m_count = 0;
    bool m_written = false;
    std::chrono::steady_clock::time_point m_last{};
};
