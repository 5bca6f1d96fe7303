#pragma once

#include "Catalog.h"
#include "HistoryRecord.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A store that cannot do what was asked: away, full, refused. Polish text, no secret in it.
class HistoryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Names one batch of a writer: its run (random, one per writer) and the batch's number in that run.
// Stored with the batch, so that after a failure whose outcome is unknown (a connection lost during
// the commit) the writer can ask whether the batch is in and never writes it twice.
struct BatchToken {
    std::uint64_t run = 0;
    std::uint64_t seq = 0;
};

struct PruneStep {
    std::size_t deleted = 0;
    // The pass over every vehicle has ended: nothing older is left.
    bool finished = false;
};

// Where the history lives. One store is used by one thread at a time; each thread that needs the
// history opens its own.
class HistoryStore {
  public:
    virtual ~HistoryStore() = default;

    // Stores the records as written by this store's server, all or none, in one transaction. Throws
    // HistoryError.
    virtual void append(const std::vector<HistoryRecord>& batch, BatchToken token) = 0;
    // Whether this server's batch of that token is stored.
    virtual bool holdsBatch(BatchToken token) = 0;
    // The vehicle's records received from `from` up to, not including, `to`, in the order the
    // servers received them; each names its server.
    virtual std::vector<HistoryPoint> route(std::string_view vehicle, Instant from, Instant to) = 0;
    // The vehicles the history has ever held, by name.
    virtual std::vector<std::string> vehicles() = 0;
    // Deletes at most `limit` records received before `before`, every server's, in one short
    // transaction; called again until the pass has finished.
    virtual PruneStep pruneStep(Instant before, std::size_t limit) = 0;
    // For messages: what and where, never a secret.
    virtual std::string describe() const = 0;
    // The office's places, drivers and vehicles in the same database. A store opened for reading
    // on a database no server of this version has opened yet has an empty one. This one has none:
    // HistoryError.
    virtual HistoryCatalog& catalog();
    // The events, in the same database and under the catalog's version; on a database whose
    // catalog has no events yet, a store opened for reading has none. This one has none: HistoryError.
    virtual class HistoryEvents& events();
    // Why this store is no longer the one at its place (its file deleted, or another put there),
    // in Polish; empty while it is. The writer then closes it and opens the one at the place.
    virtual std::string displaced() { return {}; }
};
