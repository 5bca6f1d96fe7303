/*
 * Finds result lines that readers left in the port logs of earlier runs. OldPortLogOf recognises a
 * log by its name, LeftoverResultOf picks the one line that may still be waiting, and
 * SetNextRunStarts must run before HistoryHoldsLaunch, which uses the next run's start as its
 * limit. MarkResultTaken then records in the log that the line is dealt with, and LeftoverResultOf
 * heeds that mark the next time.
 */
#include "LeftoverResults.h"

#include "Clock.h"
#include "FileIo.h"
#include "Ports.h"
#include "ReadHistory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <regex>

namespace {

// "_yyyy_mm_dd_hh_nn_ss.txt"
constexpr std::size_t StampLength = 24;

// Digits only, at most nine of them: 999999999 still fits an int, so the conversion cannot
// overflow, and a sign or blank makes the key no counter.
std::optional<int> counterOf(std::string_view key) {
    if (key.empty() || key.size() > 9 ||
        !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int value = 0;
    std::from_chars(key.data(), key.data() + key.size(), value);
    return value;
}

const std::string MarkWord = "#zebrany ";

} // namespace

std::optional<OldPortLog> OldPortLogOf(const std::string& dataFolder, const std::string& entryName) {
    // The length test also keeps the subtraction below from wrapping.
    // "COM3_2024_05_01_08_30_00.txt" has 28 characters: the last 24 are the stamp and "COM3" is
    // the port.
    if (!entryName.starts_with("COM") || entryName.size() <= StampLength) return std::nullopt;
    const std::string stamp = entryName.substr(entryName.size() - StampLength);
    static const std::regex form(R"(_(\d{4})_(\d\d)_(\d\d)_(\d\d)_(\d\d)_(\d\d)\.txt)");
    std::smatch m;
    if (!std::regex_match(stamp, m, form)) return std::nullopt;
    // The pattern checks only the shape; a month 13 passes it and is refused here.
    const auto start = DateTime::tryFromParts(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]),
                                              std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]));
    if (!start) return std::nullopt;
    OldPortLog log;
    log.file = JoinPath(dataFolder, entryName);
    log.portName = entryName.substr(0, entryName.size() - StampLength);
    log.runStart = *start;
    // The name also ends the way a port log's would when it is made again: it must be one.
    if (PortLogFileName(dataFolder, log.portName, log.runStart) != log.file) return std::nullopt;
    return log;
}

std::optional<LeftoverResult> LeftoverResultOf(const OldPortLog& log, const DateTime& now) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link under a log's name is passed over.
    if (::lstat(log.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string text;
    try {
        text = ReadWholeFile(log.file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::optional<int> last;
    bool taken = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Either character ends a line, so "\r\n" yields an extra empty one, which has no '=' and
        // is skipped.
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (line.starts_with(MarkWord)) {
            // A mark counts only for the highest counter seen so far. After "4=…", "#zebrany 4",
            // "5=…" the last line clears taken again, so 5 is left over; a late mark for 4 would
            // not change that.
            if (counterOf(line.substr(MarkWord.size())) == last) taken = true;
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const auto counter = counterOf(line.substr(0, eq));
        // Strictly greater: a repeated line of the same counter does not undo its mark.
        if (counter && (!last || *counter > *last)) {
            last = counter;
            taken = false;
        }
    }
    if (!last || taken) return std::nullopt;
    LeftoverResult r;
    r.log = log;
    r.counter = *last;
    const auto line = FindResultLine(text, *last); // the first line of that key, as the tick reads it
    if (!line) return std::nullopt;
    r.line = *line;
    // The upper bound is never below runStart, which std::clamp requires, even when the clock was
    // set back to before that run.
    r.time = std::clamp(LocalDateTime(st.st_mtime), log.runStart, std::max(log.runStart, now));
    return r;
}

std::string ResultTakenMark(int counter) {
    return MarkWord + std::to_string(counter) + "\r\n";
}

bool MarkResultTaken(const std::string& logFile, int counter) {
    // Appended as the reader appends its line: with one write, the two never mix.
    const int fd = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, ResultTakenMark(counter));
    // close comes first in the condition so that the descriptor is released even when the write
    // failed.
    return ::close(fd) == 0 && written;
}

// With runs at 8:00, 12:00 and 15:00, a result of the first gets 12:00. Logs of the same run are
// not later and do not count; the newest run's results keep nextRunStart empty, which
// HistoryHoldsLaunch takes as no upper limit.
void SetNextRunStarts(std::vector<LeftoverResult>& results, const std::vector<OldPortLog>& logs) {
    for (LeftoverResult& r : results)
        for (const OldPortLog& other : logs)
            if (other.runStart > r.log.runStart && (!r.nextRunStart || other.runStart < *r.nextRunStart))
                r.nextRunStart = other.runStart;
}

bool HistoryHoldsLaunch(const std::string& historyFile, const LeftoverResult& result) {
    try {
        for (const HistoryEntry& e : ReadHistorySince(historyFile, result.log.runStart).entries) {
            if (e.port != result.log.portName || e.counter != result.counter || e.source != 'M') continue;
            // An entry taken in at a start carries the time LeftoverResultOf worked out, so it
            // must match exactly. One written by the run itself need only precede the next run,
            // whose launches may use the same port and counter.
            if (e.foundAtStartUp ? e.time == result.time
                                 : !result.nextRunStart || e.time < *result.nextRunStart)
                return true;
        }
    } catch (const std::exception&) {
        // an unreadable history gets the line; writing it will say what is wrong
    }
    return false;
}
