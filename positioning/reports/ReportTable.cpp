/*
 * Ties report kinds to their command words and titles through one list, and works out a column's
 * total. The lookups match exactly and give nothing for an unknown word, or an empty view for a
 * kind the list lacks.
 */
#include "ReportTable.h"

#include <array>

namespace {
namespace report_table {
struct Named {
    ReportKind kind;
    std::string_view name;
    std::string_view title;
};
constexpr std::array<Named, 6> kinds = {{{ReportKind::Trips, "przejazdy", "Przejazdy"},
                                         {ReportKind::Stops, "postoje", "Postoje"},
                                         {ReportKind::Visits, "wizyty", "Wizyty"},
                                         {ReportKind::Days, "podsumowanie", "Podsumowanie"},
                                         {ReportKind::Drivers, "kierowcy", "Kierowcy"},
                                         {ReportKind::MileageLog, "ewidencja", "Ewidencja przebiegu"}}};
} // namespace report_table
} // namespace

using namespace report_table;

std::optional<ReportKind> ReportKindNamed(std::string_view name) {
    for (const Named& k : kinds)
        if (k.name == name) return k.kind;
    return std::nullopt;
}

std::string_view ReportKindName(ReportKind kind) {
    for (const Named& k : kinds)
        if (k.kind == kind) return k.name;
    return {};
}

std::string_view ReportKindTitle(ReportKind kind) {
    for (const Named& k : kinds)
        if (k.kind == kind) return k.title;
    return {};
}

ReportCell ReportTable::total(std::size_t column) const {
    const ReportColumn& c = columns.at(column);
    if (c.total == Total::None) return {};
    // The total keeps the column's kind: a span column gives a Duration, other columns a double.
    // Cells of another type, such as empty ones, are passed over. Both running values start at
    // zero, so without rows the total is zero; for 1,5, an empty cell and 4 the sum is 5,5 and the
    // greatest 4.
    if (c.type == ColumnType::Span) {
        Duration sum{0}, most{0};
        for (const auto& row : rows)
            if (const auto* d = std::get_if<Duration>(&row[column])) {
                sum += *d;
                most = std::max(most, *d);
            }
        return c.total == Total::Sum ? sum : most;
    }
    double sum = 0, most = 0;
    for (const auto& row : rows)
        if (const auto* v = std::get_if<double>(&row[column])) {
            sum += *v;
            most = std::max(most, *v);
        }
    return c.total == Total::Sum ? sum : most;
}
