/*
 * Writes and reads the vehicles' table as text: a line of titles, then a line per vehicle, with
 * fields parted by ';' and values in quotes. The columns table drives both directions. Writing
 * goes through appendValue and appendQuoted; reading cuts lines, then fields, matches titles to
 * columns and stores values with setValue. Line ends inside a value are escaped on writing,
 * because the reader cuts lines before it looks at quotes. The two readers differ on a bad value:
 * one reports the line and goes on, the other throws.
 */
#include "AktualneFormat.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>

namespace aktualne {

namespace {
// Indexed by the col constants, so the order here must follow them. The titles are Windows-1250
// bytes, as in the file. One is split into two literals because a hex escape takes in every hex
// digit after it, and the "d" following \xEA would become part of it.
const std::array<VehicleColumnInfo, vehicleColumnCount> columns{{
    {"NAZWA", ColumnKind::Text, 10, "Nazwa"},
    {"GRUPA", ColumnKind::Computed, 30, "Grupa Kategoria Infomation"},
    {"OPIS", ColumnKind::Text, 50, "Data-godzina"},
    {"KIEROWCA", ColumnKind::Text, 10, "Kierowca"},
    {"PREDKOSC", ColumnKind::Text, 10,
     "Pr\xEA"
     "dko\x9C\xE6"},
    {"GPS", ColumnKind::Text, 10, "GPS"},
    {"SILNIK", ColumnKind::Text, 10, "Silnik"},
    {"PUNKTY", ColumnKind::Text, 20, "Punkty"},
    {"VGRANICZNA", ColumnKind::Text, 20, "Vgraniczna"},
    {"LICENCJA", ColumnKind::Text, 16, "Licencja"},
    {"PALIWO", ColumnKind::Text, 20, "Paliwo"},
    {"LICZNIK_ODCZYTOW", ColumnKind::Integer, 0, "Licznik"},
    {"SZEROKOSC", ColumnKind::Text, 20, "Szeroko\x9C\xE6 geograficzna Latitude"},
    {"DLUGOSC", ColumnKind::Text, 20, "D\xB3ugo\x9C\xE6 geograficzna Longitude"},
    {"ODCZYT", ColumnKind::DateTime, 0, "Odczyt"},
    {"PROBA_ODCZYTU", ColumnKind::DateTime, 0, "PROBA_ODCZYTU"},
}};

// One body for const and changeable rows: the result is a pointer to const exactly when Row is
// const. Columns that are not text give null, cast so that all returns have one type. A new Text
// column needs its case here, since appendValue and setValue dereference the result unchecked.
template <typename Row> auto* textOf(Row& row, int column) {
    switch (column) {
    case colNAZWA:
        return &row.NAZWA;
    case colOPIS:
        return &row.OPIS;
    case colKIEROWCA:
        return &row.KIEROWCA;
    case colPREDKOSC:
        return &row.PREDKOSC;
    case colGPS:
        return &row.GPS;
    case colSILNIK:
        return &row.SILNIK;
    case colPUNKTY:
        return &row.PUNKTY;
    case colVGRANICZNA:
        return &row.VGRANICZNA;
    case colLICENCJA:
        return &row.LICENCJA;
    case colPALIWO:
        return &row.PALIWO;
    case colSZEROKOSC:
        return &row.SZEROKOSC;
    case colDLUGOSC:
        return &row.DLUGOSC;
    default:
        return static_cast<decltype(&row.NAZWA)>(nullptr);
    }
}
} // namespace

// A number outside the table throws std::out_of_range; a negative one does too, as it turns into a
// huge index.
const VehicleColumnInfo& vehicleColumn(int column) {
    return columns.at(static_cast<std::size_t>(column));
}

std::string* textField(VehicleRow& row, int column) {
    return textOf(row, column);
}
const std::string* textField(const VehicleRow& row, int column) {
    return textOf(row, column);
}

void cutToWidths(VehicleRow& row) {
    for (int c = 0; c < vehicleColumnCount; ++c) {
        std::string* text = textField(row, c);
        const auto width = static_cast<std::size_t>(columns[static_cast<std::size_t>(c)].width);
        // Cuts by bytes: 12 bytes in KIEROWCA, of width 10, become the first 10. Other kinds have
        // no text pointer, so their width is not used here.
        if (text && text->size() > width) text->resize(width);
    }
}

namespace {
// Undoes the percent escapes in one pass from the left, so an escaped percent cannot start another
// escape: "%%n" becomes "%n", not a line feed. An unknown pair such as "%x" and a lone "%" at the
// end stay as they are.
std::string unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size()) {
            const char code = text[i + 1];
            const char* plain = code == '%' ? "%" : code == 'c' ? "\r" : code == 'n' ? "\n" : nullptr;
            if (plain) {
                out += *plain;
                ++i;
                continue;
            }
            if (code == '0') {
                out += '\0';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Appends the value quoted, a quote doubled, and in a text "%", CR, LF and NUL escaped. One pass
// over a byte table: every frame rewrites the whole file.
void appendQuoted(std::string& line, std::string_view value) {
    static constexpr auto special = [] {
        std::array<bool, 256> t{};
        for (unsigned char c : {'"', '%', '\r', '\n', '\0'})
            t[c] = true;
        return t;
    }();
    line += '"';
    // start is the first byte not yet copied. For a"b the quote at 1 first brings over "a", then
    // two quotes, and start becomes 2; the end adds "b", giving "a""b" inside the outer quotes.
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A plain char may be negative for Polish letters and would index outside the table.
        const auto c = static_cast<unsigned char>(value[i]);
        if (!special[c]) continue;
        line.append(value.data() + start, i - start);
        switch (c) {
        case '"':
            line += "\"\"";
            break;
        case '%':
            line += "%%";
            break;
        case '\r':
            line += "%c";
            break;
        case '\n':
            line += "%n";
            break;
        default:
            line += "%0";
            break;
        }
        start = i + 1;
    }
    line.append(value.data() + start, value.size() - start);
    line += '"';
}

// An empty text or a missing number or date adds nothing at all, not even quotes, and the field is
// then read back as an empty optional.
void appendValue(std::string& line, const VehicleRow& row, int column) {
    switch (vehicleColumn(column).kind) {
    case ColumnKind::Text: {
        const std::string& text = *textField(row, column);
        if (!text.empty()) appendQuoted(line, text);
        return;
    }
    case ColumnKind::Computed:
        appendQuoted(line, row.GRUPA());
        return;
    case ColumnKind::Integer:
        if (row.LICZNIK_ODCZYTOW) appendQuoted(line, std::to_string(*row.LICZNIK_ODCZYTOW));
        return;
    // The row has two dates, so a third DateTime column would need its own branch here and in
    // setValue.
    case ColumnKind::DateTime: {
        // Two-digit hours on the 24-hour clock; the date alone at midnight.
        const auto& value = column == colODCZYT ? row.ODCZYT : row.PROBA_ODCZYTU;
        if (value) appendQuoted(line, value->slashText());
        return;
    }
    }
}

// Ignores case for A to Z alone, whatever the locale: "NAZWA" matches "Nazwa", while the Polish
// letters must agree byte for byte.
bool sameTitle(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Cuts at each CR, LF or NUL and drops empty pieces, so CR LF counts as one break and blank lines
// vanish: "a\r\n\r\nb" gives "a" and "b". The views point into bytes and live no longer than it.
std::vector<std::string_view> splitLines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // The length 3 is given because the NUL would otherwise end the set.
        const std::size_t end = bytes.find_first_of(std::string_view("\r\n\0", 3), pos);
        const std::size_t stop = end == std::string_view::npos ? bytes.size() : end;
        if (stop > pos) lines.push_back(bytes.substr(pos, stop - pos));
        pos = stop + 1;
    }
    return lines;
}

// A field: a quoted one runs to its closing quote (a doubled quote is one quote), any other to the
// next ';'. Empty optional: an empty unquoted field.
std::vector<std::optional<std::string>> splitFields(std::string_view line) {
    // Gives at least one field, even for an empty line. The line "x;y";;5 gives x;y, an empty
    // optional and 5; a trailing ';' adds one more empty field.
    std::vector<std::optional<std::string>> fields;
    std::size_t pos = 0;
    for (;;) {
        if (pos < line.size() && line[pos] == '"') {
            std::string value;
            ++pos;
            // Stops at a quote not followed by another, or at the line's end when the closing
            // quote is missing.
            while (pos < line.size()) {
                if (line[pos] == '"') {
                    if (pos + 1 < line.size() && line[pos + 1] == '"') {
                        value += '"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                value += line[pos++];
            }
            fields.emplace_back(std::move(value));
            // Anything between the closing quote and the next ';' is skipped.
            const std::size_t next = line.find(';', pos);
            if (next == std::string_view::npos) break;
            pos = next + 1;
        } else {
            const std::size_t next = line.find(';', pos);
            const std::string_view raw =
                line.substr(pos, next == std::string_view::npos ? line.npos : next - pos);
            if (raw.empty())
                fields.emplace_back(std::nullopt);
            else
                fields.emplace_back(std::string(raw));
            if (next == std::string_view::npos) break;
            pos = next + 1;
        }
    }
    return fields;
}

// Stores one field by its column's kind. Only texts are unescaped, and a computed column is
// ignored because the row works it out itself. A number or date that cannot be parsed throws
// std::runtime_error, which the readers handle differently.
void setValue(VehicleRow& row, int column, const std::string& value) {
    switch (vehicleColumn(column).kind) {
    case ColumnKind::Text:
        *textField(row, column) = unescaped(value);
        return;
    case ColumnKind::Computed:
        return;
    case ColumnKind::Integer: {
        if (value.empty()) {
            row.LICZNIK_ODCZYTOW.reset();
            return;
        }
        std::int32_t n = 0;
        const char* end = value.data() + value.size();
        auto [ptr, ec] = std::from_chars(value.data(), end, n);
        // The whole value must be a number that fits 32 bits: "12a" stops before the end and
        // "3000000000" is out of range, so both throw.
        if (ec != std::errc() || ptr != end)
            throw std::runtime_error("'" + value +
                                     "' is not a valid integer value for field 'LICZNIK_ODCZYTOW'");
        row.LICZNIK_ODCZYTOW = n;
        return;
    }
    case ColumnKind::DateTime: {
        if (value.empty()) return;
        auto t = DateTime::parseSlashText(value);
        if (!t) throw std::runtime_error("'" + value + "' is not a valid date and time");
        (column == colODCZYT ? row.ODCZYT : row.PROBA_ODCZYTU) = *t;
        return;
    }
    }
}
} // namespace

namespace {
void appendTitleLine(std::string& text) {
    for (int c = 0; c < vehicleColumnCount; ++c) {
        if (c) text += ';';
        appendQuoted(text, vehicleColumn(c).title);
    }
    text += "\r\n";
}

void appendRowLine(std::string& text, const VehicleRow& row) {
    for (int c = 0; c < vehicleColumnCount; ++c) {
        if (c) text += ';';
        appendValue(text, row, c);
    }
    text += "\r\n";
}
} // namespace

std::string AktualneText(const std::vector<VehicleRow>& rows) {
    std::string text;
    // A rough guess at line length, to spare regrowth; longer rows still fit.
    text.reserve(160 * (rows.size() + 1));
    appendTitleLine(text);
    for (const VehicleRow& row : rows)
        appendRowLine(text, row);
    return text;
}

std::string AktualneTitleLine() {
    std::string text;
    appendTitleLine(text);
    return text;
}

// Built by the same helper as AktualneText, so the title line followed by these row lines equals
// its output byte for byte.
std::string AktualneRowLine(const VehicleRow& row) {
    std::string text;
    appendRowLine(text, row);
    return text;
}

namespace {
// The column of each field of the title line, -1 for a title of no stored column.
std::vector<int> columnsOfTitles(std::string_view titleLine) {
    // Titles decide, not positions, so a file may leave columns out or reorder them:
    // Paliwo;X;Nazwa gives 10, -1, 0. The computed column also gets -1.
    std::vector<int> columnOfField;
    for (const auto& title : splitFields(titleLine)) {
        int found = -1;
        for (int c = 0; c < vehicleColumnCount && title; ++c)
            if (vehicleColumn(c).kind != ColumnKind::Computed && sameTitle(*title, vehicleColumn(c).title))
                found = c;
        columnOfField.push_back(found);
    }
    return columnOfField;
}
} // namespace

void ReadAktualneColumns(std::string_view bytes, const std::vector<int>& wanted,
                         const std::function<void(VehicleRow&&, std::string_view line)>& add,
                         const std::function<void(std::string_view line, const std::string& why)>& bad) {
    const auto lines = splitLines(bytes);
    if (lines.empty()) return;
    std::vector<int> columnOfField = columnsOfTitles(lines.front());
    // Dropping unwanted columns before any row is parsed means a bad value in one of them cannot
    // reject the line.
    for (int& column : columnOfField)
        if (std::find(wanted.begin(), wanted.end(), column) == wanted.end()) column = -1;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        VehicleRow row;
        const auto fields = splitFields(lines[i]);
        try {
            // A line shorter than the titles leaves the remaining columns at their defaults;
            // surplus fields are ignored.
            for (std::size_t f = 0; f < fields.size() && f < columnOfField.size(); ++f)
                if (columnOfField[f] >= 0) setValue(row, columnOfField[f], fields[f].value_or(std::string()));
        } catch (const std::runtime_error& e) {
            bad(lines[i], e.what());
            continue;
        }
        // Outside the try, so an exception thrown by add reaches the caller and is not reported as
        // a bad line.
        add(std::move(row), lines[i]);
    }
}

// Reads every stored column. The first bad value throws out of the function, after the earlier
// rows have already gone to add.
void ReadAktualneText(std::string_view bytes, const std::function<void(VehicleRow&&)>& add) {
    const auto lines = splitLines(bytes);
    if (lines.empty()) return;
    const std::vector<int> columnOfField = columnsOfTitles(lines.front());
    for (std::size_t i = 1; i < lines.size(); ++i) {
        VehicleRow row;
        const auto fields = splitFields(lines[i]);
        for (std::size_t f = 0; f < fields.size() && f < columnOfField.size(); ++f)
            if (columnOfField[f] >= 0) setValue(row, columnOfField[f], fields[f].value_or(std::string()));
        add(std::move(row));
    }
}

std::vector<std::string> AktualneDamage(std::string_view bytes) {
    std::vector<std::string> found;
    // Looked for in the raw bytes, since splitLines treats a NUL as a line end and it would leave
    // no trace.
    if (bytes.find('\0') != std::string_view::npos) found.push_back("bajty zerowe");
    const auto lines = splitLines(bytes);
    if (lines.empty()) return found;
    bool hasNazwa = false;
    for (const auto& title : splitFields(lines.front())) {
        int column = -1;
        // Unlike columnsOfTitles this accepts the computed column's title, which is a normal part
        // of a written file. An empty title matches nothing and is reported with no name.
        for (int c = 0; c < vehicleColumnCount && title; ++c)
            if (sameTitle(*title, vehicleColumn(c).title)) column = c;
        if (column == colNAZWA) hasNazwa = true;
        if (column < 0) found.push_back("nieznana kolumna " + title.value_or(std::string()).substr(0, 40));
    }
    if (!hasNazwa) found.push_back("brak kolumny Nazwa");
    // Each written line ends in CR LF, so another last byte means the end is missing. bytes is not
    // empty here, because at least one line was found.
    if (bytes.back() != '\n' && bytes.back() != '\r') found.push_back("ostatni wiersz urwany");
    return found;
}

} // namespace aktualne
