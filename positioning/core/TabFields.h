#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Lines of our own files of fields separated by tabs (Urzadzenia.txt, the commands handed to a
// running server). A field may hold any byte: a blank, a control byte, DEL or '%' is written as %XX,
// so no field breaks a line or runs into the next.
std::string EscapedField(std::string_view text);
// Nothing for a '%' not followed by two hex digits.
std::optional<std::string> UnescapedField(std::string_view text);
// The fields of one line, split at every tab.
std::vector<std::string_view> TabFieldsOf(std::string_view line);
