#pragma once

#include "Catalog.h"

#include <string>
#include <string_view>
#include <vector>

// The office's lists as CSV files it keeps in a spreadsheet: places "Nazwa;Szerokość;Długość;Promień
// [m]" and drivers "Identyfikator;Kierowca", written as every report is (UTF-8 with a BOM, ';',
// decimal comma).
std::string PlacesCsv(const std::vector<Place>& places);
std::string DriversCsv(const std::vector<DriverName>& drivers);

template <typename T> struct CsvImport {
    std::vector<T> items;
    // Lines that could not be read, in Polish with their numbers.
    std::vector<std::string> problems;
};
// Reads what a spreadsheet saves: UTF-8 with or without a byte order mark, or Windows-1250; with or
// without a header line; ';' or ',' between fields (',' only when no ';' is on the line), quoted
// fields, a decimal comma or point.
CsvImport<Place> ReadPlacesCsv(std::string_view text);
CsvImport<DriverName> ReadDriversCsv(std::string_view text);

// The fields of one line, quotes taken off.
std::vector<std::string> SplitCsvLine(std::string_view line);
