#pragma once

#include "FleetEvent.h"
#include "SqliteHistoryStore.h"

struct pg_conn;

// The events in the PostgreSQL history, on its store's connection: every server sharing the
// database keeps its own there, each naming the server.
class PostgresEvents final : public HistoryEvents {
  public:
    // present: the database's catalog has the events' table (a reader of an older one has none).
    PostgresEvents(pg_conn* conn, StoreUse use, bool present)
        : m_conn(conn), m_use(use), m_present(present) {}

    void saveEvents(std::vector<FleetEvent>& events) override;
    std::vector<FleetEvent> events(const EventQuery& query) override;
    std::vector<FleetEvent> openEvents(std::string_view server) override;
    bool acknowledge(std::int64_t id, Instant at, const std::string& note) override;
    std::size_t unacknowledged(std::string_view server) override;
    PruneStep pruneEvents(Instant before, std::size_t limit) override;

  private:
    void writable() const;

    pg_conn* m_conn;
    StoreUse m_use;
    bool m_present;
};
