#pragma once

#include "ReportTable.h"

#include <QByteArray>
#include <QJsonObject>

#include <string_view>

// A report's table as the pages show it: its kind, its columns (title and type: "tekst", "liczba",
// "moment", "data", "czas"), its rows and the totals, each cell in its own JSON form: moments UTC,
// dates YYYY-MM-DD, spans in seconds, numbers as numbers, empty cells null.
QByteArray ReportJson(const ReportTable& table);
// The same as an object, its kind named (przejazdy, zdarzenia, ...), for a document that says more.
QJsonObject ReportObject(const ReportTable& table, std::string_view kind);
