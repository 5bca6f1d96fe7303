#include "DateTime.h"

#include "Blanks.h"

#include <cstdio>
#include <stdexcept>

using namespace std::chrono;

namespace {
constexpr std::int64_t kDay = 86400;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::string twoDigits(int v) {
    char buf[12]; // room for any int, so nothing is ever cut
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::string fourDigits(int v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%04d", v);
    return buf;
}

// Reads an unsigned decimal of 1..maxDigits digits at pos; advances pos.
std::optional<int> readNumber(std::string_view s, std::size_t& pos, std::size_t minDigits,
                              std::size_t maxDigits) {
    std::size_t start = pos;
    int value = 0;
    while (pos < s.size() && pos - start < maxDigits && s[pos] >= '0' && s[pos] <= '9') {
        value = value * 10 + (s[pos] - '0');
        ++pos;
    }
    if (pos - start < minDigits) return std::nullopt;
    return value;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

} // namespace

std::optional<DateTime> DateTime::tryFromParts(int year, int month, int day, int hour, int minute,
                                               int second) {
    const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                             std::chrono::day{static_cast<unsigned>(day)}};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || !ymd.ok()) return std::nullopt;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
    const std::int64_t days = sys_days{ymd}.time_since_epoch().count();
    return DateTime(days * kDay + hour * 3600 + minute * 60 + second);
}

DateTime DateTime::fromParts(int year, int month, int day, int hour, int minute, int second) {
    if (auto dt = tryFromParts(year, month, day, hour, minute, second)) return *dt;
    throw std::invalid_argument("invalid date or time");
}

year_month_day DateTime::ymd() const {
    return year_month_day{sys_days{days{floorDiv(m_seconds, kDay)}}};
}
int DateTime::year() const {
    return static_cast<int>(ymd().year());
}
int DateTime::month() const {
    return static_cast<int>(static_cast<unsigned>(ymd().month()));
}
int DateTime::day() const {
    return static_cast<int>(static_cast<unsigned>(ymd().day()));
}
int DateTime::secondsOfDay() const {
    return static_cast<int>(m_seconds - floorDiv(m_seconds, kDay) * kDay);
}

int DateTime::isoWeekday() const {
    return static_cast<int>(weekday{sys_days{days{floorDiv(m_seconds, kDay)}}}.iso_encoding());
}

std::string DateTime::isoDate() const {
    return fourDigits(year()) + "-" + twoDigits(month()) + "-" + twoDigits(day());
}

std::string DateTime::isoTime() const {
    return twoDigits(hour()) + ":" + twoDigits(minute()) + ":" + twoDigits(second());
}

std::string DateTime::isoDateTime() const {
    return secondsOfDay() == 0 ? isoDate() : isoDate() + " " + isoTime();
}

std::string DateTime::logText() const {
    const std::string date = twoDigits(day()) + "-" + twoDigits(month()) + "-" + fourDigits(year());
    return secondsOfDay() == 0 ? date : date + " " + isoTime();
}

std::string DateTime::slashText() const {
    // Written for every date of every row at each save: one calendar conversion, one format.
    const year_month_day date = ymd();
    const int s = secondsOfDay();
    const int d = static_cast<int>(static_cast<unsigned>(date.day()));
    const int m = static_cast<int>(static_cast<unsigned>(date.month()));
    const int y = static_cast<int>(date.year());
    char buf[48];
    const int n = s == 0 ? std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d, m, y)
                         : std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", d, m, y, s / 3600,
                                         s / 60 % 60, s % 60);
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string DateTime::opisText() const {
    return fourDigits(year()) + "." + twoDigits(month()) + "." + twoDigits(day()) + "-" + twoDigits(hour()) +
           ":" + twoDigits(minute());
}

std::optional<DateTime> DateTime::parseDate(std::string_view text) {
    const std::string_view s = TrimBlanks(text);
    std::size_t pos = 0;
    auto first = readNumber(s, pos, 1, 4);
    if (!first || pos >= s.size()) return std::nullopt;
    const char sep = s[pos];
    ++pos;
    int y = 0, m = 0, d = 0;
    if (sep == '-' && pos == 5) { // YYYY-MM-DD
        auto mm = readNumber(s, pos, 1, 2);
        if (!mm || !expect(s, pos, '-')) return std::nullopt;
        auto dd = readNumber(s, pos, 1, 2);
        if (!dd) return std::nullopt;
        y = *first, m = *mm, d = *dd;
    } else if ((sep == '.' || sep == '-' || sep == '/') && pos <= 3) { // dd.mm.yyyy, dd-mm-yyyy, dd/mm/yyyy
        auto mm = readNumber(s, pos, 1, 2);
        if (!mm || !expect(s, pos, sep)) return std::nullopt;
        auto yy = readNumber(s, pos, 4, 4);
        if (!yy) return std::nullopt;
        y = *yy, m = *mm, d = *first;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    return tryFromParts(y, m, d);
}

std::optional<int> DateTime::parseTimeOfDay(std::string_view text) {
    const std::string_view s = TrimBlanks(text);
    std::size_t pos = 0;
    auto h = readNumber(s, pos, 1, 2);
    if (!h || !expect(s, pos, ':')) return std::nullopt;
    auto m = readNumber(s, pos, 2, 2);
    if (!m) return std::nullopt;
    int sec = 0;
    if (expect(s, pos, ':')) {
        auto sv = readNumber(s, pos, 2, 2);
        if (!sv) return std::nullopt;
        sec = *sv;
    }
    if (pos != s.size() || *h > 23 || *m > 59 || sec > 59) return std::nullopt;
    return *h * 3600 + *m * 60 + sec;
}

std::optional<DateTime> DateTime::parseDateTime(std::string_view text) {
    const std::string_view s = TrimBlanks(text);
    const auto blank = s.find(' ');
    if (blank == std::string_view::npos) return parseDate(s);
    auto date = parseDate(s.substr(0, blank));
    auto time = parseTimeOfDay(s.substr(blank + 1));
    if (!date || !time) return std::nullopt;
    return date->addSeconds(*time);
}

std::optional<DateTime> DateTime::parseSlashText(std::string_view text) {
    const std::string_view s = TrimBlanks(text);
    const auto datePart = s.substr(0, s.find(' '));
    if (datePart.find('/') == std::string_view::npos) return std::nullopt;
    return parseDateTime(s);
}
