#include "IniFile.h"

#include "CutValue.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// One line of the file with its own line ending kept, so untouched lines are written back as they were.
struct Line {
    Line(std::string text, std::string ending) : text(std::move(text)), ending(std::move(ending)) {}
    std::string text;   // without the ending
    std::string ending; // "\r\n", "\n" or "" for a last line without one
    std::string lead;   // a UTF-8 byte order mark before the file's first line, written back as it was
};

// A line ends at CR LF, a lone LF or a lone CR, as in the profile API.
// A file saved by an editor as UTF-8 may begin with a byte order mark: it belongs to no line.
std::vector<Line> splitLines(const std::string& bytes) {
    std::vector<Line> lines;
    const bool bom = bytes.starts_with("\xEF\xBB\xBF");
    std::size_t start = bom ? 3 : 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back({bytes.substr(start), ""});
            break;
        }
        std::string ending(1, bytes[end]);
        if (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ending = "\r\n";
        lines.push_back({bytes.substr(start, end - start), ending});
        start = end + ending.size();
    }
    if (bom) {
        if (lines.empty()) lines.push_back({"", ""});
        lines.front().lead = "\xEF\xBB\xBF";
    }
    return lines;
}

std::string joinLines(const std::vector<Line>& lines) {
    std::string out;
    for (const auto& l : lines)
        out += l.lead + l.text + l.ending;
    return out;
}

// Section name when the line is a header.
std::optional<std::string_view> sectionOf(std::string_view line) {
    const std::string_view t = trim(line);
    if (t.size() < 2 || t.front() != '[') return std::nullopt;
    const auto close = t.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return trim(t.substr(1, close - 1));
}

struct KeyValue {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyValue> keyValueOf(std::string_view line) {
    const std::string_view t = trim(line);
    if (t.empty() || t.front() == ';') return std::nullopt;
    const auto eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view value = trim(t.substr(eq + 1));
    // The profile API drops one pair of matching quotes around a value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return KeyValue{trim(t.substr(0, eq)), value};
}

// Index range [begin, end) of the first section with this name, begin being the header line.
struct SectionRange {
    std::size_t begin;
    std::size_t end;
};

std::optional<SectionRange> findSection(const std::vector<Line>& lines, std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto name = sectionOf(lines[i].text);
        if (!name || !equalNoCase(*name, section)) continue;
        std::size_t j = i + 1;
        while (j < lines.size() && !sectionOf(lines[j].text))
            ++j;
        return SectionRange{i, j};
    }
    return std::nullopt;
}

// A missing file reads as empty; one that exists but cannot be read throws, so it is never taken for
// an empty file and written over.
// A UTF-16 file (as Notepad's "Unicode") reads as no section at all: written over in 8-bit text, its
// settings would be lost, so it counts as a file that cannot be read.
std::string readIfExists(const std::filesystem::path& path) {
    std::string bytes = ReadFileIfExists(path).value_or(std::string());
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
        throw std::runtime_error("cannot read " + path.string() + ": UTF-16 text");
    return bytes;
}

std::string preferredEnding(const std::vector<Line>& lines) {
    for (const auto& l : lines)
        if (!l.ending.empty()) return l.ending;
    return "\r\n";
}

std::optional<std::string> findValue(const std::vector<Line>& lines, std::string_view section,
                                     std::string_view key) {
    auto range = findSection(lines, section);
    if (!range) return std::nullopt;
    for (std::size_t i = range->begin + 1; i < range->end; ++i) {
        auto kv = keyValueOf(lines[i].text);
        if (kv && equalNoCase(kv->key, key)) return std::string(kv->value);
    }
    return std::nullopt;
}

} // namespace

std::string IniFile::readString(std::string_view section, std::string_view key, std::string_view def) const {
    auto value = findValue(splitLines(readIfExists(m_path)), section, key);
    return value ? *value : std::string(def);
}

int IniFile::readInteger(std::string_view section, std::string_view key, int def) const {
    auto value = findValue(splitLines(readIfExists(m_path)), section, key);
    if (!value || value->empty()) return def;
    std::string_view s = *value;
    bool negative = false;
    if (s.front() == '-' || s.front() == '+') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.starts_with("$")) {
        base = 16;
        s.remove_prefix(1);
    } else if (s.starts_with("0x") || s.starts_with("0X")) {
        base = 16;
        s.remove_prefix(2);
    }
    long long result = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), result, base);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return def;
    if (negative) result = -result;
    if (result < INT32_MIN || result > INT32_MAX) return def;
    return static_cast<int>(result);
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool def) const {
    return readInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::sectionExists(std::string_view section) const {
    return findSection(splitLines(readIfExists(m_path)), section).has_value();
}

bool IniFile::valueExists(std::string_view section, std::string_view key) const {
    return findValue(splitLines(readIfExists(m_path)), section, key).has_value();
}

std::vector<std::string> IniFile::readSectionKeys(std::string_view section) const {
    const auto lines = splitLines(readIfExists(m_path));
    std::vector<std::string> keys;
    auto range = findSection(lines, section);
    if (!range) return keys;
    for (std::size_t i = range->begin + 1; i < range->end; ++i)
        if (auto kv = keyValueOf(lines[i].text)) keys.emplace_back(kv->key);
    return keys;
}

namespace {
// Sets one value in the lines; false when the file already holds exactly that value.
bool setValue(std::vector<Line>& lines, std::string_view section, std::string_view key,
              std::string_view value) {
    const std::string ending = preferredEnding(lines);
    const std::string newLine = std::string(key) + "=" + std::string(value);
    if (auto range = findSection(lines, section)) {
        std::size_t lastEntry = range->begin;
        for (std::size_t i = range->begin + 1; i < range->end; ++i) {
            auto kv = keyValueOf(lines[i].text);
            if (kv && equalNoCase(kv->key, key)) {
                if (kv->value == value) return false;
                lines[i].text = newLine;
                return true;
            }
            if (!trim(lines[i].text).empty()) lastEntry = i;
        }
        if (lines[lastEntry].ending.empty()) lines[lastEntry].ending = ending;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastEntry + 1), Line{newLine, ending});
    } else {
        if (!lines.empty() && lines.back().ending.empty()) lines.back().ending = ending;
        lines.push_back({"[" + std::string(section) + "]", ending});
        lines.push_back({newLine, ending});
    }
    return true;
}
} // namespace

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    writeValues({{std::string(section), std::string(key), std::string(value)}});
}

void IniFile::writeValues(const std::vector<IniValue>& values) {
    auto lines = splitLines(readIfExists(m_path));
    bool changed = false;
    for (const auto& v : values)
        changed = setValue(lines, v.section, v.key, v.value) || changed;
    if (changed) WriteFileAtomically(m_path, joinLines(lines), m_newFileMode);
}

void IniFile::writeInteger(std::string_view section, std::string_view key, int value) {
    writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(std::string_view section, std::string_view key, bool value) {
    writeString(section, key, value ? "1" : "0");
}

void IniFile::eraseSection(std::string_view section) {
    auto lines = splitLines(readIfExists(m_path));
    bool erased = false;
    while (auto range = findSection(lines, section)) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(range->begin),
                    lines.begin() + static_cast<std::ptrdiff_t>(range->end));
        erased = true;
    }
    if (erased) WriteFileAtomically(m_path, joinLines(lines), m_newFileMode);
}

void IniFile::replaceSection(std::string_view section,
                             const std::vector<std::pair<std::string, std::string>>& entries) {
    auto lines = splitLines(readIfExists(m_path));
    const std::string ending = preferredEnding(lines);
    std::vector<Line> fresh;
    if (!entries.empty()) {
        fresh.push_back({"[" + std::string(section) + "]", ending});
        for (const auto& [key, value] : entries)
            fresh.push_back({key + "=" + value, ending});
    }
    // The new section takes the place of the first old one, or goes to the end.
    std::optional<std::size_t> place;
    while (auto range = findSection(lines, section)) {
        if (!place) place = range->begin;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(range->begin),
                    lines.begin() + static_cast<std::ptrdiff_t>(range->end));
    }
    if (!place) {
        if (fresh.empty()) return;
        if (!lines.empty() && lines.back().ending.empty()) lines.back().ending = ending;
        place = lines.size();
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*place), fresh.begin(), fresh.end());
    WriteFileAtomically(m_path, joinLines(lines), m_newFileMode);
}

std::vector<std::string> IniFile::lines() const {
    std::vector<std::string> out;
    for (auto& l : splitLines(readIfExists(m_path)))
        out.push_back(std::move(l.text));
    return out;
}

std::vector<std::string> IniFile::damage() const {
    const std::string bytes = readIfExists(m_path);
    std::vector<std::string> found;
    if (bytes.find('\0') != std::string::npos) found.push_back("bajty zerowe");
    const auto lines = splitLines(bytes);
    std::vector<std::string> sections;
    std::vector<std::string> keys;
    std::string current;
    bool inSection = false;
    auto seen = [](const std::vector<std::string>& names, std::string_view name) {
        return std::any_of(names.begin(), names.end(),
                           [&](const std::string& n) { return equalNoCase(n, name); });
    };
    for (const auto& line : lines) {
        if (auto name = sectionOf(line.text)) {
            if (seen(sections, *name))
                found.push_back("sekcja [" + CutValue(*name, Utf8Ellipsis) + "] powtórzona");
            sections.emplace_back(*name);
            current = *name;
            inSection = true;
            keys.clear();
        } else if (auto kv = keyValueOf(line.text); kv && inSection) {
            if (seen(keys, kv->key))
                found.push_back("klucz " + CutValue(kv->key, Utf8Ellipsis) + " w sekcji [" +
                                CutValue(current, Utf8Ellipsis) + "] powtórzony");
            keys.emplace_back(kv->key);
        }
    }
    return found;
}
