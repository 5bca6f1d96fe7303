#pragma once

#include "DateTime.h"

#include <chrono>
#include <string>

// A moment as the world counts it (UTC), to the microsecond: received times are stored so, because
// local civil time repeats an hour each autumn and routes are ordered by the time of receipt.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

Instant InstantNow();
// Local civil time of this machine (its time zone rules) and back. A local time that the clocks
// skip or repeat is taken as the system's mktime takes it.
DateTime LocalFromInstant(Instant instant);
Instant InstantFromLocal(const DateTime& local);
// 2026-03-01T07:00:00Z, whole seconds.
std::string UtcText(Instant instant);
