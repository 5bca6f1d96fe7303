/*
 * Writes a report document as an XLSX workbook through libxlsxwriter and returns the file's bytes.
 * DocumentXlsx makes a temporary file, opens a workbook on it, fills a sheet for each section with
 * writeSheet, closes the workbook and reads the file back; the close has to come before the read,
 * for that is when the library writes the file. Formats are shared by the sheets of one workbook
 * and belong to it, so they must not be used after the close. The document's title and lines do
 * not go into the sheets.
 */
#include "ReportFiles.h"

#include "FileIo.h"
#include "ReportDocument.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace {
namespace report_xlsx {

// A workbook closed (and so written) once, whatever happens.
struct Book {
    lxw_workbook* book;
    ~Book() {
        if (book) workbook_close(book);
    }
    // The pointer is cleared even when closing fails, because the library frees the workbook in
    // either case and the destructor must not close it again.
    lxw_error close() {
        lxw_error e = workbook_close(book);
        book = nullptr;
        return e;
    }
};

std::string columnLetters(std::size_t column) {
    std::string s;
    // Column letters have no zero digit, hence the c - 1: column 25 gives Z, 26 gives AA and 27
    // gives AB.
    for (std::size_t c = column + 1; c > 0; c = (c - 1) / 26)
        s.insert(s.begin(), char('A' + (c - 1) % 26));
    return s;
}

lxw_datetime excelMoment(const DateTime& t) {
    return {t.year(), t.month(), t.day(), t.hour(), t.minute(), double(t.second())};
}

// A spreadsheet keeps a duration as days and parts of a day: 36 hours become 1.5, which the [h]
// format shows as 36:00:00.
double days(Duration d) {
    return std::chrono::duration<double, std::ratio<86400>>(d).count();
}

const char* numberFormat(int decimals) {
    switch (decimals) {
    case 0:
        return "0";
    case 1:
        return "0.0";
    case 2:
        return "0.00";
    default:
        return "0.00000";
    }
}

// How wide a column must be for its title and its values, in characters.
double widthOf(const ReportTable& table, std::size_t column) {
    const ReportColumn& c = table.columns[column];
    std::size_t widest = 0;
    for (const char ch : c.title)
        widest += (static_cast<unsigned char>(ch) & 0xC0) != 0x80; // letters, not UTF-8 bytes
    std::size_t value = 0;
    switch (c.type) {
    case ColumnType::Moment:
        value = 19;
        break;
    case ColumnType::Date:
        value = 10;
        break;
    case ColumnType::Span:
        value = 9;
        break;
    case ColumnType::Number:
        value = 6 + std::size_t(c.decimals);
        break;
    case ColumnType::Text:
        for (const auto& row : table.rows)
            if (const auto* s = std::get_if<std::string>(&row[column])) value = std::max(value, s->size());
        break;
    }
    // Two characters are added and the result is held between 8 and 60: a Km column with one
    // decimal has a two-letter title and a value width of 7, so it gets 9.
    return double(std::clamp<std::size_t>(std::max(widest, value) + 2, 8, 60));
}

// The formats of one workbook, made once.
struct Formats {
    lxw_workbook* book;
    lxw_format* header;
    lxw_format* label;
    std::map<std::pair<int, int>, lxw_format*> cells; // by type and decimals; bold ones for the totals

    lxw_format* cell(const ReportColumn& c, bool bold) {
        // Bold takes the odd numbers, so a type's plain and bold formats do not share a key: a
        // bold Number (type 1) with one decimal is (3, 1).
        const auto key = std::pair{int(c.type) * 2 + (bold ? 1 : 0), c.decimals};
        if (const auto it = cells.find(key); it != cells.end()) return it->second;
        lxw_format* f = workbook_add_format(book);
        if (bold) {
            format_set_bold(f);
            format_set_top(f, LXW_BORDER_THIN);
        }
        switch (c.type) {
        case ColumnType::Number:
            format_set_num_format(f, numberFormat(c.decimals));
            break;
        case ColumnType::Moment:
            format_set_num_format(f, "yyyy-mm-dd hh:mm:ss");
            break;
        case ColumnType::Date:
            format_set_num_format(f, "yyyy-mm-dd");
            break;
        case ColumnType::Span:
            format_set_num_format(f, "[h]:mm:ss");
            break;
        case ColumnType::Text:
            break;
        }
        return cells[key] = f;
    }
};

lxw_col_t col(std::size_t c) {
    return static_cast<lxw_col_t>(c);
}

void writeCell(lxw_worksheet* sheet, lxw_row_t r, std::size_t c, const ReportCell& cell, lxw_format* f) {
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                worksheet_write_blank(sheet, r, col(c), f);
            } else if constexpr (std::is_same_v<V, std::string>) {
                worksheet_write_string(sheet, r, col(c), v.c_str(), f);
            } else if constexpr (std::is_same_v<V, double>) {
                worksheet_write_number(sheet, r, col(c), v, f);
            } else if constexpr (std::is_same_v<V, Instant>) {
                lxw_datetime t = excelMoment(LocalFromInstant(v));
                worksheet_write_datetime(sheet, r, col(c), &t, f);
            } else if constexpr (std::is_same_v<V, DateTime>) {
                lxw_datetime t = excelMoment(v);
                worksheet_write_datetime(sheet, r, col(c), &t, f);
            } else {
                worksheet_write_number(sheet, r, col(c), days(v), f);
            }
        },
        cell);
}

ColumnType typeOf(const ReportCell& cell) {
    if (std::holds_alternative<double>(cell)) return ColumnType::Number;
    if (std::holds_alternative<Instant>(cell)) return ColumnType::Moment;
    if (std::holds_alternative<DateTime>(cell)) return ColumnType::Date;
    if (std::holds_alternative<Duration>(cell)) return ColumnType::Span;
    return ColumnType::Text;
}

// A section's sheet: its fields in the first rows (label, value, note), a row between, then its
// table with the header frozen, filtered and printed on every page.
void writeSheet(Formats& formats, const ReportSection& section) {
    const ReportTable& table = section.table;
    lxw_worksheet* sheet = workbook_add_worksheet(formats.book, section.sheet.c_str());
    lxw_row_t r = 0;
    for (const ReportField& f : section.fields) {
        worksheet_write_string(sheet, r, 0, f.label.c_str(), formats.label);
        // A column made up on the spot gives the field the same format as a table column of its
        // type and decimals, so both share the cache.
        writeCell(sheet, r, 1, f.value, formats.cell({"", typeOf(f.value), f.decimals}, false));
        if (!f.note.empty()) worksheet_write_string(sheet, r, 2, f.note.c_str(), nullptr);
        ++r;
    }
    if (!section.fields.empty()) ++r;
    const lxw_row_t head = r;
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        worksheet_write_string(sheet, head, col(c), table.columns[c].title.c_str(), formats.header);
        double width = widthOf(table, c);
        // The first column holds the fields' labels too.
        if (c == 0 && !section.fields.empty()) width = std::max(width, 45.0);
        worksheet_set_column(sheet, col(c), col(c), width, nullptr);
    }
    r = head + 1;
    for (const auto& row : table.rows) {
        for (std::size_t c = 0; c < row.size(); ++c)
            writeCell(sheet, r, c, row[c], formats.cell(table.columns[c], false));
        ++r;
    }
    if (!table.rows.empty()) {
        worksheet_write_string(sheet, r, 0, "Razem", formats.cell(table.columns[0], true));
        for (std::size_t c = 1; c < table.columns.size(); ++c) {
            const ReportColumn& column = table.columns[c];
            lxw_format* bold = formats.cell(column, true);
            if (column.total == Total::None) {
                // A blank cell with a format keeps the border above the totals unbroken.
                worksheet_write_blank(sheet, r, col(c), bold);
                continue;
            }
            // Row numbers in formulas count from 1, while head and r count from 0: the first data
            // row is head + 2, and r, the totals row here, is also the formula's number for the
            // last data row. Three rows under a header at 0 put r at 4 and give rows 2 to 4.
            const std::string range =
                columnLetters(c) + std::to_string(head + 2) + ":" + columnLetters(c) + std::to_string(r);
            const std::string formula = (column.total == Total::Sum ? "=SUM(" : "=MAX(") + range + ")";
            // The library does not calculate formulas, so the total worked out here is stored with
            // the formula for programs that show a file without recalculating. std::get finds its
            // type because columns without a total were passed over above, and total returns a
            // Duration just for Span columns.
            const ReportCell value = table.total(c);
            const double cached =
                column.type == ColumnType::Span ? days(std::get<Duration>(value)) : std::get<double>(value);
            worksheet_write_formula_num(sheet, r, col(c), formula.c_str(), bold, cached);
        }
        // Ends at r - 1 so that filtering leaves the totals row alone.
        worksheet_autofilter(sheet, head, 0, r - 1, col(table.columns.size() - 1));
    }
    // With rows, r is the totals row and 2 leaves one empty row under it; without rows, r is
    // already the first free row after the header.
    lxw_row_t after = r + (table.rows.empty() ? 0 : 2);
    for (const std::string& note : section.notes)
        worksheet_write_string(sheet, after++, 0, note.c_str(), nullptr);
    for (const std::string& signature : section.signatures) {
        ++after;
        worksheet_write_string(sheet, after++, 0,
                               ("....................................  " + signature).c_str(), nullptr);
    }
    worksheet_freeze_panes(sheet, head + 1, 0);
    // Printed: A4 across, every column on the page's width, the header on every page.
    worksheet_set_landscape(sheet);
    worksheet_set_paper(sheet, 9);
    // One page wide, while 0 lets the height take as many pages as it needs.
    worksheet_fit_to_pages(sheet, 1, 0);
    worksheet_repeat_rows(sheet, head, head);
}

} // namespace report_xlsx
} // namespace

using namespace report_xlsx;

std::string DocumentXlsx(const ReportDocument& document) {
    // The library writes a file; ours is made whole in the temporary folder and read back, so the
    // report's own file is written by the export writer like every other.
    std::string temp = (std::filesystem::temp_directory_path() / "kesta-raport-XXXXXX").string();
    // mkstemp writes the real name into temp in place and creates the file. The descriptor is
    // closed at once because the library opens the file by its path.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw std::runtime_error("nie można utworzyć pliku tymczasowego arkusza");
    ::close(fd);
    // Declared before the workbook so that it is destroyed after it: when something throws, Book
    // first closes and writes the file, and only then is the file removed.
    struct Remove {
        std::string path;
        ~Remove() { ::unlink(path.c_str()); }
    } remove{temp};

    lxw_workbook_options options{};
    options.constant_memory = LXW_FALSE;
    Book book{workbook_new_opt(temp.c_str(), &options)};
    if (!book.book) throw std::runtime_error("nie można utworzyć arkusza");
    Formats formats{book.book, workbook_add_format(book.book), workbook_add_format(book.book), {}};
    format_set_bold(formats.header);
    format_set_text_wrap(formats.header);
    format_set_align(formats.header, LXW_ALIGN_VERTICAL_TOP);
    format_set_bg_color(formats.header, 0xDCE6F1);
    format_set_bottom(formats.header, LXW_BORDER_THIN);
    format_set_bold(formats.label);
    for (const ReportSection& section : document.sections)
        writeSheet(formats, section);
    if (document.sections.empty()) workbook_add_worksheet(book.book, nullptr);
    // Closed by hand because a failure to write shows only in the returned code, which the
    // destructor drops.
    if (const lxw_error e = book.close(); e != LXW_NO_ERROR)
        throw std::runtime_error(std::string("arkusz nie został zapisany: ") + lxw_strerror(e));
    return ReadWholeFile(temp);
}

std::string ReportXlsx(const ReportTable& table) {
    return DocumentXlsx(TableDocument(table, {}));
}
