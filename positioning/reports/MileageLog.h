#pragma once

#include "HistoryStore.h"
#include "ReportBuilder.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// One month of a vehicle's mileage log ("ewidencja przebiegu pojazdu"): every trip that started in
// it, numbered, with its date, purpose, route from and to, km and driver; the odometer at the
// month's start and end. Trips are the reports' trips; a trip belongs to the month it started in.
struct MileageMonth {
    std::string vehicle;
    DateTime month; // its first day
    // The log's days in the month: the whole month, or from the log's first day, to its last day, or
    // to today while the month goes on.
    DateTime firstDay;
    DateTime lastDay;
    bool inProgress = false;
    // The log has not begun yet or has ended: no entries.
    bool outsideLog = false;
    // The whole log's first and last day, as entered for the vehicle.
    std::optional<DateTime> logFirstDay;
    std::optional<DateTime> logLastDay;
    // Unknown until the odometer at the log's start is entered (or an earlier month's end corrected).
    std::optional<double> startKm;
    std::optional<double> endKm;
    // The end as the office corrected it; else computed: the start and the month's km.
    bool endCorrected = false;
    double km = 0;
    std::vector<MileageEntry> entries;
    // Shown as kept when it was exported; what differs between it and the trips as they are now.
    std::optional<Instant> keptAt;
    std::vector<std::string> changedSince;
};

// The entries of one month from the trips of the vehicle's points (which may reach past the month
// on either side, so that the trips at its edges are whole), named by the context's places and
// drivers, with the purposes typed (by trip start). The odometer is left to the caller.
MileageMonth ComputeMileageMonth(const std::string& vehicle, const DateTime& month,
                                 const std::vector<HistoryPoint>& points, const ReportContext& context,
                                 const std::map<Instant, std::string>& purposes,
                                 const std::optional<MileageStart>& start, Instant now);

// What changed between a month as kept and as the trips make it now, in the words the window uses:
// "przejazdy", "miejsca", "kierowcy", "cele wyjazdów", "stan licznika". Empty when nothing did.
std::vector<std::string> MileageChanges(const KeptMileageMonth& kept, const MileageMonth& now);

// The months of vehicles' logs from the history: the odometer carried from the log's start (or the
// last correction) month by month, a kept month shown as kept, and the office's changes saved.
class MileageLog {
  public:
    MileageLog(HistoryStore& store, const ReportContext& context, Instant now);

    // The vehicle's months from the one holding `from` to the one holding the moment before `to`.
    std::vector<MileageMonth> months(const std::string& vehicle, const DateTime& from, const DateTime& to);

    // After an export: each month shown that has ended and is not kept yet is kept as shown.
    // Returns how many were.
    int keep(const std::vector<MileageMonth>& months);
    // The kept month is given up: it is shown as the trips make it now (until it is kept again).
    void recompute(const std::string& vehicle, const DateTime& month);
    // The odometer at the month's end as the office read it; none goes back to the computed one.
    // Later months start from it.
    void correctEnd(const std::string& vehicle, const DateTime& month, std::optional<double> endKm);
    void setPurpose(const std::string& vehicle, Instant tripStart, const std::string& purpose);

  private:
    MileageMonth computed(const std::string& vehicle, const DateTime& month,
                          const std::optional<MileageStart>& start);

    HistoryStore& m_store;
    const ReportContext& m_context;
    Instant m_now;
};

// An export keeps a month that has ended, lies in the log and is not kept yet.
bool Keepable(const MileageMonth& month);

// The first day of the month holding a day, and of the next month.
DateTime MonthOf(const DateTime& day);
DateTime NextMonth(const DateTime& month);
// "marzec 2026"
std::string MonthName(const DateTime& month);
