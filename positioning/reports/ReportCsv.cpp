/*
 * Turns a table's typed cells into text and joins them into CSV. CellText picks the form by the
 * type the cell really holds, RowTexts applies it across a row, and WriteTable sends the titles
 * and then the rows to a writer the caller owns, so a longer CSV can hold several tables.
 * ReportCsv does the same with a writer of its own.
 */
#include "ReportFiles.h"

#include "CsvWriter.h"
#include "RouteExport.h"

#include <cstdio>
#include <cstdlib>

std::string CellText(const ReportCell& cell, const ReportColumn& column) {
    return std::visit(
        [&](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>)
                return {};
            else if constexpr (std::is_same_v<V, std::string>)
                return v;
            else if constexpr (std::is_same_v<V, double>)
                return DecimalText(v, column.decimals, ',');
            else if constexpr (std::is_same_v<V, Instant>)
                return MomentText(v);
            else if constexpr (std::is_same_v<V, DateTime>)
                return v.isoDate();
            else
                return SpanText(v);
        },
        cell);
}

std::string MomentText(Instant t) {
    const DateTime local = LocalFromInstant(t);
    return local.isoDate() + " " + local.isoTime();
}

std::string SpanText(Duration d) {
    // Half a second added before the cut to whole seconds rounds a positive span: 59.6 s becomes
    // 60.1, then 60, printed 0:01:00. Hours do not wrap at a day, so 90000 s reads 25:00:00.
    const long long s =
        std::chrono::duration_cast<std::chrono::seconds>(d + std::chrono::milliseconds(500)).count();
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld", s < 0 ? "-" : "", std::llabs(s) / 3600,
                  std::llabs(s) / 60 % 60, std::llabs(s) % 60);
    return text;
}

std::vector<std::string> ColumnTitles(const ReportTable& table) {
    std::vector<std::string> titles;
    for (const ReportColumn& c : table.columns)
        titles.push_back(c.title);
    return titles;
}

std::vector<std::string> RowTexts(const ReportTable& table, std::size_t row) {
    std::vector<std::string> texts;
    const auto& cells = table.rows.at(row);
    // Cells and columns pair by index, so a row may not hold more cells than there are columns.
    for (std::size_t i = 0; i < cells.size(); ++i)
        texts.push_back(CellText(cells[i], table.columns[i]));
    return texts;
}

void WriteTable(csv::Writer& out, const ReportTable& table) {
    out.row(ColumnTitles(table));
    for (std::size_t r = 0; r < table.rows.size(); ++r)
        out.row(RowTexts(table, r));
}

std::string ReportCsv(const ReportTable& table) {
    csv::Writer out;
    WriteTable(out, table);
    return out.text();
}
