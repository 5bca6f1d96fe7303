#include "Conversions.h"

#include <atomic>
#include <charconv>
#include <clocale>

namespace {
char regionalSeparator()
{
    // The programs call setlocale(LC_NUMERIC, "") at start, as the platform does.
    const lconv* lc = std::localeconv();
    return lc && lc->decimal_point && lc->decimal_point[0] ? lc->decimal_point[0] : '.';
}

std::atomic<char>& separatorSlot()
{
    static std::atomic<char> slot{regionalSeparator()};
    return slot;
}
} // namespace

char DecimalSeparator() { return separatorSlot().load(); }

void SetDecimalSeparator(char separator) { separatorSlot() = separator; }

std::string FixedText(double value, int decimals)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    std::string text(buf, res.ptr);
    if (auto dot = text.find('.'); dot != std::string::npos) text[dot] = DecimalSeparator();
    return text;
}
