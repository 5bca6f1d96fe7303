/*
 * Turns the office's places and drivers into CSV text and back. Writing goes row by row through
 * csv::Writer. Reading goes through readLines, which brings the bytes to UTF-8, cuts them into
 * records, has SplitCsvLine take each one apart, cleans the fields and hands them to a lambda that
 * builds one item or refuses. A refused line is noted among the problems, save a header on the
 * first line, and reading goes on, so one bad line does not lose the rest.
 */
#include "CatalogCsv.h"

#include "Cp1250.h"
#include "CsvWriter.h"
#include "RouteExport.h"

#include <QUtf8StringView>

#include <algorithm>
#include <charconv>
#include <optional>

namespace {
namespace catalog_csv {

// Spaces are dropped wherever they stand and a comma becomes a point, so "1 250,5" gives 1250.5.
// The whole text must be used up: "100 m" or an empty field gives nothing, not a number read from
// its beginning.
std::optional<double> decimal(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    std::replace(text.begin(), text.end(), ',', '.');
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Blanks at either end off, and a byte order mark in front, which no writer of UTF-8 keeps there.
std::string trimmed(std::string s) {
    // Blanks may stand before a mark and after it, so both come off in turns until no mark is in
    // front.
    for (;;) {
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
            s.pop_back();
        const auto first = s.find_first_not_of(" \t");
        s = first == std::string::npos ? std::string() : s.substr(first);
        if (s.rfind("\xEF\xBB\xBF", 0) != 0) return s;
        s.erase(0, 3);
    }
}

// A formula-safe field written by our CSV form comes back without its apostrophe.
std::string unguarded(std::string s) {
    // The apostrophe goes only when a guarded character follows: '=A1 loses it, while a name such
    // as 'Baza keeps it.
    if (s.size() > 1 && s[0] == '\'' && std::string_view("=+-@\t").find(s[1]) != std::string_view::npos)
        s.erase(0, 1);
    return s;
}

// lineToItem gets the cleaned fields and returns an item, or nothing with its reason in problem.
// An empty reason means the line did not look like data at all.
template <typename T, typename F> CsvImport<T> readLines(std::string_view text, F&& lineToItem) {
    CsvImport<T> result;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // A file that is no UTF-8 comes from an older spreadsheet of this office: Windows-1250.
    std::string converted;
    if (!QUtf8StringView(text).isValidUtf8()) {
        converted = Utf8FromCp1250(text);
        // The view now points into converted, which is why that string lives outside the branch.
        text = converted;
    }
    int number = 0;
    std::string line;
    bool inQuotes = false;
    const auto take = [&] {
        // Blank lines are counted before they are skipped, so they do not shift the numbers told
        // to the user; a record with a line break inside quotes counts once.
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (trimmed(line).empty()) return;
        std::vector<std::string> fields = SplitCsvLine(line);
        for (auto& f : fields)
            f = unguarded(trimmed(csv::Clean(f)));
        std::string problem;
        // The first line may fail in silence, being probably a header, but only without a reason:
        // a first line with readable numbers that CheckPlace refuses is still reported.
        if (auto item = lineToItem(fields, problem))
            result.items.push_back(std::move(*item));
        else if (!(number == 1 && problem.empty()))
            result.problems.push_back("wiersz " + std::to_string(number) + ": " +
                                      (problem.empty() ? std::string("nieczytelny") : problem));
        line.clear();
    };
    for (char c : text) {
        // A doubled quote flips this twice and so changes nothing.
        if (c == '"') inQuotes = !inQuotes;
        if (c == '\n' && !inQuotes) {
            take();
            line.clear();
        } else {
            line += c;
        }
    }
    // The last line may end without a line break.
    if (!line.empty()) take();
    return result;
}

} // namespace catalog_csv
} // namespace

using namespace catalog_csv;

std::vector<std::string> SplitCsvLine(std::string_view line) {
    // The semicolon wins because numbers may hold decimal commas: "Baza;52,1;21,0;100" must give
    // four fields, not six.
    const char separator = line.find(';') != std::string_view::npos ? ';' : ',';
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one, so "a ""b""" in quotes reads as a "b".
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::string PlacesCsv(const std::vector<Place>& places) {
    csv::Writer out;
    out.row({"Nazwa", "Szerokość", "Długość", "Promień [m]"});
    for (const Place& p : places)
        out.row({p.name, DecimalText(p.latitude, 6, ','), DecimalText(p.longitude, 6, ','),
                 DecimalText(p.radiusM, 0, ',')});
    return out.text();
}

std::string DriversCsv(const std::vector<DriverName>& drivers) {
    csv::Writer out;
    out.row({"Identyfikator", "Kierowca"});
    for (const DriverName& d : drivers)
        out.row({d.identifier, d.name});
    return out.text();
}

CsvImport<Place> ReadPlacesCsv(std::string_view text) {
    return readLines<Place>(
        text, [](const std::vector<std::string>& f, std::string& problem) -> std::optional<Place> {
            if (f.size() < 4) return std::nullopt; // a header or a stray line: said below unless the first
            const auto lat = decimal(f[1]), lon = decimal(f[2]), radius = decimal(f[3]);
            if (!lat || !lon || !radius) return std::nullopt;
            Place p{0, f[0], *lat, *lon, *radius};
            try {
                CheckPlace(p);
            } catch (const std::exception& e) {
                problem = e.what();
                return std::nullopt;
            }
            return p;
        });
}

CsvImport<DriverName> ReadDriversCsv(std::string_view text) {
    return readLines<DriverName>(
        text, [](const std::vector<std::string>& f, std::string& problem) -> std::optional<DriverName> {
            if (f.size() < 2) return std::nullopt;
            // Both columns are text, so a header would pass as a driver; it is known by its first
            // word.
            if (f[0] == "Identyfikator") return std::nullopt; // our own header
            DriverName d{f[0], f[1]};
            try {
                CheckDriver(d);
            } catch (const std::exception& e) {
                problem = e.what();
                return std::nullopt;
            }
            return d;
        });
}
