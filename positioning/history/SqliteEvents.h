#pragma once

#include "FleetEvent.h"
#include "SqliteHistoryStore.h"

struct sqlite3;

// The events in the embedded history's file, on its store's connection.
class SqliteEvents final : public HistoryEvents {
  public:
    // present: the file's catalog has the events' table (a reader of an older file has none).
    SqliteEvents(sqlite3* db, StoreUse use, bool present) : m_db(db), m_use(use), m_present(present) {}

    void saveEvents(std::vector<FleetEvent>& events) override;
    std::vector<FleetEvent> events(const EventQuery& query) override;
    std::vector<FleetEvent> openEvents(std::string_view server) override;
    bool acknowledge(std::int64_t id, Instant at, const std::string& note) override;
    std::size_t unacknowledged(std::string_view server) override;
    PruneStep pruneEvents(Instant before, std::size_t limit) override;

  private:
    void writable() const;

    sqlite3* m_db;
    StoreUse m_use;
    bool m_present;
};
