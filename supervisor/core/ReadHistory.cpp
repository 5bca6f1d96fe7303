#include "ReadHistory.h"

#include "BoundedLines.h"
#include "Cp1250.h"
#include "FileIo.h"
#include "ReaderResultCodes.h"
#include "SetAside.h"
#include "Utilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace {

// How much later than its time a line may be appended: a GPRS read is marked while its ODCZYT lies
// less than [gprs] dni (at most 7) days back.
constexpr int LateLineDays = 8;

// The longest field each kind of field may hold; a longer one makes the line damaged. Every line we
// write fits with room to spare, so a line beyond the sum is damage, never held whole.
constexpr std::size_t TimeFieldBytes = 19;
constexpr std::size_t ShortFieldBytes = 64;
constexpr std::size_t MeaningFieldBytes = 200;
constexpr std::size_t MaxLineBytes = TimeFieldBytes + 5 * ShortFieldBytes + MeaningFieldBytes + 6 + 1;

const std::string& historyFieldLine() {
    static const std::string line = ToCp1250(
        QStringLiteral("# czas\tport\tnr uruchomienia\tkod\tźródło\tczas trwania [s]\tznaczenie\r\n"));
    return line;
}

std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

std::optional<int> digitsOnly(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// "-" or a whole number of at most nine digits.
bool optionalNumber(std::string_view text, std::optional<int>& value) {
    if (text == "-") {
        value.reset();
        return true;
    }
    value = digitsOnly(text);
    return value.has_value();
}

std::string fieldText(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
    if (text.size() > ShortFieldBytes) text.resize(ShortFieldBytes); // read back, not lost as damage
    return text.empty() ? "-" : text;
}

const std::string& meaningCp1250(int code) {
    // Converted once per code: a busy tick or a generated year writes many lines.
    static std::map<int, std::string> cache;
    auto it = cache.find(code);
    if (it == cache.end())
        it = cache.emplace(code, ToCp1250(QString::fromStdString(AttemptMeaning(code)))).first;
    return it->second;
}

// Calls f(raw, line, complete) for each line of text: raw with its line end, line without it;
// complete is false for a last line that has no line end.
template <class F> void forEachRawLine(std::string_view text, F&& f) {
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        const std::string_view raw = text.substr(pos, end - pos);
        std::string_view line = raw;
        if (nl != std::string_view::npos) line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(raw, line, nl != std::string_view::npos);
        pos = end;
    }
}

template <class F> void forEachLine(std::string_view text, F&& f) {
    forEachRawLine(text, [&](std::string_view, std::string_view line, bool complete) { f(line, complete); });
}

// The lines of a file, one block at a time; lines too long for a good one are damaged unread.
template <class F> void forEachFileLine(const ReadOnlyFile& file, F&& f) {
    ForwardLines lines(file, MaxLineBytes);
    BoundedLine line;
    while (lines.next(line))
        f(line);
}

bool isFieldLine(std::string_view line) {
    return !line.empty() && line.front() == '#';
}

struct LineVerdict {
    bool skip = false; // the field line, or an empty line
    std::optional<HistoryEntry> entry;
};

LineVerdict judge(std::string_view line, bool complete) {
    if (line.size() > MaxLineBytes) return {}; // damage, whatever it begins with
    if (complete && (line.empty() || isFieldLine(line))) return {true, std::nullopt};
    if (!complete) return {}; // a write a crash cut short
    return {false, ParseHistoryLine(line)};
}

LineVerdict judge(const BoundedLine& line) {
    if (line.tooLong) return {};
    return judge(line.text, line.complete);
}

std::string damageNote(size_t lineNumber, bool complete) {
    return "wiersz " + std::to_string(lineNumber) + (complete ? " nieczytelny" : " niedokończony");
}

} // namespace

std::string HistoryFilePath(const std::string& dataFolder, const std::string& autoName) {
    return JoinPath(JoinPath(dataFolder, autoName), HistoryFileName);
}

std::string AttemptMeaning(int code) {
    switch (code) {
    case AttemptCode::NoResultLine:
        return "Czytnik zakończył pracę bez wyniku";
    case AttemptCode::CouldNotStart:
        return "Nie udało się uruchomić czytnika";
    case AttemptCode::UnreadableResult:
        return "Nieczytelny wynik czytnika";
    default:
        break;
    }
    if (const auto known = readercodes::ResultCodeOf(code)) return readercodes::ResultCodeMeaning(*known);
    if (code > 0) return readercodes::ResultCodeMeaning(readercodes::ResultCode::Success);
    return "Nieznany kod";
}

std::string HistoryLineText(const ReadAttempt& a) {
    std::string line = a.time.isoDate() + " " + a.time.isoTime();
    line += '\t' + fieldText(a.port);
    line += '\t' + (a.counter ? std::to_string(*a.counter) : std::string("-"));
    line += '\t' + std::to_string(a.code);
    line += '\t';
    line += a.source == 'G' ? 'G' : 'M';
    if (a.foundAtStartUp)
        line += '\t' + std::string(FoundAtStartUpNote);
    else
        line +=
            '\t' + (a.durationSeconds ? std::to_string(std::max(0, *a.durationSeconds)) : std::string("-"));
    line += '\t' + meaningCp1250(a.code);
    line += "\r\n";
    return line;
}

std::optional<HistoryEntry> ParseHistoryLine(std::string_view line) {
    // A CR inside a line is damage: no field is written with one.
    if (line.size() > MaxLineBytes || line.find('\r') != std::string_view::npos) return std::nullopt;
    std::string_view fields[7];
    size_t count = 0;
    size_t pos = 0;
    for (; count < 6; ++count) {
        const size_t tab = line.find('\t', pos);
        if (tab == std::string_view::npos) return std::nullopt;
        fields[count] = line.substr(pos, tab - pos);
        pos = tab + 1;
    }
    fields[6] = line.substr(pos);
    if (fields[6].find('\t') != std::string_view::npos) return std::nullopt;

    HistoryEntry e;
    // Only the exact form written: a damaged time must not pass as another one.
    const auto time = DateTime::parseDateTime(fields[0]);
    if (!time || fields[0] != time->isoDate() + " " + time->isoTime()) return std::nullopt;
    e.time = *time;
    for (size_t f = 1; f < 6; ++f)
        if (fields[f].size() > ShortFieldBytes) return std::nullopt;
    if (fields[6].size() > MeaningFieldBytes) return std::nullopt;
    if (fields[1].empty()) return std::nullopt;
    if (fields[1] != "-") e.port = fields[1];
    if (!optionalNumber(fields[2], e.counter)) return std::nullopt;
    std::string_view code = fields[3];
    const bool negative = !code.empty() && code.front() == '-';
    if (negative) code.remove_prefix(1);
    const auto magnitude = digitsOnly(code);
    if (!magnitude) return std::nullopt;
    e.code = negative ? -*magnitude : *magnitude;
    if (fields[4] != "M" && fields[4] != "G") return std::nullopt;
    e.source = fields[4].front();
    if (fields[5] == FoundAtStartUpNote)
        e.foundAtStartUp = true;
    else if (!optionalNumber(fields[5], e.durationSeconds))
        return std::nullopt;
    e.meaning = fields[6];
    return e;
}

HistoryRead ReadHistoryText(std::string_view text) {
    HistoryRead read;
    size_t number = 0;
    forEachLine(text, [&](std::string_view line, bool complete) {
        ++number;
        LineVerdict v = judge(line, complete);
        if (v.skip) return;
        if (v.entry)
            read.entries.push_back(std::move(*v.entry));
        else
            read.damaged.push_back(damageNote(number, complete));
    });
    return read;
}

HistoryRead ReadHistoryFile(const std::string& path) {
    const ReadOnlyFile file(path);
    HistoryRead read;
    size_t number = 0;
    forEachFileLine(file, [&](const BoundedLine& line) {
        ++number;
        LineVerdict v = judge(line);
        if (v.skip) return;
        if (v.entry)
            read.entries.push_back(std::move(*v.entry));
        else
            read.damaged.push_back(damageNote(number, line.complete));
    });
    return read;
}

namespace {

class OpenFile {
  public:
    OpenFile(const std::string& path, int flags, mode_t mode = 0) : m_fd(::open(path.c_str(), flags, mode)) {}
    ~OpenFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return m_fd; }

  private:
    int m_fd;
};

off_t fileSize(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw std::runtime_error(systemError("cannot read", path));
    return st.st_size;
}

// Each line of the history from its end back, with its verdict, for as long as f asks for more. A
// missing file has no lines.
template <class F> void fromTheEnd(const std::string& path, F f) {
    const ReadOnlyFile file(path);
    if (!file.exists()) return;
    BackwardLines lines(file, MaxLineBytes);
    BoundedLine line;
    while (lines.previous(line))
        if (!f(judge(line), line.complete)) return;
}

} // namespace

std::optional<HistoryEntry> LastHistoryEntry(const std::string& path) {
    std::optional<HistoryEntry> last;
    fromTheEnd(path, [&](LineVerdict v, bool) {
        last = std::move(v.entry);
        return !last;
    });
    return last;
}

HistoryRead ReadHistorySince(const std::string& path, const DateTime& since) {
    const DateTime oldEnough = since.addDays(-LateLineDays);
    // From the end back to the first good line old enough that nothing before it is asked for.
    struct Seen {
        LineVerdict verdict;
        bool complete;
    };
    std::vector<Seen> seen;
    fromTheEnd(path, [&](LineVerdict v, bool complete) {
        seen.push_back({std::move(v), complete});
        const auto& entry = seen.back().verdict.entry;
        return !(entry && entry->time < oldEnough);
    });
    HistoryRead read;
    size_t number = 0;
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
        ++number;
        LineVerdict& v = it->verdict;
        if (v.skip) continue;
        if (!v.entry) {
            read.damaged.push_back(damageNote(number, it->complete));
            continue;
        }
        if (v.entry->time < oldEnough) read.damaged.clear(); // damage before the part asked for
        if (v.entry->time >= since) read.entries.push_back(std::move(*v.entry));
    }
    return read;
}

void AppendHistoryLine(const std::string& path, std::string_view line) {
    AppendLine(path, historyFieldLine(), line);
}

void AppendLine(const std::string& path, std::string_view fieldLine, std::string_view line) {
    OpenFile file(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644); // its last byte is read
    if (file.fd() < 0) throw std::runtime_error(systemError("cannot open", path));
    const off_t size = fileSize(file.fd(), path);
    std::string text;
    if (size == 0) {
        text = fieldLine;
    } else {
        char last = '\n';
        ReadExactlyAt(file.fd(), &last, 1, size - 1, path);
        if (last != '\n') text = "\r\n";
    }
    text += line;
    if (!WriteAll(file.fd(), text)) throw std::runtime_error(systemError("cannot write", path));
}

namespace {

// A line dated after today was written under a clock that was wrong (or is damage): kept first, it
// would hold every later line past the retention for ever.
bool fromTheFuture(const HistoryEntry& entry, const DateTime& now) {
    return entry.time.date() > now.date();
}

// The first line after the field line is older than cutoff, from the future or damaged: the file
// needs its rewrite.
bool headNeedsKeeping(const std::string& path, const DateTime& now, const DateTime& cutoff) {
    OpenFile file(path, O_RDONLY | O_CLOEXEC);
    if (file.fd() < 0) return false;
    char head[4096];
    const ssize_t n = ::pread(file.fd(), head, sizeof head, 0);
    if (n <= 0) return false;
    bool needed = false;
    bool decided = false;
    forEachLine(std::string_view(head, size_t(n)), [&](std::string_view line, bool complete) {
        if (decided) return;
        if (complete && (line.empty() || isFieldLine(line))) return;
        decided = true;
        if (!complete) {
            needed = size_t(n) == sizeof head; // a line longer than the head is damaged
            return;
        }
        const auto entry = ParseHistoryLine(line);
        needed = !entry || entry->time < cutoff || fromTheFuture(*entry, now);
    });
    return needed;
}

} // namespace

std::optional<std::string> KeepHistoryDays(const std::string& path, const DateTime& now, int keepDays) {
    const DateTime cutoff = now.date().addDays(-keepDays);
    const ReadOnlyFile file(path);
    if (!file.exists()) return std::nullopt;
    std::string kept;
    size_t dropped = 0;
    size_t damaged = 0;
    forEachFileLine(file, [&](const BoundedLine& line) {
        const LineVerdict v = judge(line);
        if (v.skip) {
            if (line.text.empty())
                ++dropped;
            else
                kept += line.raw;
        } else if (!v.entry || fromTheFuture(*v.entry, now)) {
            ++damaged;
        } else if (v.entry->time >= cutoff) {
            kept += line.raw;
        } else {
            ++dropped;
        }
    });
    if (dropped == 0 && damaged == 0) return std::nullopt;
    std::optional<std::string> note;
    if (damaged > 0)
        note = std::to_string(damaged) + " uszkodzonych wierszy pominięto, plik zachowano jako " +
               SetAsideBadFile(path, now).string();
    WriteFileAtomically(path, kept);
    return note;
}

std::vector<std::string> ReadHistoryWriter::record(const std::vector<ReadAttempt>& attempts,
                                                   const DateTime& now, std::vector<bool>* appended) {
    std::vector<std::string> errors;
    std::vector<std::string> touched;
    if (appended) appended->assign(attempts.size(), false);
    for (size_t i = 0; i < attempts.size(); ++i) {
        const ReadAttempt& a = attempts[i];
        const std::string path = HistoryFilePath(m_dataFolder, a.Auto);
        try {
            AppendHistoryLine(path, HistoryLineText(a));
            if (appended) (*appended)[i] = true;
            if (std::find(touched.begin(), touched.end(), path) == touched.end()) touched.push_back(path);
        } catch (const std::exception& e) {
            errors.push_back("Nie zapisano historii odczytów auta " + FromCp1250(a.Auto).toStdString() +
                             ": " + e.what());
        }
    }
    const DateTime cutoff = now.date().addDays(-m_keepDays);
    for (const std::string& path : touched) {
        try {
            if (!headNeedsKeeping(path, now, cutoff)) continue;
            if (auto note = KeepHistoryDays(path, now, m_keepDays))
                errors.push_back(FromCp1250(path).toStdString() + ": " + *note);
        } catch (const std::exception& e) {
            errors.push_back("Nie skrócono historii " + FromCp1250(path).toStdString() + ": " + e.what());
        }
    }
    return errors;
}

std::vector<ReadAttempt> ReadHistoryWriter::newGprsReads(const std::vector<RegisterRow>& rows,
                                                         const GprsReads& reads) {
    std::vector<ReadAttempt> fresh;
    for (const RegisterRow& row : rows) {
        if (row.zrodlo != "G" || !row.OstDobryOdczyt) continue;
        const auto read = reads.find(row.Auto);
        if (read == reads.end() || read->second != row.OstDobryOdczyt) continue;
        const DateTime odczyt = *row.OstDobryOdczyt;
        auto last = m_lastGprs.find(row.Auto);
        if (last == m_lastGprs.end()) {
            // Once per run: what an earlier run already wrote is not written again.
            std::optional<DateTime> newest;
            try {
                for (const HistoryEntry& e :
                     ReadHistorySince(HistoryFilePath(m_dataFolder, row.Auto), odczyt).entries)
                    if (e.source == 'G' && (!newest || e.time > *newest)) newest = e.time;
            } catch (const std::exception&) {
                // an unreadable history gets the line; writing it will say what is wrong
            }
            if (newest) last = m_lastGprs.emplace(row.Auto, *newest).first;
        }
        if (last != m_lastGprs.end() && odczyt <= last->second) continue;
        m_lastGprs[row.Auto] = odczyt;
        ReadAttempt a;
        a.Auto = row.Auto;
        a.time = odczyt;
        a.code = static_cast<int>(readercodes::ResultCode::Success);
        a.source = 'G';
        fresh.push_back(std::move(a));
    }
    return fresh;
}
