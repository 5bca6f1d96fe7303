#pragma once

#include "ReportTable.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// A report as CSV: UTF-8 with a byte order mark, ';' between fields, the decimal comma, local times
// YYYY-MM-DD HH:MM:SS, durations H:MM:SS, CR LF; a text a spreadsheet would take for a formula
// begins with an apostrophe. A header line and one line per row, no totals.
std::string ReportCsv(const ReportTable& table);
// One CSV line of these texts, as ReportCsv writes them.
std::string CsvLine(const std::vector<std::string>& fields);
// One text field: quoted when it holds ';', a quote or a line end, formula-safe.
std::string CsvText(std::string text);

// A report as an XLSX workbook: one sheet, real numbers, moments and durations in their cells with
// formats to show them, the header frozen and filtered, a totals row. Throws std::runtime_error.
std::string ReportXlsx(const ReportTable& table);

// Writes a report's file whole or not at all (a temporary file renamed over it). Throws
// std::runtime_error.
void WriteReportFile(const std::filesystem::path& file, std::string_view bytes);

// How cells read as text: 2026-03-01 08:05:00, 1:05:00, 12,3.
std::string MomentText(Instant t);
std::string SpanText(Duration d);
