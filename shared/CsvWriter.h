#pragma once

#include <string>
#include <string_view>
#include <vector>

// Every CSV file the programs write, in the one form spreadsheets set to Polish open as they are:
// UTF-8 with a byte order mark (so Excel takes the Polish letters), ';' between fields, CR LF line
// ends. Fields are UTF-8 texts; Windows-1250 texts are converted before they get here.
namespace csv {

inline constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

class Writer {
  public:
    Writer() : m_text(ByteOrderMark) {}
    void row(const std::vector<std::string>& fields);
    // The file's bytes, the byte order mark first.
    const std::string& text() const { return m_text; }

  private:
    std::string m_text;
};

// One field as it stands in the file. Bytes that are no UTF-8 become U+FFFD; control characters
// other than tab, CR and LF are left out; a text a spreadsheet would run as a formula (one that
// starts with = + - @, a tab or a CR and is not a plain number) gets a leading apostrophe; a field
// holding ';', '"', CR or LF is quoted, a quote doubled.
std::string Field(std::string_view utf8);
// The text as Field keeps it before guarding and quoting: valid UTF-8, those control characters
// left out. Readers of our files take their fields so, and what they read is written back unchanged.
std::string Clean(std::string_view utf8);
// A number as a spreadsheet reads one and never as a formula: an optional sign, digits, and at most
// one '.' or ',' followed by digits (-100, +48600100200, 12,5).
bool IsPlainNumber(std::string_view text);

} // namespace csv
