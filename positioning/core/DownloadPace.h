#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

// Whether a download keeps the least average rate: its bytes counted from its first byte over the
// time the server was reading it, so the protocol's pauses before it and the time the budget of
// download bytes held it back do not count against the device. A link's pause or slow start is
// forgiven up to the grace; a peer that trickles (one byte a second or three hundred) falls behind
// for good.
class DownloadPace {
  public:
    using Clock = std::chrono::steady_clock;

    DownloadPace(std::uint64_t bytesPerSecond, std::chrono::milliseconds grace)
        : m_rate(bytesPerSecond), m_grace(grace) {}

    // Bytes were taken off the socket; the first time starts the count.
    void bytesArrived(Clock::time_point now) {
        if (!m_start) m_start = now;
    }
    // Time the server did not read (the budget held the download back).
    void notReading(Clock::duration d) { m_excluded += d; }

    Clock::duration reading(Clock::time_point now) const {
        return m_start ? now - *m_start - m_excluded : Clock::duration::zero();
    }
    // Fewer bytes than the rate asks for the reading time less the grace.
    bool tooSlow(std::uint64_t bytes, Clock::time_point now) const {
        const auto owed = std::chrono::duration_cast<std::chrono::microseconds>(reading(now) - m_grace);
        if (owed.count() <= 0) return false;
        return bytes * 1000000 < m_rate * static_cast<std::uint64_t>(owed.count());
    }

  private:
    std::uint64_t m_rate;
    std::chrono::milliseconds m_grace;
    std::optional<Clock::time_point> m_start;
    Clock::duration m_excluded{};
};
