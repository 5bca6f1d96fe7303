#pragma once

#include <string>
#include <vector>

// A report as printed pages are made of it, in texts only (UTF-8), for the one printer of both
// programs: a title, lines under it, sections each with fields, a table whose header is repeated on
// every page it runs over, notes and lines to sign. What the texts say is the report's business;
// how they are laid out on A4 is the printer's.
namespace print {

enum class Align { Left, Right };

struct Column {
    std::string title;
    Align align = Align::Left;
    // At least this share of the table's width (room to write in by hand on paper).
    double share = 0;
    // Exactly that share, whatever the texts: a layout of the report's own.
    bool fixed = false;
};

struct Table {
    std::vector<Column> columns;
    std::vector<std::vector<std::string>> rows;
    // A last row in bold; empty for none.
    std::vector<std::string> totals;
    // Rows drawn on a pale red ground (the overdue, the faulty), by index; may be shorter than rows.
    std::vector<bool> marked;
};

struct Field {
    std::string label;
    std::string value;
};

struct Section {
    std::string title;
    std::vector<Field> fields;
    Table table;
    std::vector<std::string> notes;
    // A line to sign above each caption ("data i podpis").
    std::vector<std::string> signatures;
    // Starts on a page of its own.
    bool newPage = false;
};

struct Document {
    std::string title;
    std::string creator;
    std::vector<std::string> lines;
    std::vector<Section> sections;
    bool landscape = false;
};

} // namespace print
