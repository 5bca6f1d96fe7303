#pragma once

#include "DownloadTiming.h"

#include <chrono>

// Every pause and limit of a device session: its download's, and the session's own. The program
// runs with these defaults unless serwer.ini shortens its pauses (SessionPauses.h); tests shorten
// them.
struct SessionTiming : DownloadTiming {
    ms sessionLimit = std::chrono::minutes(20);
    // A connection that has not delivered its position frame by then is closed, so silent or
    // trickling peers cannot hold descriptors for the whole session.
    ms firstFrameLimit = std::chrono::seconds(60);
    ms closingPause = ms(10000);
    // A vehicle due while the budget of download bytes has no room waits for it this long at most,
    // connected, before its download is put off to a later report.
    ms admissionWait = std::chrono::minutes(5);
    // Measured on the program's clock against PROBA_ODCZYTU: a new attempt needs more than this.
    std::chrono::seconds retryGap = std::chrono::hours(1);
};
