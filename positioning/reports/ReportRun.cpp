/*
 * Runs a report from the history store and puts the result into words. RunReport takes one of two
 * ways: the mileage log is gathered as months for each vehicle and its table is derived from them,
 * while the other kinds feed each vehicle's route to one builder. The result keeps the request and
 * the moment it was made, so document can write its heading lines later without the store.
 */
#include "ReportRun.h"

#include "ReportFiles.h"
#include "RouteExport.h"

namespace {
namespace report_run {

std::string minutes(const DateTime& t) {
    return t.isoDate() + " " + t.isoTime().substr(0, 5);
}

std::string kmText(double km) {
    return DecimalText(km, 1, ',');
}

} // namespace report_run
} // namespace

using namespace report_run;

ReportResult RunReport(HistoryStore& store, const ReportContext& context, const ReportRequest& request,
                       Instant now) {
    ReportResult result;
    result.request = request;
    result.made = now;
    if (request.kind == ReportKind::MileageLog) {
        MileageLog log(store, context, now);
        for (const std::string& v : request.vehicles) {
            auto months = log.months(v, request.from, request.to);
            result.months.insert(result.months.end(), months.begin(), months.end());
        }
        result.table = MileageTable(result.months);
        return result;
    }
    ReportBuilder builder(request.kind, context);
    // The request is in local time and the store is asked by instants; the log above takes the
    // local range as it is.
    const Instant from = InstantFromLocal(request.from), to = InstantFromLocal(request.to);
    for (const std::string& v : request.vehicles)
        builder.add(v, store.route(v, from, to));
    result.table = builder.table();
    return result;
}

ReportDocument ReportResult::document() const {
    std::string vehicles;
    for (const std::string& v : request.vehicles)
        vehicles += (vehicles.empty() ? "" : ", ") + v;
    std::vector<std::string> lines = {"Pojazdy: " + vehicles + "; od " + minutes(request.from) + " do " +
                                          minutes(request.to),
                                      "Sporządzono " + MomentText(made).substr(0, 16)};
    if (request.kind == ReportKind::MileageLog) {
        // Each month's section states its own period, so the log's line leaves the asked range
        // out.
        lines[0] = "Pojazdy: " + vehicles;
        return MileageDocument(months, std::move(lines));
    }
    return TableDocument(table, std::move(lines));
}

std::string MileageMonthLine(const MileageMonth& m) {
    std::string line = m.vehicle + " " + MonthName(m.month) + ": ";
    if (m.outsideLog) return line + "poza okresem prowadzenia ewidencji";
    line += "wpisów " + std::to_string(m.entries.size()) + ", " + kmText(m.km) + " km";
    // One known reading is enough to show the pair, with ? for the other: no start and a corrected
    // end of 420 gives "licznik ? – 420,0 km (poprawiony)".
    if (m.startKm || m.endKm)
        line += ", licznik " + (m.startKm ? kmText(*m.startKm) : std::string("?")) + " – " +
                (m.endKm ? kmText(*m.endKm) : std::string("?")) + " km" +
                (m.endKm ? (m.endCorrected ? " (poprawiony)" : " (obliczony)") : "");
    else
        line += ", stan licznika nieznany";
    if (m.inProgress) line += "; miesiąc trwa";
    if (m.keptAt) {
        line += "; zachowana " + MomentText(*m.keptAt).substr(0, 16);
        if (!m.changedSince.empty()) {
            line += ", od tego czasu zmieniły się: ";
            for (std::size_t i = 0; i < m.changedSince.size(); ++i)
                line += (i ? ", " : "") + m.changedSince[i];
        }
    }
    return line;
}
