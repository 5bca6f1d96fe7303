#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// When a download reached each of its stages, counted from its vehicle's report, so the line it
// leaves in log.txt tells where its time went: the wait for admission, the protocol's pauses, the
// transfer, the archive, the read time on disk, the pause before the delete.
class DownloadStages {
  public:
    using Clock = std::chrono::steady_clock;
    enum Stage {
        Paused,
        Admitted,
        Requested,
        FirstBytes,
        LastPage,
        Archived,
        ReadTimeSaved,
        DeleteSent,
        Count
    };

    explicit DownloadStages(Clock::time_point report = Clock::now()) : m_report(report) {}

    // The first time only: a stage is reached once.
    void reach(Stage s, Clock::time_point at = Clock::now()) {
        if (!m_at[s]) m_at[s] = at;
    }
    bool reached(Stage s) const { return m_at[s].has_value(); }

    // "kolejka 1001, przyjecie 1003, zapytanie 1104, ..., kasowanie 11650", "-" for a stage not
    // reached: the pause before the request over and in line for room, admitted, ...
    std::string text() const {
        static constexpr std::array<std::string_view, Count> names{
            "kolejka",         "przyjecie", "zapytanie", "pierwsze dane",
            "ostatnia strona", "archiwum",  "ODCZYT",    "kasowanie"};
        std::string out;
        for (int s = 0; s < Count; ++s) {
            if (s) out += ", ";
            out += names[s];
            out += ' ';
            out +=
                m_at[s]
                    ? std::to_string(
                          std::chrono::duration_cast<std::chrono::milliseconds>(*m_at[s] - m_report).count())
                    : "-";
        }
        return out;
    }

  private:
    Clock::time_point m_report;
    std::array<std::optional<Clock::time_point>, Count> m_at{};
};
