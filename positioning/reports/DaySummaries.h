#pragma once

#include "LocalDays.h"
#include "Movement.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What a vehicle or a driver did on one local day. A trip across midnight counts on the day it
// started and adds its km, time and fuel to each day as they fell.
struct DayFigures {
    double metres = 0;
    Duration driving{0};
    Duration stopped{0};
    Duration idling{0};
    Duration overLimit{0};
    int trips = 0;
    double maxKmh = 0;
    // Fuel used while driving, as the sensor's per cent, and in litres where the tank is known.
    std::optional<double> fuelPercent;
    std::optional<double> fuelLitres;
};

struct DayRow {
    std::string key; // the vehicle, or the driver's identifier (empty: none)
    DateTime day;
    DayFigures figures;
    std::set<std::string> vehicles;
};

class DaySummaries {
  public:
    enum class By { Vehicle, Driver };
    explicit DaySummaries(By by) : m_by(by) {}

    // One vehicle's points and what they made; tankLitres turns per cent into litres.
    void add(const std::string& vehicle, const std::vector<HistoryPoint>& points, const Movement& movement,
             std::optional<double> tankLitres, const TripRules& rules);
    // By key, then day.
    std::vector<DayRow> rows() const;

  private:
    DayRow& row(const std::string& key, const LocalDays::Day& day, const std::string& vehicle);

    By m_by;
    std::map<std::pair<std::string, std::int64_t>, DayRow> m_rows;
    LocalDays m_days;
};
