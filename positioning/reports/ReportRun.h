#pragma once

#include "ReportDocument.h"

#include <string>
#include <vector>

// What a report is asked for, in the window or on the command line: its kind, the vehicles and
// the range [from, to) in local time.
struct ReportRequest {
    ReportKind kind = ReportKind::Trips;
    std::vector<std::string> vehicles;
    DateTime from;
    DateTime to;
};

// A report as run: the table the window lists, and for the mileage log its months.
struct ReportResult {
    ReportRequest request;
    ReportTable table;
    std::vector<MileageMonth> months;
    Instant made;

    // For the files: the table, or the log's months, under lines that say what and when.
    ReportDocument document() const;
};

// Reads one vehicle's points at a time from the store. Throws HistoryError.
ReportResult RunReport(HistoryStore& store, const ReportContext& context, const ReportRequest& request,
                       Instant now);

// "WX1 marzec 2026: wpisów 12, 74,4 km, licznik 12 345,6 – 12 420,0 km (obliczony)", with the
// month's kept state and what changed since; for the command line and the window's list of months.
std::string MileageMonthLine(const MileageMonth& month);
