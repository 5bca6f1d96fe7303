#pragma once

#include "Register.h"

#include <optional>
#include <string>
#include <vector>

// The fleet report's figures: per vehicle its last good read and what its history says of the last
// 30 days, and for the fleet the reads of each of those days.
inline constexpr int ReportDays = 30;
inline constexpr int ReportShortDays = 7;

struct FleetReportRow {
    std::string Auto; // Windows-1250
    std::optional<DateTime> lastGood;
    char source = 0; // 'M', 'G'; 0 when never read well
    std::optional<int> daysSince;
    bool overdue = false;
    // Attempts count every line of the history (GPRS reads too); failures those with a code below 0.
    int attempts7 = 0;
    int failures7 = 0;
    int attempts30 = 0;
    int failures30 = 0;
    std::optional<int> commonFailure; // the most frequent failure code of 30 days, the latest on a tie
    int commonFailureCount = 0;
    int damagedLines = 0; // skipped lines of the part of the history read
    std::string error;    // UTF-8: the history could not be read
};

struct FleetReportDay {
    DateTime date;
    int modem = 0; // good reads by modem
    int gprs = 0;  // GPRS downloads
    int failed = 0;
};

struct FleetReport {
    DateTime made;
    int thresholdDays = 7;
    std::vector<FleetReportRow> rows; // by vehicle name
    std::vector<FleetReportDay> days; // the last ReportDays days, today last

    int overdueCount() const;
};

// The last good read is the later of the register's (ostakt) and the newest good line of the
// history, which a running Ringwarden writes at once while ostakt reaches config.ini at its close.
FleetReport BuildFleetReport(const std::vector<RegisterRow>& vehicles, const std::string& dataFolder,
                             const DateTime& now, int thresholdDays);

// The register as the report needs it (Auto, OstDobryOdczyt, the source of that read and the day the
// vehicle was added) from its
// folders, writing nothing: the report runs beside a working Ringwarden. A vehicle whose config.ini
// cannot be read is left out, its error added to errors.
std::vector<RegisterRow> ReadRegisterForReport(const std::string& dataFolder,
                                               std::vector<std::string>& errors);
