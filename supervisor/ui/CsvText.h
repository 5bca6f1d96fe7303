#pragma once

#include <string>
#include <vector>

// One line of a CSV file as Polish spreadsheets read it: fields separated by ';', a field holding
// ';', '"' or a line end between double quotes (a quote doubled), CR LF at the end. Fields are
// Windows-1250 bytes and stay so.
std::string CsvLine(const std::vector<std::string>& fields);
