#pragma once

#include "TripRules.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What a report is of.
enum class ReportKind { Trips, Stops, Visits, Days, Drivers, MileageLog };
// przejazdy, postoje, wizyty, podsumowanie, kierowcy, ewidencja.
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

// The stretch of one vehicle's route a row stands for: a trip, a stop, a visit.
struct RowSpan {
    std::string vehicle;
    Instant from;
    Instant to;
    bool operator==(const RowSpan&) const = default;
};

struct ReportTable {
    ReportKind kind = ReportKind::Trips;
    // The sheet's name; empty: the kind's title.
    std::string title;
    std::vector<ReportColumn> columns;
    std::vector<std::vector<ReportCell>> rows;
    // Beside each row, when its kind has them.
    std::vector<std::optional<RowSpan>> spans;

    // The column's sum or greatest value over the rows; nothing for a column without a total.
    ReportCell total(std::size_t column) const;
};
