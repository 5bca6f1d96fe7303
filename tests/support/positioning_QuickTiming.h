#pragma once

// A device session's pauses short enough for tests: the same steps in milliseconds. A test then
// sets the limit it looks at itself.

#include "SessionTiming.h"

#include <chrono>

inline void ShortenSessionTiming(SessionTiming& t) {
    using namespace std::chrono_literals;
    t.receiveWait = 50ms;
    t.beforeRequest = 20ms;
    t.afterRequest = 10ms;
    t.strayInputWait = 30ms;
    t.beforeDelete = 30ms;
    t.closingPause = 100ms;
}
