#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// After the standard headers: moc reads these files and trips over <chrono> when it comes first.
#include "MileageRecords.h"

// A named circle the office knows, a depot or a customer. Texts are UTF-8.
struct Place {
    std::int64_t id = 0; // 0: not stored yet
    std::string name;
    double latitude = 0;
    double longitude = 0;
    double radiusM = 200;

    static constexpr double MinRadiusM = 50;
    static constexpr double MaxRadiusM = 5000;
    bool operator==(const Place&) const = default;
};

// The name the office gives a driver's identifier (the three characters the device sends).
struct DriverName {
    std::string identifier;
    std::string name;
    bool operator==(const DriverName&) const = default;
};

// What the office tells of a vehicle beyond its reports.
struct VehicleProfile {
    std::string vehicle;
    std::optional<double> tankLitres;
    bool operator==(const VehicleProfile&) const = default;
};

// The office's places, drivers and vehicles, kept beside the positions so that every server of one
// store shares them. Throws HistoryError.
class HistoryCatalog {
  public:
    virtual ~HistoryCatalog() = default;

    // By name.
    virtual std::vector<Place> places() = 0;
    // All or none: a place with an id is changed, one without is added, or changes the place of its
    // name when there is one (an import). Returns the ids in the same order.
    virtual std::vector<std::int64_t> savePlaces(const std::vector<Place>& places) = 0;
    virtual void removePlace(std::int64_t id) = 0;
    // By identifier.
    virtual std::vector<DriverName> drivers() = 0;
    // All or none; a known identifier gets the new name.
    virtual void saveDrivers(const std::vector<DriverName>& drivers) = 0;
    virtual void removeDriver(const std::string& identifier) = 0;
    // By vehicle.
    virtual std::vector<VehicleProfile> vehicleProfiles() = 0;
    // A profile without a tank size is removed.
    virtual void saveVehicleProfile(const VehicleProfile& profile) = 0;

    // The mileage log's beginnings, by vehicle.
    virtual std::vector<MileageStart> mileageStarts() = 0;
    virtual void saveMileageStart(const MileageStart& start) = 0;
    virtual void removeMileageStart(const std::string& vehicle) = 0;
    // The purposes typed for the vehicle's trips that started in [from, to), by start.
    virtual std::vector<TripPurpose> tripPurposes(const std::string& vehicle, Instant from, Instant to) = 0;
    // An empty purpose is removed.
    virtual void saveTripPurpose(const TripPurpose& purpose) = 0;
    // The months the office fixed something of, by month.
    virtual std::vector<MileageMonthRecord> mileageMonths(const std::string& vehicle) = 0;
    // All or none; a record holding neither a correction nor a kept month is removed.
    virtual void saveMileageMonth(const MileageMonthRecord& record) = 0;
};

// What a store refuses, in Polish: an empty or over-long name, a radius outside 50-5000 m, a
// position off the Earth, a tank that is no positive size. Throws HistoryError.
void CheckPlace(const Place& place);
void CheckDriver(const DriverName& driver);
void CheckVehicleProfile(const VehicleProfile& profile);
// A first day after the last, an odometer that is no reading (negative, over 100 million km), a purpose
// longer than 500 characters or with a control character, a month not on its first day.
void CheckMileageStart(const MileageStart& start);
void CheckTripPurpose(const TripPurpose& purpose);
void CheckMileageMonth(const MileageMonthRecord& record);

// The catalog's tables have a version of their own, apart from the positions', so that a server of
// the version before, which knows only the positions, goes on working on the same database. Each
// step says the oldest catalog version that still works once it is made.
struct CatalogStep {
    std::string_view sql;
    int compatible;
};
// Where a database's catalog stands against the steps a program knows: the steps to make (none when
// the catalog is as new, or newer but still compatible), or usable false when a newer catalog no
// longer works with this program.
struct CatalogPlan {
    int from = 0;
    int to = 0;
    int compatible = 0;
    bool usable = true;
};
CatalogPlan PlanCatalog(int version, int compatible, std::span<const CatalogStep> steps);
