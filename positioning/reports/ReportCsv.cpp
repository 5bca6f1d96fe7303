#include "ReportFiles.h"

#include "FileIo.h"
#include "RouteExport.h"

#include <cstdio>

namespace {
namespace report_csv {

// The one place a field is made safe: quoted when it holds a separator, a quote or a line end;
// a leading apostrophe where a spreadsheet would see a formula.
std::string csvField(std::string text) {
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                          text[0] == '\t' || text[0] == '\r'))
        text.insert(text.begin(), '\'');
    if (text.find_first_of(";\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string cellText(const ReportCell& cell, const ReportColumn& column) {
    return std::visit(
        [&](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>)
                return {};
            else if constexpr (std::is_same_v<V, std::string>)
                return csvField(v);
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

} // namespace report_csv
} // namespace

using namespace report_csv;

std::string MomentText(Instant t) {
    const DateTime local = LocalFromInstant(t);
    return local.isoDate() + " " + local.isoTime();
}

std::string SpanText(Duration d) {
    const long long s =
        std::chrono::duration_cast<std::chrono::seconds>(d + std::chrono::milliseconds(500)).count();
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld", s < 0 ? "-" : "", std::llabs(s) / 3600,
                  std::llabs(s) / 60 % 60, std::llabs(s) % 60);
    return text;
}

std::string CsvText(std::string text) {
    return csvField(std::move(text));
}

std::string CsvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i)
        line += (i ? ";" : "") + csvField(fields[i]);
    return line + "\r\n";
}

std::string ReportCsv(const ReportTable& table) {
    std::string out = "\xEF\xBB\xBF";
    std::vector<std::string> titles;
    for (const ReportColumn& c : table.columns)
        titles.push_back(c.title);
    out += CsvLine(titles);
    for (const auto& row : table.rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            out += (i ? ";" : "") + cellText(row[i], table.columns[i]);
        out += "\r\n";
    }
    return out;
}

void WriteReportFile(const std::filesystem::path& file, std::string_view bytes) {
    WriteFileAtomically(file, bytes);
}
