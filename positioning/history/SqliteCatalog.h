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

  private:
    void writable() const;

    sqlite3* m_db;
    StoreUse m_use;
    bool m_present = false;
    int m_version = 0;

  public:
    // The catalog's version in the file: the events came with the second step.
    int version() const { return m_version; }
};

std::span<const CatalogStep> SqliteCatalogSteps();
// Makes the steps the file has not had, in one transaction holding the write lock.
void MigrateSqliteCatalog(sqlite3* db, std::span<const CatalogStep> steps);
