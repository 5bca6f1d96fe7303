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
    // Into text, whose room is kept from one save to the next.
    void text(const VehicleTable& table, std::string& text);
    std::string text(const VehicleTable& table) {
        std::string out;
        text(table, out);
        return out;
    }

  private:
    using Lines = std::unordered_map<std::uint64_t, std::string>; // by the row's version
    Lines m_lines;
    Lines m_next;
};
