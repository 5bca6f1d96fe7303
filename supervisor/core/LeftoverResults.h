#pragma once

#include "DateTime.h"
#include "ReaderLaunch.h"
#include "Utilities.h"

#include <optional>
#include <string>
#include <vector>

// Readers go on after Ringwarden ends and write their result line into that run's port log. The
// next start takes such lines in before it removes the old logs, so a read that finished after a
// close (or a kill) still reaches the register and the history.

// A port log of an earlier run: <data folder>/<port>_yyyy_mm_dd_hh_nn_ss.txt.
struct OldPortLog {
    std::string file;
    std::string portName;
    DateTime runStart;
};
// Nothing when the entry's name is no port log's.
std::optional<OldPortLog> OldPortLogOf(const std::string& dataFolder, const std::string& entryName);

// The result line of an old port log that its run did not take in.
struct LeftoverResult {
    OldPortLog log;
    int counter = 0;
    ResultLine line;
    DateTime time; // when the reader wrote it: the file's last change, within the run and not after now
    // The start of the run after it, when that run's logs are still there: a start while a reader
    // ran removed its log, the reader made it again at its end, and that run used the port since.
    std::optional<DateTime> nextRunStart;
};

// A port gets its next launch only once the last one's line is taken in, so only the line of a
// log's highest counter can be left over, and not when the log marks it taken.
std::optional<LeftoverResult> LeftoverResultOf(const OldPortLog& log, const DateTime& now);

// The mark in a port log that the history holds the line of that counter. It holds no '=', so no
// counter's line is ever read from it.
std::string ResultTakenMark(int counter);
// Appends the mark; false when it could not be written (the history then still tells).
bool MarkResultTaken(const std::string& logFile, int counter);

// The next run's start for each result: the earliest later run among all the old logs.
void SetNextRunStarts(std::vector<LeftoverResult>& results, const std::vector<OldPortLog>& logs);

// The vehicle's history holds the line of that launch: the port and counter, written by the run
// (from its start to the next run's), or taken in at a start with the time it has.
bool HistoryHoldsLaunch(const std::string& historyFile, const LeftoverResult& result);
