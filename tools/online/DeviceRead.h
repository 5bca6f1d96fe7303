#pragma once

#include "Clock.h"
#include "DownloadTiming.h"
#include "ModemLine.h"

#include <chrono>
#include <filesystem>
#include <string>

// Pauses and limits of the device protocol on the modem line. The line is the reader's alone, so
// the pauses that let Beaconhall's other connections go on are shorter here, and a download ends
// once no new page has come for a minute rather than by its rate or size.
struct LinkTiming : DownloadTiming {
    ms frameWait{30000}; // from CONNECT to the whole position frame

    LinkTiming() {
        beforeRequest = ms(200);
        afterRequest = ms(0);
        strayInputWait = ms(500);   // before a repeat request: this long without bytes ...
        strayInputLimit = ms(2000); // ... but never longer than this
        beforeDelete = ms(1000);    // after the archive is stored
        deleteLimit = ms(31000);    // the pause and 30 s for the device's "KKKKKK"
        downloadStall.reset();
        progressLimit = ms(60000); // after the download request, this long without a new page
        minDownloadRate = 0;
        downloadLimit = SIZE_MAX;
    }
};

// Over a connected line: the position frame (the device speaks first), the download with its
// repeats, the page archive in folder and the delete command. Returns the archive's path; throws
// ReadFailure, and stores nothing and deletes nothing when a page stays bad.
std::filesystem::path ReadDevice(ModemLine& line, const std::filesystem::path& folder,
                                 const std::string& vehicle, Trace& trace, const Clock& clock,
                                 const LinkTiming& timing = {});
