#pragma once

#include "VehicleTable.h"

#include <cstdint>
#include <string>
#include <unordered_map>

// The bytes of Aktualne.txt made from the line of each row kept since the save before: a row whose
// version is the same keeps its line, so a save of a big table renders only the rows that changed
// and copies the rest. The text is the same as AktualneText of the table.
class AktualneLines {
  public:
    std::string text(const VehicleTable& table);

  private:
    struct Line {
        std::uint64_t version = 0;
        std::string text;
    };
    std::unordered_map<std::string, Line> m_lines; // by NAZWA
    std::size_t m_bytes = 0;                       // of the lines of the last text
};
