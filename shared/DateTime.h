#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A moment of local civil time to the whole second. No time zone is attached: the devices and
// both programs speak local time only.
class DateTime {
  public:
    DateTime() = default; // 1970-01-01 00:00:00

    // Throws std::invalid_argument for an impossible date or time.
    static DateTime fromParts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
    static std::optional<DateTime> tryFromParts(int year, int month, int day, int hour = 0, int minute = 0,
                                                int second = 0);
    static DateTime fromSecondsSinceEpoch(std::int64_t seconds) { return DateTime(seconds); }

    std::int64_t secondsSinceEpoch() const { return m_seconds; }
    std::chrono::year_month_day ymd() const;
    int year() const;
    int month() const;
    int day() const;
    int hour() const { return secondsOfDay() / 3600; }
    int minute() const { return secondsOfDay() / 60 % 60; }
    int second() const { return secondsOfDay() % 60; }
    int secondsOfDay() const;
    int minutesOfDay() const { return secondsOfDay() / 60; }
    // ISO day of the week: Monday 1 .. Sunday 7.
    int isoWeekday() const;

    DateTime date() const { return DateTime(m_seconds - secondsOfDay()); }
    DateTime addSeconds(std::int64_t s) const { return DateTime(m_seconds + s); }
    DateTime addDays(std::int64_t d) const { return DateTime(m_seconds + d * 86400); }

    auto operator<=>(const DateTime&) const = default;

    // Fixed text forms that read back what they write.
    std::string isoDate() const;     // YYYY-MM-DD
    std::string isoTime() const;     // HH:MM:SS
    std::string isoDateTime() const; // YYYY-MM-DD HH:MM:SS, the date alone at midnight
    std::string logText() const;     // DD-MM-YYYY HH:MM:SS, the date alone at midnight
    std::string slashText() const;   // dd/mm/yyyy HH:MM:SS, the date alone at midnight
    std::string opisText() const;    // yyyy.mm.dd-hh:mm

    // Readers. Dates also accept dd.mm.yyyy and dd-mm-yyyy; times accept one-digit hours and
    // missing seconds. Anything else (or an impossible value) gives nullopt.
    static std::optional<DateTime> parseDate(std::string_view text);
    static std::optional<int> parseTimeOfDay(std::string_view text); // seconds of the day
    static std::optional<DateTime> parseDateTime(std::string_view text);
    // dd/mm/yyyy[ H:MM:SS]
    static std::optional<DateTime> parseSlashText(std::string_view text);

  private:
    explicit DateTime(std::int64_t seconds) : m_seconds(seconds) {}
    std::int64_t m_seconds = 0;
};
