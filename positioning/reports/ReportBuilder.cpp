/*
 * Turns the points of one vehicle after another into the rows of a report table. Trips, stops and
 * visits become rows as soon as a vehicle is added, while the day and driver kinds gather in the
 * day summaries and become rows only when the table is asked for. Cells are matched to columns by
 * position alone, so the column lists and the places that fill rows must change together.
 */
#include "ReportBuilder.h"

#include "Visits.h"

namespace {
namespace report_builder {

// The order here is the order in which add() and table() push their cells. A column added, dropped
// or moved needs the same change there, or values land under the wrong heading.
std::vector<ReportColumn> columnsOf(ReportKind kind) {
    using T = ColumnType;
    switch (kind) {
    case ReportKind::Trips:
        return {{"Pojazd"},
                {"Początek", T::Moment},
                {"Koniec", T::Moment},
                {"Czas jazdy", T::Span, 0, Total::Sum},
                {"Skąd"},
                {"Dokąd"},
                {"Km", T::Number, 1, Total::Sum},
                {"Km według"},
                {"Vmax [km/h]", T::Number, 0, Total::Max},
                {"Vśr [km/h]", T::Number, 0},
                {"Ponad limitem", T::Span, 0, Total::Sum},
                {"Kierowca"},
                {"Identyfikator"},
                {"Paliwo na początku [%]", T::Number, 0},
                {"Paliwo na końcu [%]", T::Number, 0},
                {"Przerwy w danych", T::Number, 0, Total::Sum},
                {"Czas przerw", T::Span, 0, Total::Sum}};
    case ReportKind::Stops:
        return {{"Pojazd"},
                {"Początek", T::Moment},
                {"Koniec", T::Moment},
                {"Czas postoju", T::Span, 0, Total::Sum},
                {"Miejsce"},
                {"Szerokość", T::Number, 5},
                {"Długość", T::Number, 5},
                {"Silnik na postoju", T::Span, 0, Total::Sum},
                {"Kierowca"},
                {"Identyfikator"}};
    case ReportKind::Visits:
        return {{"Pojazd"},
                {"Miejsce"},
                {"Przyjazd", T::Moment},
                {"Wyjazd", T::Moment},
                {"Czas w miejscu", T::Span, 0, Total::Sum},
                {"Do końca zakresu"},
                {"Kierowca"},
                {"Identyfikator"}};
    case ReportKind::Days:
    case ReportKind::Drivers: {
        std::vector<ReportColumn> c;
        if (kind == ReportKind::Days) {
            c = {{"Pojazd"}, {"Dzień", T::Date}};
        } else {
            c = {{"Kierowca"}, {"Identyfikator"}, {"Dzień", T::Date}, {"Pojazdy"}};
        }
        // Shared by both kinds and appended after their own leading columns. table() lists its
        // figures in this same order.
        const std::vector<ReportColumn> figures = {{"Km", T::Number, 1, Total::Sum},
                                                   {"Czas jazdy", T::Span, 0, Total::Sum},
                                                   {"Czas postojów", T::Span, 0, Total::Sum},
                                                   {"Silnik na postoju", T::Span, 0, Total::Sum},
                                                   {"Przejazdy", T::Number, 0, Total::Sum},
                                                   {"Vmax [km/h]", T::Number, 0, Total::Max},
                                                   {"Ponad limitem", T::Span, 0, Total::Sum},
                                                   {"Paliwo zużyte [%]", T::Number, 0, Total::Sum},
                                                   {"Paliwo zużyte [l]", T::Number, 1, Total::Sum}};
        c.insert(c.end(), figures.begin(), figures.end());
        return c;
    }
    case ReportKind::MileageLog:
        break; // a log of its own, made by MileageLog
    }
    // Reached by the mileage log, which gets no columns from here.
    return {};
}

std::string kmSourceText(KmSource s) {
    switch (s) {
    case KmSource::Counter:
        return "licznik";
    case KmSource::Positions:
        return "pozycje GPS";
    case KmSource::Mixed:
        return "licznik i pozycje GPS";
    }
    return {};
}

// A missing value becomes an empty cell, so an unknown fuel level is not shown as 0.
ReportCell optionalNumber(const std::optional<double>& v) {
    if (!v) return {};
    return *v;
}

ReportCell coordinate(const std::optional<double>& v) {
    return optionalNumber(v);
}

} // namespace report_builder
} // namespace

using namespace report_builder;

// Reads the catalog once into maps, so the lookups made for each row don't go back to the store.
ReportContext ReportContext::From(HistoryCatalog& catalog, const TripRules& rules) {
    ReportContext c;
    c.rules = rules;
    c.places = PlaceIndex(catalog.places());
    // If an identifier is listed twice, the later name replaces the earlier one.
    for (const DriverName& d : catalog.drivers())
        c.driverNames[d.identifier] = d.name;
    // Vehicles without a tank size are left out, and add() takes their absence from the map as an
    // unknown size.
    for (const VehicleProfile& v : catalog.vehicleProfiles())
        if (v.tankLitres) c.tankLitres[v.vehicle] = *v.tankLitres;
    return c;
}

// The fallback keeps a driver who has no name in the catalog recognisable in the report. An empty
// identifier without an entry stays empty.
std::string ReportContext::driverName(const std::string& identifier) const {
    const auto it = driverNames.find(identifier);
    return it == driverNames.end() ? identifier : it->second;
}

// The context is held by reference and must outlive the builder. The day summaries are constructed
// for every kind, but add() feeds them only for days and drivers, where the kind decides whether
// they are grouped by driver or by vehicle.
ReportBuilder::ReportBuilder(ReportKind kind, const ReportContext& context)
    : m_kind(kind), m_context(context),
      m_days(kind == ReportKind::Drivers ? DaySummaries::By::Driver : DaySummaries::By::Vehicle) {
    m_table.kind = kind;
    m_table.columns = columnsOf(kind);
}

// Rows are appended in the order of the calls, so the caller decides the order of vehicles in the
// trip, stop and visit reports. The points must be one vehicle's, in order of receipt, as
// FindMovement expects.
void ReportBuilder::add(const std::string& vehicle, const std::vector<HistoryPoint>& points) {
    const TripRules& rules = m_context.rules;
    const Movement m = FindMovement(points, rules);
    auto& rows = m_table.rows;
    switch (m_kind) {
    case ReportKind::Trips:
        for (const Trip& t : m.trips) {
            // Pushed together with its row, here and in the two cases below, so that spans[i]
            // tells which vehicle and time rows[i] covers.
            m_table.spans.push_back(RowSpan{vehicle, t.start, t.end});
            // Distances are kept in metres and shown in km: 12 300 m becomes 12.3. The driver goes
            // in twice, as the office's name and as the raw identifier, and the two are equal when
            // the identifier is not in the catalog.
            rows.push_back({vehicle, t.start, t.end, t.duration(), SpotName(t.from, m_context.places),
                            SpotName(t.to, m_context.places), t.metres / 1000, kmSourceText(t.kmSource),
                            t.maxKmh, t.meanKmh(), t.overLimit, m_context.driverName(t.driver), t.driver,
                            optionalNumber(t.fuelStart), optionalNumber(t.fuelEnd), double(t.gaps),
                            t.gapTime});
        }
        break;
    case ReportKind::Stops:
        for (const Stop& s : m.stops) {
            m_table.spans.push_back(RowSpan{vehicle, s.start, s.end});
            // The coordinates have columns of their own even when the place has a name. For a stop
            // without a fix the name and both coordinates are empty.
            rows.push_back({vehicle, s.start, s.end, s.duration(), SpotName(s.where, m_context.places),
                            coordinate(s.where.latitude), coordinate(s.where.longitude), s.idling,
                            m_context.driverName(s.driver), s.driver});
        }
        break;
    case ReportKind::Visits:
        // Visits are worked out from the points together with the movement already found, so both
        // must come from the same call.
        for (const Visit& v : FindVisits(points, m_context.places, m, rules)) {
            m_table.spans.push_back(RowSpan{vehicle, v.arrival, v.departure});
            rows.push_back({vehicle, v.place, v.arrival, v.departure, v.duration(),
                            std::string(v.stillThere ? "tak" : ""), m_context.driverName(v.driver),
                            v.driver});
        }
        break;
    case ReportKind::MileageLog:
        break;
    case ReportKind::Days:
    case ReportKind::Drivers: {
        // Looked up with find, since the context is const and a vehicle without a known tank must
        // be passed on as nullopt, not as 0 litres.
        const auto tank = m_context.tankLitres.find(vehicle);
        m_days.add(vehicle, points, m,
                   tank == m_context.tankLitres.end() ? std::nullopt : std::optional<double>(tank->second),
                   rules);
        break;
    }
    }
}

// Works on a copy and leaves the builder as it was, so it can be called more than once, and
// between calls of add(). For days and drivers m_table holds only the kind and columns, and the
// rows are made afresh each time.
ReportTable ReportBuilder::table() const {
    if (m_kind != ReportKind::Days && m_kind != ReportKind::Drivers) return m_table;
    ReportTable t = m_table;
    for (const DayRow& r : m_days.rows()) {
        const DayFigures& f = r.figures;
        std::vector<ReportCell> row;
        if (m_kind == ReportKind::Days) {
            row = {r.key, r.day};
        } else {
            std::string vehicles;
            // Puts the separator before each name but the first: two vehicles A and B give "A, B".
            for (const std::string& v : r.vehicles)
                vehicles += (vehicles.empty() ? "" : ", ") + v;
            // Reports without a driver are gathered under an empty key. The name column gets a
            // label for them, while the identifier column stays empty.
            row = {r.key.empty() ? std::string("(bez identyfikatora)") : m_context.driverName(r.key), r.key,
                   r.day, vehicles};
        }
        // Must follow the order of the figures in columnsOf(), whichever leading cells the row
        // began with.
        const std::vector<ReportCell> figures = {f.metres / 1000,
                                                 f.driving,
                                                 f.stopped,
                                                 f.idling,
                                                 double(f.trips),
                                                 f.maxKmh,
                                                 f.overLimit,
                                                 optionalNumber(f.fuelPercent),
                                                 optionalNumber(f.fuelLitres)};
        row.insert(row.end(), figures.begin(), figures.end());
        t.rows.push_back(std::move(row));
    }
    return t;
}
