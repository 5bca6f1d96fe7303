#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Every pause and limit of a device session. The program always runs with these defaults; tests
// shorten them.
struct SessionTiming {
    using ms = std::chrono::milliseconds;

    ms sessionLimit = std::chrono::minutes(20);
    // A connection that has not delivered its position frame by then is closed, so silent or
    // trickling peers cannot hold descriptors for the whole session.
    ms firstFrameLimit = std::chrono::seconds(60);
    ms receiveWait = ms(250);
    ms beforeRequest = ms(1000);
    ms afterRequest = ms(100);
    ms repeatLimit = std::chrono::minutes(2);
    ms strayInputWait = ms(10000);
    ms beforeDelete = ms(10000);
    ms deleteLimit = std::chrono::minutes(2);
    ms closingPause = ms(10000);
    // Measured on the program's clock against PROBA_ODCZYTU: a new attempt needs more than this.
    std::chrono::seconds retryGap = std::chrono::hours(1);
    // A full download escaped twice over stays far below this; past it the device is not believed.
    std::size_t downloadLimit = std::size_t(4) << 20;
    // A download that takes in no byte for this long (its device silent, or held back while the
    // budget of download bytes is spent) ends, giving its bytes back.
    ms downloadStall = std::chrono::minutes(2);
    // Bytes a second a download must average, counted from its first byte over the time the server
    // read it (MinPobieranieBs); it may fall behind by the grace (a link's pause, a slow start).
    std::uint64_t minDownloadRate = 1024;
    ms downloadRateGrace = std::chrono::seconds(30);
};
