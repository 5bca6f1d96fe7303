#pragma once

#include "Catalog.h"
#include "SqliteHistoryStore.h"

#include <span>

struct sqlite3;

// The catalog in the embedded history's file, on its store's connection.
class SqliteCatalog final : public HistoryCatalog {
  public:
    // Write: the catalog's tables made or brought up to date. Read: taken as they are; a file without
    // them holds no places, drivers or vehicles. Throws HistoryError for a catalog newer than this
    // program can use.
    SqliteCatalog(sqlite3* db, StoreUse use);

    std::vector<Place> places() override;
    std::vector<std::int64_t> savePlaces(const std::vector<Place>& places) override;
    void removePlace(std::int64_t id) override;
    std::vector<DriverName> drivers() override;
    void saveDrivers(const std::vector<DriverName>& drivers) override;
    void removeDriver(const std::string& identifier) override;
    std::vector<VehicleProfile> vehicleProfiles() override;
    void saveVehicleProfile(const VehicleProfile& profile) override;
    std::vector<MileageStart> mileageStarts() override;
    void saveMileageStart(const MileageStart& start) override;
    void removeMileageStart(const std::string& vehicle) override;
    std::vector<TripPurpose> tripPurposes(const std::string& vehicle, Instant from, Instant to) override;
    void saveTripPurpose(const TripPurpose& purpose) override;
    std::vector<MileageMonthRecord> mileageMonths(const std::string& vehicle) override;
    void saveMileageMonth(const MileageMonthRecord& record) override;

  private:
    void writable() const;

    sqlite3* m_db;
    StoreUse m_use;
    // The steps the catalog has had: a reader takes the tables as far as they are made.
    int m_version = 0;

  public:
    // The events came with the third step.
    int version() const { return m_version; }
};

std::span<const CatalogStep> SqliteCatalogSteps();
// Makes the steps the file has not had, in one transaction holding the write lock.
void MigrateSqliteCatalog(sqlite3* db, std::span<const CatalogStep> steps);
