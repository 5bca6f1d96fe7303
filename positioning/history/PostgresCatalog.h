#pragma once

#include "Catalog.h"
#include "SqliteHistoryStore.h"

#include <span>

struct pg_conn;

// The catalog in the PostgreSQL history, on its store's connection: every server sharing the
// database sees the same places, drivers and vehicles.
class PostgresCatalog final : public HistoryCatalog {
  public:
    // Write: the catalog's tables made or brought up to date under the schema's advisory lock. Read:
    // taken as they are; a database without them holds no places, drivers or vehicles. Throws
    // HistoryError for a catalog newer than this program can use.
    PostgresCatalog(pg_conn* conn, StoreUse use);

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

    pg_conn* m_conn;
    StoreUse m_use;
    // The steps the catalog has had: a reader takes the tables as far as they are made.
    int m_version = 0;

  public:
    // The events came with the third step.
    int version() const { return m_version; }
};

std::span<const CatalogStep> PostgresCatalogSteps();
// Makes the steps the database has not had, in one transaction under the schema's advisory lock, so
// servers starting together make them once.
void MigratePostgresCatalog(pg_conn* conn, std::span<const CatalogStep> steps);
