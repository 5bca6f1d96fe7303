#pragma once

#include "GprsHandoff.h"
#include "ReadAttempt.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The read history of a vehicle: the file historia_odczytow.txt in its folder, one line per attempt,
// appended in the order the outcomes became known. Windows-1250 text, CR LF line ends, a first line
// starting with '#' that names the fields, then per attempt seven fields separated by tabs:
//   time (YYYY-MM-DD HH:MM:SS), port, launch counter, result code, source (M or G),
//   duration in seconds, the code's meaning
// A GPRS read has "-" for port, counter and duration; its time is the download's ODCZYT. A read whose
// line an earlier run left in its port log, taken in at start-up, has FoundAtStartUpNote for its
// duration. A field longer than its bound (64 bytes, the meaning 200) makes the line damaged.
inline constexpr const char* HistoryFileName = "historia_odczytow.txt";
inline constexpr std::string_view FoundAtStartUpNote = "wynik znaleziony przy starcie";
std::string HistoryFilePath(const std::string& dataFolder, const std::string& autoName);

// What a code means to the office (UTF-8): the reader's table, Ringwarden's own AttemptCode, else
// "Nieznany kod".
std::string AttemptMeaning(int code);

// One line of a history file read back. Texts are Windows-1250 bytes.
struct HistoryEntry {
    DateTime time;
    std::string port; // empty for a GPRS read
    std::optional<int> counter;
    int code = 0;
    char source = 'M';
    std::optional<int> durationSeconds;
    bool foundAtStartUp = false; // the duration is unknown: the result was found at a later start
    std::string meaning;

    bool failed() const { return code < 0; }
    bool succeeded() const { return code > 0; }
};

// A history file read back: its good lines in file order, and a note (UTF-8) for each line that was
// skipped because it is damaged or was never finished.
struct HistoryRead {
    std::vector<HistoryEntry> entries;
    std::vector<std::string> damaged;
};

// The line of an attempt, CR LF included.
std::string HistoryLineText(const ReadAttempt& attempt);
// One line without its line end; nothing when it is damaged.
std::optional<HistoryEntry> ParseHistoryLine(std::string_view line);
HistoryRead ReadHistoryText(std::string_view text);
// The whole file; empty when there is none. Throws std::runtime_error when it cannot be read.
HistoryRead ReadHistoryFile(const std::string& path);
// Only the lines from since on, read from the end of the file backwards: lines are appended in time
// order, a GPRS read at most a week late, so reading stops after the first line more than eight days
// older than since. damaged holds the damaged lines among the lines read. Throws like ReadHistoryFile.
HistoryRead ReadHistorySince(const std::string& path, const DateTime& since);

// The newest good line, read from the end of the file: the last attempt's outcome after a restart.
// Nothing when the file is missing or holds no good line. Throws like ReadHistoryFile.
std::optional<HistoryEntry> LastHistoryEntry(const std::string& path);

// Appends one line with one write; a half-written last line (a crash) is ended first, so the new
// line stays whole. The file is made when missing (with its field line). Throws std::runtime_error.
void AppendHistoryLine(const std::string& path, std::string_view line);
// The same for a file of another kind: one made anew begins with its fieldLine.
void AppendLine(const std::string& path, std::string_view fieldLine, std::string_view line);
// Keeps the lines of the last keepDays days before now's date: the file is rewritten whole
// (temporary file and rename) when its first line is older or damaged. Damaged lines, and lines
// dated after now's date, are dropped too, once the old file has been kept aside
// (<name>.<stamp>.bad); the note then says where.
// Throws std::runtime_error.
std::optional<std::string> KeepHistoryDays(const std::string& path, const DateTime& now, int keepDays);

// Writes the attempts of the schedule into the vehicles' files.
class ReadHistoryWriter {
  public:
    void configure(std::string dataFolder, int keepDays) {
        m_dataFolder = std::move(dataFolder);
        m_keepDays = keepDays;
    }
    // One line per attempt, then each file touched keeps its days. Returns what failed (UTF-8);
    // a failing vehicle does not stop the others. appended, when given, tells per attempt whether
    // its line was written.
    std::vector<std::string> record(const std::vector<ReadAttempt>& attempts, const DateTime& now,
                                    std::vector<bool>* appended = nullptr);
    // The GPRS reads that the marks of a tick bring and the history does not hold yet: one per new
    // ODCZYT of a vehicle marked "G", however many ticks mark it. What a vehicle's file already holds
    // is looked up once per run.
    std::vector<ReadAttempt> newGprsReads(const std::vector<RegisterRow>& rows, const GprsReads& reads);

  private:
    std::string m_dataFolder;
    int m_keepDays = 365;
    std::map<std::string, DateTime> m_lastGprs; // the newest GPRS read in each vehicle's history
};
