#pragma once

#include "TripRules.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What a report is of.
enum class ReportKind { Trips, Stops, Visits, Days, Drivers };
// przejazdy, postoje, wizyty, podsumowanie, kierowcy.
std::optional<ReportKind> ReportKindNamed(std::string_view name);
std::string_view ReportKindName(ReportKind kind);
// "Przejazdy", "Postoje", ...: a sheet's name.
std::string_view ReportKindTitle(ReportKind kind);

// A report as rows of typed cells, which each format writes in its own way: numbers as numbers,
// moments in local time, durations as durations.
enum class ColumnType { Text, Number, Moment, Date, Span };
enum class Total { None, Sum, Max };

struct ReportColumn {
    std::string title;
    ColumnType type = ColumnType::Text;
    int decimals = 0;
    Total total = Total::None;
};

using ReportCell = std::variant<std::monostate, std::string, double, Instant, DateTime, Duration>;

struct ReportTable {
    ReportKind kind = ReportKind::Trips;
    // The sheet's name; empty: the kind's title.
    std::string title;
    std::vector<ReportColumn> columns;
    std::vector<std::vector<ReportCell>> rows;

    // The column's sum or greatest value over the rows; nothing for a column without a total.
    ReportCell total(std::size_t column) const;
};
