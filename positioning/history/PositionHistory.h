#pragma once

#include "HistoryFeed.h"
#include "HistorySettings.h"
#include "HistoryWriter.h"

#include <functional>
#include <memory>

// The history the sessions feed: a writer over the store the settings name, opened on the writer's
// thread (a database that is away at start is tried again later, positions waiting meanwhile).
class PositionHistory final : public HistoryFeed {
  public:
    // notice: the writer's news, on its thread. waits: told of every step, so sessions go on. now:
    // the server's clock, which the retention counts by as the received times do.
    PositionHistory(const HistorySettings& settings, HistoryWaits& waits,
                    std::function<void(const HistoryNotice&)> notice, HistoryWriter::Options options = {},
                    HistoryWriter::Now now = InstantNow);
    ~PositionHistory() override;

    std::uint64_t add(const VehicleRow& row, Instant received) override;
    bool settled(std::uint64_t ticket) const override;
    bool kept(std::uint64_t ticket) const override;
    HistoryWriter::Stats stats() const { return m_writer.stats(); }
    void signOfLife(std::function<void()> answer) { m_writer.signOfLife(std::move(answer)); }
    bool storeOpened() const { return m_writer.storeOpened(); }

  private:
    HistoryWriter m_writer;
};
