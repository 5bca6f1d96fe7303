#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class IniFile;

// "12,5" or " 12.5 ": an office writes either; blanks around it are no part of the number.
std::optional<double> ParseDecimalSetting(std::string_view text);

// The key's number, held within [lowest, highest]; def when the key is absent, and def with a line
// in problems ("zła wartość KEY=TEXT w [SECTION]") when its text is no number.
double ReadDecimalSetting(const IniFile& ini, const std::string& section, const char* key, double def,
                          double lowest, double highest, std::vector<std::string>& problems);
