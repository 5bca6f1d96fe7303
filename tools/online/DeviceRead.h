#pragma once

#include "Clock.h"
#include "ModemLine.h"

#include <chrono>
#include <filesystem>
#include <string>

// Pauses and limits of the device protocol on the modem line. The line is the reader's alone, so
// the pauses that let Beaconhall's other connections go on are shorter here.
struct LinkTiming {
    using ms = std::chrono::milliseconds;
    ms frameWait{30000};     // from CONNECT to the whole position frame
    ms beforeRequest{200};   // after the frame, before the download request
    ms receiveWait{250};     // one wait for bytes in every receive loop
    ms repeatLimit{120000};  // all repeats of one download together
    ms progressLimit{60000}; // after the download request, this long without a new page ends it
    ms strayQuiet{500};      // before a repeat request: this long without bytes ...
    ms strayMax{2000};       // ... but never longer than this
    ms beforeDelete{1000};   // after the archive is stored
    ms deleteLimit{30000};   // for the device's "KKKKKK"
};

// Over a connected line: the position frame (the device speaks first), the download with its
// repeats, the page archive in folder and the delete command. Returns the archive's path; throws
// ReadFailure, and stores nothing and deletes nothing when a page stays bad.
std::filesystem::path ReadDevice(ModemLine& line, const std::filesystem::path& folder,
                                 const std::string& vehicle, Trace& trace, const Clock& clock,
                                 const LinkTiming& timing = {});
