#include "Conversions.h"

#include <atomic>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace {
char regionalSeparator() {
    // The programs call setlocale(LC_NUMERIC, "") at start, as the platform does.
    const lconv* lc = std::localeconv();
    return lc && lc->decimal_point && lc->decimal_point[0] ? lc->decimal_point[0] : '.';
}

std::atomic<char>& separatorSlot() {
    static std::atomic<char> slot{regionalSeparator()};
    return slot;
}
} // namespace

char DecimalSeparator() {
    return separatorSlot().load();
}

void SetDecimalSeparator(char separator) {
    separatorSlot() = separator;
}

std::string FixedText(double value, int decimals) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    std::string text(buf, res.ptr);
    if (auto dot = text.find('.'); dot != std::string::npos) text[dot] = DecimalSeparator();
    return text;
}

namespace {
const char hexDigits[] = "0123456789ABCDEF";

std::string hexPairs(std::string_view run) {
    std::string text;
    text.reserve(run.size() * 2);
    for (unsigned char b : run) {
        text += hexDigits[b >> 4];
        text += hexDigits[b & 0x0F];
    }
    return text;
}

// The platform's copy: 1-based start, fewer characters when the text ends earlier.
std::string_view cut(std::string_view text, int first, int count) {
    const std::size_t start = first < 1 ? 0 : static_cast<std::size_t>(first - 1);
    if (start >= text.size() || count <= 0) return {};
    return text.substr(start, static_cast<std::size_t>(count));
}

std::int64_t integerFromText(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || text.front() == '-')
        throw ConversionError("'" + std::string(text) + "' is not a valid integer value");
    return value;
}

// Reads back a number text written with the current decimal separator.
double realFromText(std::string_view text) {
    std::string plain(text);
    const char separator = DecimalSeparator();
    for (char& c : plain) {
        if (c == separator)
            c = '.';
        else if (c == '.')
            c = '\x01'; // a point is no separator under other settings
    }
    double value = 0;
    const char* end = plain.data() + plain.size();
    auto [ptr, ec] = std::from_chars(plain.data(), end, value, std::chars_format::fixed);
    if (plain.empty() || ec != std::errc() || ptr != end)
        throw ConversionError("'" + std::string(text) + "' is not a valid floating point value");
    return value;
}

std::string coordinateText(int degrees, int minutes, double seconds, const char* letter) {
    return FixedText(DegreesFromDms(degrees, minutes, seconds), 7) + letter;
}

// 1 = Sunday .. 7 = Saturday, as the calendar unit counts.
int sundayFirstWeekday(const DateTime& day) {
    return day.isoWeekday() % 7 + 1;
}

DateTime lastSundayOnOrBefore(const DateTime& lastDay) {
    return lastDay.addDays(-(sundayFirstWeekday(lastDay) - 1));
}
} // namespace

int BcdByte(unsigned char b) {
    const int high = b >> 4;
    const int low = b & 0x0F;
    if (high > 9 || low > 9)
        throw ConversionError(std::string("'") + hexDigits[high] + hexDigits[low] +
                              "' is not a valid integer value");
    return high * 10 + low;
}

std::int64_t BcdNumber(std::string_view run, int first, int count) {
    return integerFromText(cut(hexPairs(run), first, count));
}

std::string HexText(std::string_view run, int first, int count) {
    return std::string(cut(hexPairs(run), first, count));
}

std::string TextFromBytes(std::string_view run8) {
    std::string_view text = run8.substr(0, run8.find('\0'));
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

double SpeedFromBcd(std::string_view run3) {
    return static_cast<double>(BcdNumber(run3, 1, 6)) / 100.0;
}

double DegreesFromDms(int degrees, int minutes, double seconds) {
    if (minutes < 0 || minutes > 60 || seconds < 0 || seconds > 60)
        throw ConversionError("Domain check failure in JclMath");
    const double value = std::abs(degrees) + minutes / 60.0 + seconds / 3600.0;
    return degrees < 0 ? -value : value;
}

std::string LongitudeText(std::string_view b10to13, unsigned char b14) {
    const int hemisphere = b14 >> 4;
    const char* letter = hemisphere == 0 || hemisphere == 2   ? "E"
                         : hemisphere == 1 || hemisphere == 3 ? "W"
                                                              : "";
    try {
        const std::string s = hexPairs(b10to13.substr(0, 4));
        const int degrees = static_cast<int>(integerFromText(cut(s, 1, 3)));
        const int minutes = static_cast<int>(integerFromText(cut(s, 4, 2)));
        const double seconds =
            realFromText(std::string("0") + DecimalSeparator() + std::string(cut(s, 6, 3))) * 60;
        return coordinateText(degrees, minutes, seconds, letter);
    } catch (const ConversionError&) {
        return "0";
    }
}

std::string LatitudeText(std::string_view b14to17) {
    const unsigned char b14 = static_cast<unsigned char>(b14to17.at(0));
    const int hemisphere = b14 >> 4;
    const char* letter = hemisphere == 0 || hemisphere == 1   ? "N"
                         : hemisphere == 2 || hemisphere == 3 ? "S"
                                                              : "";
    try {
        std::string s = std::to_string(b14 & 0x0F) + hexPairs(b14to17.substr(1, 3));
        s.insert(4, 1, DecimalSeparator());
        const int degrees = static_cast<int>(integerFromText(cut(s, 1, 2)));
        const int minutes = static_cast<int>(integerFromText(cut(s, 3, 2)));
        const double seconds = realFromText(cut(s, 5, 6)) * 60;
        return coordinateText(degrees, minutes, seconds, letter);
    } catch (const ConversionError&) {
        return "0";
    }
}

DateTime DeviceDate(unsigned char day, unsigned char month, unsigned char year) {
    const int y = 2000 + BcdByte(year);
    const int m = BcdByte(month);
    const int d = BcdByte(day);
    const std::optional<DateTime> date = DateTime::tryFromParts(y, m, d);
    if (!date) throw ConversionError("Invalid argument to date encode");
    return *date;
}

DateTime DeviceDateTime(unsigned char hour, unsigned char minute, unsigned char day, unsigned char month,
                        unsigned char year) {
    const DateTime date = DeviceDate(day, month, year);
    const int h = BcdByte(hour);
    const int m = BcdByte(minute);
    if (h > 23 || m > 59) throw ConversionError("Invalid argument to time encode");
    return ToLocalTime(date.addSeconds(h * 3600 + m * 60));
}

DateTime LastSundayOfMarch(int year) {
    return lastSundayOnOrBefore(DateTime::fromParts(year, 3, 31));
}

DateTime LastSundayOfOctober(int year) {
    return lastSundayOnOrBefore(DateTime::fromParts(year, 10, 31));
}

DateTime ToLocalTime(DateTime deviceTime) {
    // The devices keep winter time all year; the switch is taken at device midnight of the
    // changeover Sunday, both boundary moments counting as winter.
    const int year = deviceTime.year();
    const DateTime summerStart = LastSundayOfMarch(year);
    const DateTime summerEnd = LastSundayOfOctober(year);
    const DateTime previousWinterStart = LastSundayOfOctober(year - 1);
    const DateTime nextSummerStart = LastSundayOfMarch(year + 1);
    DateTime local = deviceTime;
    if (summerStart <= deviceTime && deviceTime <= summerEnd) local = deviceTime.addSeconds(2 * 3600);
    if ((summerEnd <= deviceTime && deviceTime <= nextSummerStart) ||
        (previousWinterStart <= deviceTime && deviceTime <= summerStart))
        local = deviceTime.addSeconds(3600);
    return local;
}
