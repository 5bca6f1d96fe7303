#include "PositionHistory.h"

namespace {
namespace position_history {
HistoryWriter::Options withRetention(HistoryWriter::Options options, const HistorySettings& settings) {
    options.retentionDays = settings.retentionDays;
    return options;
}
} // namespace position_history
} // namespace

PositionHistory::PositionHistory(const HistorySettings& settings, HistoryWaits& waits,
                                 std::function<void(const HistoryNotice&)> notice, HistoryWriter::Options options,
                                 HistoryWriter::Now now)
    : m_writer([settings] { return OpenHistoryStore(settings, StoreUse::Write); },
               position_history::withRetention(options, settings),
               HistoryWriter::Listeners{std::move(notice), [this, &waits] { waits.progress(*this); }}, std::move(now)) {}

// The writer's thread ends in the writer's destructor, before this object is gone.
PositionHistory::~PositionHistory() = default;

std::uint64_t PositionHistory::add(const VehicleRow& row, Instant received) {
    return m_writer.add(RecordFromRow(row, received));
}

bool PositionHistory::settled(std::uint64_t ticket) const {
    return m_writer.heldThrough() >= ticket || !m_writer.storeWorking();
}

bool PositionHistory::kept(std::uint64_t ticket) const {
    return m_writer.heldThrough() >= ticket;
}
