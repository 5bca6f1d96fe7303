#pragma once

#include "DateTime.h"
#include "Instant.h"

#include <atomic>
#include <ctime>

// The local civil time of a system time (a file's last change, the clock).
DateTime LocalDateTime(std::time_t t);

// Time reaches the cores only through this, so tests can set it.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual DateTime now() const = 0;
    // The same moment as the world counts it, for what is stored in UTC (the position history).
    virtual Instant instant() const { return InstantFromLocal(now()); }
};

class SystemClock final : public Clock {
  public:
    DateTime now() const override;
    Instant instant() const override { return InstantNow(); }
};

class FakeClock final : public Clock {
  public:
    explicit FakeClock(DateTime start = DateTime::fromParts(2006, 1, 1))
        : m_seconds(start.secondsSinceEpoch()) {}
    DateTime now() const override { return DateTime::fromSecondsSinceEpoch(m_seconds.load()); }
    void set(DateTime t) { m_seconds = t.secondsSinceEpoch(); }
    void advance(std::int64_t seconds) { m_seconds += seconds; }

  private:
    std::atomic<std::int64_t> m_seconds;
};
