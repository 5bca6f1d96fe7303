#pragma once

// A device session's pauses short enough for tests: the same steps in milliseconds. A test then
// sets the limit it looks at itself. The real program takes the same pauses from the section of
// serwer.ini that PausesSection writes.

#include "SessionTiming.h"

#include <chrono>
#include <string>

inline void ShortenSessionTiming(SessionTiming& t) {
    using namespace std::chrono_literals;
    t.receiveWait = 50ms;
    t.beforeRequest = 20ms;
    t.afterRequest = 10ms;
    t.strayInputWait = 30ms;
    t.beforeDelete = 30ms;
    t.closingPause = 100ms;
}

inline SessionTiming QuickSessionTiming() {
    SessionTiming t;
    ShortenSessionTiming(t);
    return t;
}

// The section of serwer.ini that gives the real program these pauses.
inline std::string PausesSection(const SessionTiming& t = QuickSessionTiming()) {
    const auto ms = [](SessionTiming::ms d) { return std::to_string(d.count()); };
    return "[Pauzy]\r\nCzekanieNaDaneMs=" + ms(t.receiveWait) + "\r\nPrzedZadaniemMs=" + ms(t.beforeRequest) +
           "\r\nPoZadaniuMs=" + ms(t.afterRequest) + "\r\nPrzedPowtorkaMs=" + ms(t.strayInputWait) +
           "\r\nPrzedKasowaniemMs=" + ms(t.beforeDelete) + "\r\nPrzedRozlaczeniemMs=" + ms(t.closingPause) +
           "\r\n";
}
