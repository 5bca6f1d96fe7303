#pragma once

#include "ReportTable.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// A report as CSV in our one CSV form (UTF-8 with a byte order mark, ';', CR LF, formula-safe
// texts), numbers with the decimal comma, local times YYYY-MM-DD HH:MM:SS, durations H:MM:SS. A
// header line and one line per row, no totals.
std::string ReportCsv(const ReportTable& table);

// A report as an XLSX workbook: one sheet, real numbers, moments and durations in their cells with
// formats to show them, the header frozen and filtered, a totals row. Throws std::runtime_error.
std::string ReportXlsx(const ReportTable& table);

// How cells read as text: 2026-03-01 08:05:00, 1:05:00, 12,3 (the column's decimals), 2026-03-01.
std::string MomentText(Instant t);
std::string SpanText(Duration d);
std::string CellText(const ReportCell& cell, const ReportColumn& column);
// A table's titles, and a row's cells, as text.
std::vector<std::string> ColumnTitles(const ReportTable& table);
std::vector<std::string> RowTexts(const ReportTable& table, std::size_t row);
namespace csv {
class Writer;
}
// The table's header line and its rows.
void WriteTable(csv::Writer& out, const ReportTable& table);
