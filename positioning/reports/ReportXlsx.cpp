#include "ReportFiles.h"

#include "FileIo.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdlib>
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
    lxw_error close() {
        lxw_error e = workbook_close(book);
        book = nullptr;
        return e;
    }
};

std::string columnLetters(std::size_t column) {
    std::string s;
    for (std::size_t c = column + 1; c > 0; c = (c - 1) / 26)
        s.insert(s.begin(), char('A' + (c - 1) % 26));
    return s;
}

lxw_datetime excelMoment(const DateTime& t) {
    return {t.year(), t.month(), t.day(), t.hour(), t.minute(), double(t.second())};
}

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
    return double(std::clamp<std::size_t>(std::max(widest, value) + 2, 8, 60));
}

} // namespace report_xlsx
} // namespace

using namespace report_xlsx;

std::string ReportXlsx(const ReportTable& table) {
    // The library writes a file; ours is made whole in the temporary folder and read back, so the
    // report's own file is written by the export writer like every other.
    std::string temp = (std::filesystem::temp_directory_path() / "kesta-raport-XXXXXX").string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw std::runtime_error("nie można utworzyć pliku tymczasowego arkusza");
    ::close(fd);
    struct Remove {
        std::string path;
        ~Remove() { ::unlink(path.c_str()); }
    } remove{temp};

    lxw_workbook_options options{};
    options.constant_memory = LXW_FALSE;
    Book book{workbook_new_opt(temp.c_str(), &options)};
    if (!book.book) throw std::runtime_error("nie można utworzyć arkusza");
    lxw_worksheet* sheet =
        workbook_add_worksheet(book.book, (table.title.empty() ? std::string(ReportKindTitle(table.kind)) : table.title).c_str());

    lxw_format* header = workbook_add_format(book.book);
    format_set_bold(header);
    format_set_text_wrap(header);
    format_set_align(header, LXW_ALIGN_VERTICAL_TOP);
    format_set_bg_color(header, 0xDCE6F1);
    format_set_bottom(header, LXW_BORDER_THIN);
    const auto cellFormat = [&](const ReportColumn& c, bool bold) {
        lxw_format* f = workbook_add_format(book.book);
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
        return f;
    };
    std::vector<lxw_format*> formats, totalFormats;
    for (const ReportColumn& c : table.columns) {
        formats.push_back(cellFormat(c, false));
        totalFormats.push_back(cellFormat(c, true));
    }

    const auto col = [](std::size_t c) { return static_cast<lxw_col_t>(c); };
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        worksheet_write_string(sheet, 0, col(c), table.columns[c].title.c_str(), header);
        worksheet_set_column(sheet, col(c), col(c), widthOf(table, c), nullptr);
    }
    const auto write = [&](lxw_row_t r, std::size_t c, const ReportCell& cell, lxw_format* f) {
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
    };
    lxw_row_t r = 1;
    for (const auto& row : table.rows) {
        for (std::size_t c = 0; c < row.size(); ++c)
            write(r, c, row[c], formats[c]);
        ++r;
    }
    if (!table.rows.empty()) {
        worksheet_write_string(sheet, r, 0, "Razem", totalFormats[0]);
        for (std::size_t c = 1; c < table.columns.size(); ++c) {
            const ReportColumn& column = table.columns[c];
            if (column.total == Total::None) {
                worksheet_write_blank(sheet, r, col(c), totalFormats[c]);
                continue;
            }
            const std::string range = columnLetters(c) + "2:" + columnLetters(c) + std::to_string(r);
            const std::string formula = (column.total == Total::Sum ? "=SUM(" : "=MAX(") + range + ")";
            const ReportCell value = table.total(c);
            const double cached =
                column.type == ColumnType::Span ? days(std::get<Duration>(value)) : std::get<double>(value);
            worksheet_write_formula_num(sheet, r, col(c), formula.c_str(), totalFormats[c], cached);
        }
        worksheet_autofilter(sheet, 0, 0, r - 1, col(table.columns.size() - 1));
    }
    worksheet_freeze_panes(sheet, 1, 0);
    // Printed: A4 across, every column on the page's width, the header on every page.
    worksheet_set_landscape(sheet);
    worksheet_set_paper(sheet, 9);
    worksheet_fit_to_pages(sheet, 1, 0);
    worksheet_repeat_rows(sheet, 0, 0);
    if (const lxw_error e = book.close(); e != LXW_NO_ERROR)
        throw std::runtime_error(std::string("arkusz nie został zapisany: ") + lxw_strerror(e));
    return ReadWholeFile(temp);
}
