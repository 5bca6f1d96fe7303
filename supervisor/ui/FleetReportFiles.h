#pragma once

// moc of Qt 6.4 cannot parse the C++20 library headers these bring in.
#ifndef Q_MOC_RUN
#include "FleetReport.h"
#endif

#include <QByteArray>
#include <QString>

#include <string>

// The fleet report as a file: a CSV table of every vehicle (our one CSV form), or printable
// A4 pages (PDF) with the same table and a chart of the reads of each of the last 30 days.
std::string FleetReportCsv(const FleetReport& report);
QByteArray FleetReportPdf(const FleetReport& report);

// ".csv" or ".pdf", either case.
bool IsFleetReportFileName(const std::string& path);
// By the extension of path, under path itself (a link there is replaced, never followed). Throws
// std::runtime_error.
void WriteFleetReportFile(const FleetReport& report, const std::string& path);

// What the most common failure of a row reads as: "-8 Numer zajęty (5×)"; empty without one.
QString CommonFailureText(const FleetReportRow& row);
