#pragma once

#include "HistoryStore.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <sys/types.h>

struct sqlite3;

// Write: the server's own use, the file created and its schema brought up to date on first use.
// Read: beside a running server (the export), the file neither created nor changed in form.
enum class StoreUse { Write, Read };

// The embedded history: one SQLite file in write-ahead-log mode, every commit on disk before it
// counts. A writer never pairs a database with a write-ahead log (-wal, -shm) that is not its own:
// one found at the place of a missing database, or its own left at the place of a database deleted
// or replaced under it, is set aside (<name>-wal.<stamp>.bad).
class SqliteHistoryStore final : public HistoryStore {
  public:
    // Throws HistoryError when the file cannot be opened or its schema is not one this program knows.
    SqliteHistoryStore(std::filesystem::path file, std::string serverName, StoreUse use);
    // A writer whose file is no longer at its place sets its own log aside once it has closed.
    ~SqliteHistoryStore() override;

    void append(const std::vector<HistoryRecord>& batch, BatchToken token) override;
    bool holdsBatch(BatchToken token) override;
    std::vector<HistoryPoint> route(std::string_view vehicle, Instant from, Instant to) override;
    std::vector<std::string> vehicles() override;
    PruneStep pruneStep(Instant before, std::size_t limit) override;
    std::string describe() const override;
    HistoryCatalog& catalog() override;
    HistoryEvents& events() override;
    std::string displaced() override;

  private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const Identity&) const = default;
    };
    static std::optional<Identity> identityOf(const std::filesystem::path& file);
    void setAsideOwnLog() const;

    struct Statements;
    std::int64_t serverId();
    std::int64_t vehicleId(const std::string& name, std::map<std::string, std::int64_t>& added);

    std::filesystem::path m_file;
    std::string m_serverName;
    sqlite3* m_db = nullptr;
    std::unique_ptr<Statements> m_statements;
    std::unique_ptr<HistoryCatalog> m_catalog;
    std::unique_ptr<HistoryEvents> m_events;
    std::int64_t m_serverId = 0;
    std::map<std::string, std::int64_t> m_vehicleIds;
    std::int64_t m_pruneAfter = 0;
    // A writer's own files, as they were once it had opened them.
    std::optional<Identity> m_database, m_wal, m_shm;
};

// The schema's steps: step i brings version i to version i + 1 (PRAGMA user_version).
std::span<const std::string_view> SqliteSchemaSteps();
// Runs the steps the database has not had yet, all in one transaction that holds the write lock, so
// two processes opening one new file do not both create it. Throws HistoryError for a version newer
// than the steps know, or when a step fails; the database is then as it was.
void MigrateSqlite(sqlite3* db, std::span<const std::string_view> steps);
// The version the database reports.
int SqliteSchemaVersion(sqlite3* db);
