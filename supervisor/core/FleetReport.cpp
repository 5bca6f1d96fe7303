#include "FleetReport.h"

#include "IniFile.h"
#include "OverdueRule.h"
#include "ReadHistory.h"
#include "Utilities.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

int FleetReport::overdueCount() const {
    return int(std::count_if(rows.begin(), rows.end(), [](const FleetReportRow& r) { return r.overdue; }));
}

namespace {

struct FailureTally {
    int count = 0;
    DateTime latest;
};

FleetReportRow reportRow(const RegisterRow& vehicle, const std::string& dataFolder, const DateTime& now,
                         int thresholdDays, std::vector<FleetReportDay>& days) {
    FleetReportRow r;
    r.Auto = vehicle.Auto;
    const DateTime firstDay = days.front().date;
    const DateTime shortFirstDay = now.date().addDays(-(ReportShortDays - 1));
    std::optional<HistoryEntry> newestGood;
    std::map<int, FailureTally> failures;
    try {
        const HistoryRead read = ReadHistorySince(HistoryFilePath(dataFolder, vehicle.Auto), firstDay);
        r.damagedLines = int(read.damaged.size());
        for (const HistoryEntry& e : read.entries) {
            const auto day = (e.time.date().secondsSinceEpoch() - firstDay.secondsSinceEpoch()) / 86400;
            if (day < 0 || day >= ReportDays) continue; // a line "from the future": the clock was set back
            FleetReportDay& d = days[size_t(day)];
            ++r.attempts30;
            if (e.time >= shortFirstDay) ++r.attempts7;
            if (e.failed()) {
                ++r.failures30;
                if (e.time >= shortFirstDay) ++r.failures7;
                ++d.failed;
                FailureTally& t = failures[e.code];
                ++t.count;
                t.latest = std::max(t.latest, e.time);
            } else if (e.succeeded()) {
                ++(e.source == 'G' ? d.gprs : d.modem);
                if (!newestGood || e.time >= newestGood->time) newestGood = e;
            }
        }
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    const std::optional<DateTime> ostakt = TrustedLastRead(vehicle.OstDobryOdczyt, now);
    if (newestGood && (!ostakt || newestGood->time >= *ostakt)) {
        r.lastGood = newestGood->time;
        r.source = newestGood->source;
    } else if (ostakt) {
        r.lastGood = ostakt;
        r.source = vehicle.zrodlo == "G" ? 'G' : 'M';
    }
    r.daysSince = DaysSinceRead(r.lastGood, now);
    r.overdue = IsOverdue(r.lastGood, vehicle.addedOn, now, thresholdDays);
    for (const auto& [code, tally] : failures) {
        const bool more = tally.count > r.commonFailureCount;
        const bool asManyButLater = tally.count == r.commonFailureCount && r.commonFailure &&
                                    tally.latest > failures.at(*r.commonFailure).latest;
        if (more || asManyButLater) {
            r.commonFailure = code;
            r.commonFailureCount = tally.count;
        }
    }
    return r;
}

} // namespace

FleetReport BuildFleetReport(const std::vector<RegisterRow>& vehicles, const std::string& dataFolder,
                             const DateTime& now, int thresholdDays) {
    FleetReport report;
    report.made = now;
    report.thresholdDays = thresholdDays;
    for (int d = ReportDays - 1; d >= 0; --d)
        report.days.push_back({now.date().addDays(-d)});
    report.rows.reserve(vehicles.size());
    for (const RegisterRow& v : vehicles)
        report.rows.push_back(reportRow(v, dataFolder, now, thresholdDays, report.days));
    std::sort(report.rows.begin(), report.rows.end(),
              [](const FleetReportRow& a, const FleetReportRow& b) { return a.Auto < b.Auto; });
    return report;
}

std::vector<RegisterRow> ReadRegisterForReport(const std::string& dataFolder,
                                               std::vector<std::string>& errors) {
    std::vector<RegisterRow> rows;
    for (const std::string& name : VehicleFolderNames(dataFolder, errors)) {
        try {
            // The keys the report needs only: each read of a key reads the file, and a fleet has
            // thousands.
            const IniFile ini(JoinPath(JoinPath(dataFolder, name), ConfigFileName));
            RegisterRow row;
            row.Auto = name;
            if (const auto last = DateTime::parseDateTime(ini.readString("status", "ostakt", ""));
                last && *last != ZeroDate())
                row.OstDobryOdczyt = last;
            // The close writes the source of ostakt under [status]; the window's start-up reads [config].
            row.zrodlo =
                ini.readString("status", "zrodlo", ini.readString("config", "zrodlo", "M")).substr(0, 1);
            row.addedOn = DateTime::parseDate(ini.readString("status", AddedKey, ""));
            rows.push_back(std::move(row));
        } catch (const std::exception& e) {
            errors.push_back(name + ": " + e.what());
        }
    }
    return rows;
}
