#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

// The pauses and limits of a device's download, on whatever link carries it. The defaults are the
// server's; the reader on its modem line sets its own.
struct DownloadTiming {
    using ms = std::chrono::milliseconds;

    // One wait for bytes in every receive loop.
    ms receiveWait = ms(250);
    // Around the download request.
    ms beforeRequest = ms(1000);
    ms afterRequest = ms(100);
    // All repeats of one download together.
    ms repeatLimit = std::chrono::minutes(2);
    // Before each repeat request the link is let settle: a wait of strayInputWait for stray bytes,
    // again as long as bytes keep coming, but not past strayInputLimit; what came is dropped.
    ms strayInputWait = ms(10000);
    ms strayInputLimit = ms(0);
    // The delete command follows this pause; deleteLimit counts from the start of the pause.
    ms beforeDelete = ms(10000);
    ms deleteLimit = std::chrono::minutes(2);
    // A download that takes in no byte for this long (its device silent, or held back while the
    // budget of download bytes is spent) ends.
    std::optional<ms> downloadStall = std::chrono::minutes(2);
    // A download whose bytes bring no new page for this long (a flood, a loop) ends.
    std::optional<ms> progressLimit;
    // Bytes a second a download must average, counted from its first byte over the time it was
    // read; it may fall behind by the grace (a link's pause, a slow start). 0: no least rate.
    std::uint64_t minDownloadRate = 1024;
    ms downloadRateGrace = std::chrono::seconds(30);
    // A full download escaped twice over stays far below this; past it the device is not believed.
    std::size_t downloadLimit = std::size_t(4) << 20;
};
