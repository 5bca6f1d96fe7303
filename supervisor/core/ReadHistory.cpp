#include "ReadHistory.h"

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

bool isFieldLine(std::string_view line) {
    return !line.empty() && line.front() == '#';
}

struct LineVerdict {
    bool skip = false; // the field line, or an empty line
    std::optional<HistoryEntry> entry;
};

LineVerdict judge(std::string_view line, bool complete) {
    if (complete && (line.empty() || isFieldLine(line))) return {true, std::nullopt};
    if (!complete) return {}; // a write a crash cut short
    return {false, ParseHistoryLine(line)};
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
    line += '\t' + (a.durationSeconds ? std::to_string(std::max(0, *a.durationSeconds)) : std::string("-"));
    line += '\t' + meaningCp1250(a.code);
    line += "\r\n";
    return line;
}

std::optional<HistoryEntry> ParseHistoryLine(std::string_view line) {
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
    if (fields[6].find('\t') != std::string_view::npos || fields[6].find('\r') != std::string_view::npos)
        return std::nullopt;

    HistoryEntry e;
    // Only the exact form written: a damaged time must not pass as another one.
    const auto time = DateTime::parseDateTime(fields[0]);
    if (!time || fields[0] != time->isoDate() + " " + time->isoTime()) return std::nullopt;
    e.time = *time;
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
    if (!optionalNumber(fields[5], e.durationSeconds)) return std::nullopt;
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
    const std::optional<std::string> text = ReadFileIfExists(path);
    return text ? ReadHistoryText(*text) : HistoryRead{};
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

void readAt(int fd, char* into, size_t size, off_t at, const std::string& path) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, into, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw std::runtime_error(n < 0 ? systemError("cannot read", path) : "file shrank: " + path);
        into += n;
        size -= size_t(n);
        at += n;
    }
}

off_t fileSize(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw std::runtime_error(systemError("cannot read", path));
    return st.st_size;
}

} // namespace

std::optional<HistoryEntry> LastHistoryEntry(const std::string& path) {
    OpenFile file(path, O_RDONLY | O_CLOEXEC);
    if (file.fd() < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw std::runtime_error(systemError("cannot open", path));
    }
    off_t start = fileSize(file.fd(), path);
    off_t chunk = 4096; // a few lines; more only behind damage
    std::string text;   // the file from start on
    while (start > 0) {
        const off_t n = std::min(chunk, start);
        start -= n;
        chunk *= 2;
        std::string part(size_t(n), '\0');
        readAt(file.fd(), part.data(), size_t(n), start, path);
        text.insert(0, part);
        std::string_view view(text);
        if (start > 0) {
            const size_t nl = view.find('\n');
            if (nl == std::string_view::npos) continue;
            view.remove_prefix(nl + 1); // the end of a line before the part read
        }
        std::optional<HistoryEntry> newest;
        forEachLine(view, [&](std::string_view line, bool complete) {
            LineVerdict v = judge(line, complete);
            if (v.entry) newest = std::move(v.entry);
        });
        if (newest) return newest;
    }
    return std::nullopt;
}

HistoryRead ReadHistorySince(const std::string& path, const DateTime& since) {
    OpenFile file(path, O_RDONLY | O_CLOEXEC);
    if (file.fd() < 0) {
        if (errno == ENOENT) return {};
        throw std::runtime_error(systemError("cannot open", path));
    }
    const DateTime oldEnough = since.addDays(-LateLineDays);
    off_t start = fileSize(file.fd(), path);
    off_t chunk = 16384;
    std::string text; // the file from start on
    while (start > 0) {
        const off_t n = std::min(chunk, start);
        start -= n;
        chunk *= 2; // the bytes copied stay linear in the bytes read
        std::string part(size_t(n), '\0');
        readAt(file.fd(), part.data(), size_t(n), start, path);
        text.insert(0, part);
        if (start == 0) break;
        // The oldest whole line read so far: once it is old enough, so is everything before it.
        const size_t nl = text.find('\n');
        const size_t end = nl == std::string::npos ? nl : text.find('\n', nl + 1);
        if (end == std::string::npos) continue;
        std::string_view oldest(text.data() + nl + 1, end - nl - 1);
        if (!oldest.empty() && oldest.back() == '\r') oldest.remove_suffix(1);
        const auto entry = ParseHistoryLine(oldest);
        if (entry && entry->time < oldEnough) break;
    }
    std::string_view view(text);
    if (start > 0) view.remove_prefix(view.find('\n') + 1); // the end of a line before the part read

    HistoryRead read;
    size_t number = 0;
    forEachLine(view, [&](std::string_view line, bool complete) {
        ++number;
        LineVerdict v = judge(line, complete);
        if (v.skip) return;
        if (!v.entry) {
            read.damaged.push_back(damageNote(number, complete));
            return;
        }
        if (v.entry->time < oldEnough) read.damaged.clear(); // damage before the part asked for
        if (v.entry->time >= since) read.entries.push_back(std::move(*v.entry));
    });
    return read;
}

void AppendHistoryLine(const std::string& path, std::string_view line) {
    OpenFile file(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644); // its last byte is read
    if (file.fd() < 0) throw std::runtime_error(systemError("cannot open", path));
    const off_t size = fileSize(file.fd(), path);
    std::string text;
    if (size == 0) {
        text = historyFieldLine();
    } else {
        char last = '\n';
        readAt(file.fd(), &last, 1, size - 1, path);
        if (last != '\n') text = "\r\n";
    }
    text += line;
    if (!WriteAll(file.fd(), text)) throw std::runtime_error(systemError("cannot write", path));
}

namespace {

// The first line after the field line is older than cutoff or damaged: the file needs its rewrite.
bool headNeedsKeeping(const std::string& path, const DateTime& cutoff) {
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
        needed = !entry || entry->time < cutoff;
    });
    return needed;
}

} // namespace

std::optional<std::string> KeepHistoryDays(const std::string& path, const DateTime& now, int keepDays) {
    const DateTime cutoff = now.date().addDays(-keepDays);
    const std::optional<std::string> text = ReadFileIfExists(path);
    if (!text) return std::nullopt;
    std::string kept;
    kept.reserve(text->size());
    size_t dropped = 0;
    size_t damaged = 0;
    forEachRawLine(*text, [&](std::string_view raw, std::string_view line, bool complete) {
        const LineVerdict v = judge(line, complete);
        if (v.skip) {
            if (line.empty())
                ++dropped;
            else
                kept += raw;
        } else if (!v.entry) {
            ++damaged;
        } else if (v.entry->time >= cutoff) {
            kept += raw;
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
                                                   const DateTime& now) {
    std::vector<std::string> errors;
    std::vector<std::string> touched;
    for (const ReadAttempt& a : attempts) {
        const std::string path = HistoryFilePath(m_dataFolder, a.Auto);
        try {
            AppendHistoryLine(path, HistoryLineText(a));
            if (std::find(touched.begin(), touched.end(), path) == touched.end()) touched.push_back(path);
        } catch (const std::exception& e) {
            errors.push_back("Nie zapisano historii odczytów auta " + FromCp1250(a.Auto).toStdString() +
                             ": " + e.what());
        }
    }
    const DateTime cutoff = now.date().addDays(-m_keepDays);
    for (const std::string& path : touched) {
        try {
            if (!headNeedsKeeping(path, cutoff)) continue;
            if (auto note = KeepHistoryDays(path, now, m_keepDays))
                errors.push_back(FromCp1250(path).toStdString() + ": " + *note);
        } catch (const std::exception& e) {
            errors.push_back("Nie skrócono historii " + FromCp1250(path).toStdString() + ": " + e.what());
        }
    }
    return errors;
}

std::vector<ReadAttempt> ReadHistoryWriter::newGprsReads(const std::vector<VehicleRow>& rows,
                                                         const GprsReads& reads) {
    std::vector<ReadAttempt> fresh;
    for (const VehicleRow& row : rows) {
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
