#pragma once

#include "HistoryStore.h"
#include "SqliteHistoryStore.h"

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct pg_conn;

// The history in a PostgreSQL database that several servers may share, through libpq. The
// connection setting is libpq's own (key=value words or a postgresql:// address); credentials come
// from PostgreSQL's own means (a password file, a service file), never from the setting.
class PostgresHistoryStore final : public HistoryStore {
  public:
    // Throws HistoryError when the setting is refused, the server cannot be reached, or the schema is
    // not one this program knows.
    PostgresHistoryStore(const std::string& connection, std::string serverName, StoreUse use);
    ~PostgresHistoryStore() override;

    void append(const std::vector<HistoryRecord>& batch, BatchToken token) override;
    bool holdsBatch(BatchToken token) override;
    std::vector<HistoryPoint> route(std::string_view vehicle, Instant from, Instant to) override;
    std::vector<std::string> vehicles() override;
    PruneStep pruneStep(Instant before, std::size_t limit) override;
    std::string describe() const override;
    HistoryCatalog& catalog() override;
    HistoryEvents& events() override;

  private:
    std::int64_t vehicleId(const std::string& name, std::map<std::string, std::int64_t>& added);
    void insertRows(const std::vector<HistoryRecord>& batch, std::size_t first, std::size_t count,
                    const std::vector<std::int64_t>& vehicleIds);

    pg_conn* m_conn = nullptr;
    std::string m_where;
    std::string m_serverName;
    std::int64_t m_serverId = 0;
    std::unique_ptr<HistoryCatalog> m_catalog;
    std::unique_ptr<HistoryEvents> m_events;
    std::map<std::string, std::int64_t> m_vehicleIds;
    std::int64_t m_pruneAfter = 0;
};

// Refuses a setting that cannot be read as a libpq connection setting, or that holds a password
// (password=, a password in a postgresql:// address, sslpassword=): HistoryError with the reason,
// never the setting itself.
void CheckConnectionSetting(const std::string& connection);

// The schema's steps: step i brings version i to version i + 1.
std::span<const std::string_view> PostgresSchemaSteps();
// Runs the missing steps in one transaction under an advisory lock, so servers starting together
// migrate once. Throws HistoryError; the database is then as it was.
void MigratePostgres(pg_conn* conn, std::span<const std::string_view> steps);
