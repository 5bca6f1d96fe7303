#pragma once

#include "HistoryRecord.h"

// The local civil days instants fall in, for many lookups in time order: the day found last is kept,
// so walking a route asks the time zone rules once a day.
class LocalDays {
  public:
    struct Day {
        DateTime date; // local midnight
        Instant start;
        Instant end; // the next local midnight: 23 or 25 hours later on the days the clocks change
    };

    const Day& of(Instant t);

    // Calls f(day, from, to) for each part of [from, to) in one day.
    template <typename F> void split(Instant from, Instant to, F&& f) {
        while (from < to) {
            const Day day = of(from);
            const Instant end = std::min(to, day.end);
            f(day, from, end);
            from = end;
        }
    }

  private:
    Day m_day{};
    bool m_known = false;
};
