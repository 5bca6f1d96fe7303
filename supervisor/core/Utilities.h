#pragma once

#include "DateTime.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Small routines the Supervisor's units share. Texts are Windows-1250 bytes; a text list is a
// vector of them.
using TextList = std::vector<std::string>;

// The platform's time-conversion error: a minute count outside 0..1439.
class TimeConversionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Takes the non-empty lines of one section of an INI-style text (header matched without regard to
// case, ending before the first line holding both '[' and ']').
void ReadIniSection(std::string_view section, const TextList& source, TextList& destination);

// The platform separator is '/', added unless the folder already ends in it. An empty folder gives
// the name alone.
std::string JoinPath(const std::string& folder, const std::string& name);

// Names of the visible sub-folders (not starting with '.'), appended in the file system's order.
int ListSubfolders(const std::string& folder, TextList& list);
// Names of every entry, hidden ones included, appended in the file system's order.
int ListFolderEntries(const std::string& folder, TextList& list);

// A time of day is a DateTime on the zero date (1970-01-01) of the DateTime class.
DateTime TimeOfDay(int secondsOfDay);
int MinutesOfDay(const DateTime& value);
DateTime TimeFromMinutes(int minutes);
DateTime AddMinutesToTime(int minutes, const DateTime& value);
