/*
 * Builds CSV text row by row: Writer::row passes every value through Field, which cleans it, then
 * guards it against being run as a formula, then quotes it. Cleaning has to come first, since a
 * control character in front of '=' would hide the formula from the guard.
 */
#include "CsvWriter.h"

#include <QString>

namespace csv {

namespace {
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isControl(char16_t c) {
    return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || (c >= 0x7F && c <= 0x9F);
}

} // namespace

// Valid UTF-8 without the control characters a spreadsheet would show as boxes or choke on.
std::string Clean(std::string_view utf8) {
    QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    text.removeIf([](QChar c) { return isControl(c.unicode()); });
    return text.toStdString();
}

bool IsPlainNumber(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    // A sign alone, or a text that starts with its separator such as .5, is no number.
    if (i == digits) return false;
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        const std::size_t fraction = ++i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        if (i == fraction) return false;
    }
    // Anything left over refuses the text, so -1+2 still gets its apostrophe.
    return i == text.size();
}

std::string Field(std::string_view utf8) {
    std::string text = Clean(utf8);
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos &&
        !IsPlainNumber(text))
        text.insert(0, 1, '\'');
    // The apostrophe ends up inside the quotes: =A1;B becomes "'=A1;B", while -100 stays bare.
    if (text.find_first_of(";\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

void Writer::row(const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) m_text += ';';
        m_text += Field(fields[i]);
    }
    m_text += "\r\n";
}

} // namespace csv
