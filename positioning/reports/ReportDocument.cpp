/*
 * Shapes report tables and mileage months into documents, and writes a document as CSV text or as
 * pages for the printer. TableDocument wraps a finished table in one section; MileageDocument
 * builds a section for each month, starting from the rows MileageTable makes and dropping what the
 * section's heading already says. The set of taken sheet names lives through one MileageDocument
 * call, which keeps the names apart within a document. Both writers take their cell texts from the
 * same functions and ask hasTotals before adding a totals line.
 */
#include "ReportDocument.h"

#include "CsvWriter.h"
#include "ReportFiles.h"

#include <set>

namespace {
namespace report_document {

using T = ColumnType;

// Tables wider than this are printed across the page.
constexpr std::size_t portraitColumns = 8;

// Hours and minutes are cut, not rounded, from the local times. A trip past midnight also gets the
// days it ran over: 22:30 to 00:15 the next day reads 22:30–00:15 (+1).
std::string hoursText(Instant from, Instant to) {
    const DateTime a = LocalFromInstant(from), b = LocalFromInstant(to);
    std::string text = a.isoTime().substr(0, 5) + "–" + b.isoTime().substr(0, 5);
    if (b.date() != a.date())
        text += " (+" +
                std::to_string((b.date().secondsSinceEpoch() - a.date().secondsSinceEpoch()) / 86400) + ")";
    return text;
}

std::string routeText(const MileageEntry& e) {
    return (e.from.empty() ? "?" : e.from) + " – " + (e.to.empty() ? "?" : e.to);
}

// Unique, at most 31 letters (not bytes), none a sheet name may not hold.
std::string sheetName(std::string name, std::set<std::string>& taken) {
    std::string clean;
    std::size_t letters = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (std::string_view("[]:*?/\\").find(c) != std::string_view::npos) continue;
        const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        // A letter is counted at its first byte, so the cut falls between UTF-8 letters. Stopping
        // at 28 leaves three places for a suffix such as " 2" or " 99" within the 31.
        if (starts && ++letters > 28) break;
        clean += c;
    }
    std::string unique = clean;
    // insert fails while the name is taken: a second "WX1 2026-03" becomes "WX1 2026-03 2", and
    // the name that got in stays in the set for the sections after it.
    for (int n = 2; !taken.insert(unique).second; ++n)
        unique = clean + " " + std::to_string(n);
    return unique;
}

ReportField field(std::string label, ReportCell value, std::string note = {}) {
    return {std::move(label), std::move(value), 1, std::move(note)};
}

ReportSection monthSection(const MileageMonth& m, std::set<std::string>& sheets) {
    ReportSection s;
    s.title = m.vehicle + " – " + MonthName(m.month);
    s.sheet = sheetName(m.vehicle + " " + m.month.isoDate().substr(0, 7), sheets);
    // The odometer labels speak of the log's own start or end just when that day is also the
    // month's first or last day here and the month lies inside the log.
    const bool startsHere = m.logFirstDay && *m.logFirstDay == m.firstDay && !m.outsideLog;
    const bool endsHere = m.logLastDay && *m.logLastDay == m.lastDay && !m.outsideLog;
    const std::string period = MonthName(m.month) + ": " + m.firstDay.isoDate() + " – " +
                               m.lastDay.isoDate() + (m.inProgress ? " (miesiąc trwa)" : "");
    s.fields = {field("Numer rejestracyjny pojazdu", m.vehicle), field("Okres rozliczeniowy", period)};
    s.fields.push_back(
        field("Dzień rozpoczęcia prowadzenia ewidencji",
              m.logFirstDay ? ReportCell(*m.logFirstDay) : ReportCell(std::string("nie wpisano"))));
    s.fields.push_back(field("Dzień zakończenia prowadzenia ewidencji",
                             m.logLastDay ? ReportCell(*m.logLastDay) : ReportCell(std::string("—"))));
    const std::string unknown = "nieznany: stan licznika na początku ewidencji wpisuje się w oknie „Pojazdy”";
    // An unknown reading is written as words saying where to enter it, but as an empty text for a
    // month outside the log.
    s.fields.push_back(
        field(startsHere ? "Stan licznika w dniu rozpoczęcia ewidencji [km]"
                         : "Stan licznika na początek okresu [km]",
              m.startKm ? ReportCell(*m.startKm) : ReportCell(m.outsideLog ? std::string() : unknown)));
    // The end of the log wins over a month still running; the plain end of the period is what
    // remains.
    const std::string endLabel = endsHere       ? "Stan licznika w dniu zakończenia ewidencji [km]"
                                 : m.inProgress ? "Stan licznika na dzień " + m.lastDay.isoDate() + " [km]"
                                                : "Stan licznika na koniec okresu [km]";
    s.fields.push_back(
        field(endLabel, m.endKm ? ReportCell(*m.endKm) : ReportCell(m.outsideLog ? std::string() : unknown),
              m.endKm ? (m.endCorrected ? "poprawiony" : "obliczony") : ""));
    s.fields.push_back(field("Liczba przejechanych kilometrów w okresie", m.km));
    if (m.keptAt) s.fields.push_back(field("Zachowana przy eksporcie", *m.keptAt));

    // A table of this month alone has one row for each entry in the same order, which the loop
    // below relies on when it pairs row i with entry i.
    s.table = MileageTable({m});
    // The printed page holds the law's columns; the table above them has the vehicle and month too.
    s.table.columns.erase(s.table.columns.begin(), s.table.columns.begin() + 2);
    // Rows lose the same two cells as the columns did, or values would stand under the wrong
    // titles.
    for (auto& row : s.table.rows)
        row.erase(row.begin(), row.begin() + 2);
    // Route from and to in one column, as the law names it.
    s.table.columns[4] = {"Opis trasy (skąd – dokąd)"};
    // With the first two columns gone, Skąd was at 4 and Dokąd at 5; dropping 5 leaves seven
    // columns, Km at 5 and the driver at 6.
    s.table.columns.erase(s.table.columns.begin() + 5);
    for (std::size_t i = 0; i < s.table.rows.size(); ++i) {
        auto& row = s.table.rows[i];
        row[4] = routeText(m.entries[i]);
        row.erase(row.begin() + 5);
    }
    if (m.outsideLog) s.notes.push_back("Miesiąc poza okresem prowadzenia ewidencji tego pojazdu.");
    if (m.endKm && !m.endCorrected)
        s.notes.push_back(
            "Stan licznika na koniec okresu obliczony: stan na jego początek i przejechane kilometry.");
    if (const std::string changed = MileageChangeText(m); !changed.empty()) s.notes.push_back(changed);
    s.signatures = {"Data i podpis podatnika (potwierdzenie wpisów za okres rozliczeniowy)"};
    return s;
}

print::Align alignOf(const ReportColumn& c) {
    return c.type == T::Number || c.type == T::Span ? print::Align::Right : print::Align::Left;
}

// Gives a field's value the column CellText asks for; only the decimals matter there, and only for
// a number.
ReportColumn columnFor(const ReportField& f) {
    ReportColumn c;
    c.decimals = f.decimals;
    if (std::holds_alternative<double>(f.value)) c.type = T::Number;
    return c;
}

// An empty table has no totals line even when its columns ask for one.
bool hasTotals(const ReportTable& t) {
    for (const ReportColumn& c : t.columns)
        if (c.total != Total::None) return !t.rows.empty();
    return false;
}

// "Razem" in the first column without a total, then each total as its column writes it.
std::vector<std::string> totalsTexts(const ReportTable& t) {
    std::vector<std::string> out;
    bool named = false;
    for (std::size_t c = 0; c < t.columns.size(); ++c) {
        if (t.columns[c].total != Total::None) {
            out.push_back(CellText(t.total(c), t.columns[c]));
        } else {
            // The line keeps one text per column so that it fits under the header. For a month's
            // section of 74,4 km it is Razem, four empty texts, 74,4 and an empty text.
            out.push_back(named ? "" : "Razem");
            named = true;
        }
    }
    return out;
}

} // namespace report_document
} // namespace

using namespace report_document;

ReportDocument TableDocument(const ReportTable& table, std::vector<std::string> lines) {
    ReportDocument d;
    d.title = table.title.empty() ? std::string(ReportKindTitle(table.kind)) : table.title;
    d.lines = std::move(lines);
    ReportSection s;
    s.sheet = d.title;
    s.table = table;
    d.sections.push_back(std::move(s));
    return d;
}

ReportTable MileageTable(const std::vector<MileageMonth>& months) {
    ReportTable t;
    t.kind = ReportKind::MileageLog;
    t.columns = {{"Pojazd"},
                 {"Miesiąc"},
                 {"Lp.", T::Number, 0},
                 {"Data", T::Date},
                 {"Godziny"},
                 {"Cel wyjazdu"},
                 {"Skąd"},
                 {"Dokąd"},
                 {"Km", T::Number, 1, Total::Sum},
                 {"Kierowca (imię i nazwisko)"}};
    for (const MileageMonth& m : months)
        for (const MileageEntry& e : m.entries) {
            // The cells follow the order of the columns above, and monthSection removes and
            // replaces some by index, so a column added or moved here has to be followed there.
            // The entry's number becomes a double because a cell has no integer kind.
            t.rows.push_back({m.vehicle, m.month.isoDate().substr(0, 7), double(e.number),
                              LocalFromInstant(e.start).date(), hoursText(e.start, e.end), e.purpose, e.from,
                              e.to, e.km, e.driver});
            t.spans.push_back(RowSpan{m.vehicle, e.start, e.end});
        }
    return t;
}

ReportDocument MileageDocument(const std::vector<MileageMonth>& months, std::vector<std::string> lines) {
    ReportDocument d;
    d.title = "Ewidencja przebiegu pojazdu";
    d.lines = std::move(lines);
    std::set<std::string> sheets;
    for (const MileageMonth& m : months)
        d.sections.push_back(monthSection(m, sheets));
    return d;
}

std::string MileageChangeText(const MileageMonth& month) {
    // Without a kept moment or without a change the text is empty, and monthSection then adds no
    // note.
    if (!month.keptAt || month.changedSince.empty()) return {};
    std::string words;
    for (const std::string& w : month.changedSince)
        words += (words.empty() ? "" : ", ") + w;
    // The first 16 characters of 2026-03-01 08:05:00 leave out the seconds.
    return "Od zachowania tej ewidencji (" + MomentText(*month.keptAt).substr(0, 16) +
           ") zmieniły się: " + words + ". Pokazana jest taka, jaką wyeksportowano; można ją przeliczyć.";
}

std::string DocumentCsv(const ReportDocument& document) {
    // A lone section without fields is written as the plain table, with no title line and no
    // totals, so the CSV stays one header and its rows.
    if (document.sections.size() == 1 && document.sections[0].fields.empty())
        return ReportCsv(document.sections[0].table);
    csv::Writer out;
    for (std::size_t i = 0; i < document.sections.size(); ++i) {
        const ReportSection& s = document.sections[i];
        if (i > 0) out.row({});
        out.row({document.title, s.title});
        for (const ReportField& f : s.fields) {
            std::vector<std::string> line = {f.label, CellText(f.value, columnFor(f))};
            if (!f.note.empty()) line.push_back(f.note);
            out.row(line);
        }
        const ReportTable& t = s.table;
        WriteTable(out, t);
        if (hasTotals(t)) out.row(totalsTexts(t));
        for (const std::string& note : s.notes)
            out.row({note});
    }
    return out.text();
}

print::Document PrintedReport(const ReportDocument& document) {
    print::Document p;
    p.title = document.title;
    p.creator = "KESTA - Beaconhall";
    p.lines = document.lines;
    for (std::size_t i = 0; i < document.sections.size(); ++i) {
        const ReportSection& s = document.sections[i];
        print::Section out;
        out.title = s.title;
        out.newPage = i > 0;
        for (const ReportField& f : s.fields)
            out.fields.push_back(
                {f.label, CellText(f.value, columnFor(f)) + (f.note.empty() ? "" : " (" + f.note + ")")});
        const ReportTable& t = s.table;
        // One table of more than eight columns turns the whole document; a mileage section has
        // seven and does not turn it by itself.
        p.landscape = p.landscape || t.columns.size() > portraitColumns;
        for (const ReportColumn& c : t.columns)
            out.table.columns.push_back({c.title, alignOf(c), 0});
        // The log's purposes are left for the driver to write in on the page.
        if (t.kind == ReportKind::MileageLog)
            for (print::Column& c : out.table.columns)
                if (c.title == "Cel wyjazdu") c.share = 0.2;
        for (std::size_t r = 0; r < t.rows.size(); ++r)
            out.table.rows.push_back(RowTexts(t, r));
        if (hasTotals(t)) out.table.totals = totalsTexts(t);
        out.notes = s.notes;
        out.signatures = s.signatures;
        p.sections.push_back(std::move(out));
    }
    return p;
}
