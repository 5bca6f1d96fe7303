/*
 * Lays events out as rows of typed cells for the export writers. Each event becomes one row, and a
 * missing value becomes an empty cell, so every row has as many cells as there are columns.
 */
#include "EventTable.h"

#include "EventDetector.h"
#include "PlaceIndex.h"

ReportTable EventTable(const std::vector<FleetEvent>& events, bool server) {
    ReportTable t;
    t.title = "Zdarzenia";
    // The cells below are matched to these columns by position alone, so a column added or moved
    // here needs the same change in the row.
    t.columns = {{"Pojazd"},
                 {"Rodzaj"},
                 {"Szczegół"},
                 {"Początek", ColumnType::Moment},
                 {"Koniec", ColumnType::Moment},
                 {"Czas trwania", ColumnType::Span, 0, Total::Sum},
                 {"Miejsce"},
                 {"Szerokość", ColumnType::Number, 5},
                 {"Długość", ColumnType::Number, 5},
                 {"Vmax [km/h]", ColumnType::Number, 1, Total::Max},
                 {"Ograniczenie [km/h]", ColumnType::Number},
                 {"Paliwo przed [%]", ColumnType::Number},
                 {"Paliwo po [%]", ColumnType::Number},
                 {"Opis"},
                 {"Potwierdzono", ColumnType::Moment},
                 {"Uwaga"}};
    if (server) t.columns.push_back({"Serwer"});
    // Serves optional fields of different number types: an unset one gives an empty cell and not a
    // zero, which would read as a measured value.
    const auto number = [](const auto& v) -> ReportCell {
        if (!v) return {};
        return static_cast<double>(*v);
    };
    for (const FleetEvent& e : events) {
        std::vector<ReportCell> row;
        row.emplace_back(e.vehicle);
        row.emplace_back(std::string(EventKindName(e.kind)));
        row.emplace_back(e.detail);
        row.emplace_back(e.start);
        row.push_back(e.end ? ReportCell(*e.end) : ReportCell());
        // An event still open has neither end nor duration. One from 08:00 to 08:45 gets a span of
        // 45 minutes.
        row.push_back(e.end ? ReportCell(Duration(*e.end - e.start)) : ReportCell());
        // The place's name comes first, then the coordinates as text; the empty cell keeps the
        // later columns in line.
        if (!e.place.empty())
            row.emplace_back(e.place);
        else if (e.latitude && e.longitude)
            row.emplace_back(CoordinatesText(*e.latitude, *e.longitude));
        else
            row.emplace_back();
        row.push_back(number(e.latitude));
        row.push_back(number(e.longitude));
        row.push_back(number(e.speedKmh));
        row.push_back(number(e.limitKmh));
        row.push_back(number(e.fuelBefore));
        row.push_back(number(e.fuelAfter));
        row.emplace_back(EventDescription(e));
        row.push_back(e.acknowledged ? ReportCell(*e.acknowledged) : ReportCell());
        row.emplace_back(e.acknowledgedNote);
        if (server) row.emplace_back(e.server);
        t.rows.push_back(std::move(row));
    }
    return t;
}
