#pragma once

#include "MileageLog.h"
#include "PrintDocument.h"
#include "ReportTable.h"

#include <string>
#include <vector>

// A report as a document: sections, each a table with fields above it (the mileage log's legal
// fields), which every format writes in its own way: the CSV and the sheets with their cells, the
// printed pages through the one printer.
struct ReportField {
    std::string label;
    ReportCell value;
    int decimals = 1;
    // Beside the value: "obliczony", "poprawiony".
    std::string note;
};

struct ReportSection {
    std::string title;
    // The sheet's name in a workbook: at most 31 letters, none of []:*?/\.
    std::string sheet;
    std::vector<ReportField> fields;
    ReportTable table;
    std::vector<std::string> notes;
    std::vector<std::string> signatures;
};

struct ReportDocument {
    std::string title;
    std::vector<std::string> lines;
    std::vector<ReportSection> sections;
};

// One of the reports of trips, stops, visits or days: one section, no fields.
ReportDocument TableDocument(const ReportTable& table, std::vector<std::string> lines);
// The mileage log: a section for each vehicle's month with the fields the law asks for, its
// entries, their km summed, the odometer, and a line for the taxpayer to sign.
ReportDocument MileageDocument(const std::vector<MileageMonth>& months, std::vector<std::string> lines);
// Every entry of the months in one table, for the window: its rows open their trips.
ReportTable MileageTable(const std::vector<MileageMonth>& months);

// A document as CSV in our one form: a table of one section as ReportCsv writes it; sections with
// fields as their fields (a line each), the table's header, its rows and totals, a line between.
std::string DocumentCsv(const ReportDocument& document);
// A workbook with a sheet for each section: its fields above its table, the table's header frozen
// and filtered, a totals row. Throws std::runtime_error.
std::string DocumentXlsx(const ReportDocument& document);
// The texts the printer lays out: cells as the CSV writes them, numbers to the right; pages across
// when the tables are wide.
print::Document PrintedReport(const ReportDocument& document);

// What the mileage log says of a month's odometer ("obliczony", "poprawiony"), and how a kept month
// that the trips would now make otherwise is told.
std::string MileageChangeText(const MileageMonth& month);
