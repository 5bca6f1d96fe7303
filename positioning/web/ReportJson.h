#pragma once

#include "ReportTable.h"

#include <QByteArray>

// A report's table as the pages show it: its kind, its columns (title and type: "tekst", "liczba",
// "moment", "data", "czas"), its rows and the totals, each cell in its own JSON form: moments UTC,
// dates YYYY-MM-DD, spans in seconds, numbers as numbers, empty cells null.
QByteArray ReportJson(const ReportTable& table);
