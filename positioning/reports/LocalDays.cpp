#include "LocalDays.h"

const LocalDays::Day& LocalDays::of(Instant t) {
    if (m_known && t >= m_day.start && t < m_day.end) return m_day;
    m_day.date = LocalFromInstant(t).date();
    m_day.start = InstantFromLocal(m_day.date);
    m_day.end = InstantFromLocal(m_day.date.addDays(1));
    // A day whose midnight the clocks skip starts when the day's first local time does.
    if (t < m_day.start) m_day.start = t;
    m_known = true;
    return m_day;
}
