/*
 * Passes table copies from the writing thread to the pages and caches the JSON made of the newest
 * one. Both getters of the document refresh it first, so either may replace the text, the version
 * and the snapshot together.
 */
#include "FleetFeed.h"

#include "FleetJson.h"
#include "RandomToken.h"

void SnapshotMailbox::put(VehicleSnapshot snapshot) {
    std::lock_guard lock(m_mutex);
    m_latest = std::move(snapshot);
    ++m_count;
}

std::pair<VehicleSnapshot, std::uint64_t> SnapshotMailbox::latest() const {
    std::lock_guard lock(m_mutex);
    // Copied under one lock, so the number belongs to the copy. It includes that copy: 1 after the
    // first put, 0 before any.
    return {m_latest, m_count};
}

FleetDocument::FleetDocument(std::shared_ptr<const SnapshotMailbox> mailbox, const Clock& clock, int silentMinutes)
    : m_mailbox(std::move(mailbox)), m_clock(clock), m_silentMinutes(silentMinutes), m_run(RandomToken().substr(0, 8)) {}

void FleetDocument::refresh() {
    auto [snapshot, count] = m_mailbox->latest();
    const DateTime now = m_clock.now();
    if (count == m_madeOf && now.secondsSinceEpoch() == m_madeAt && !m_json.isEmpty()) return;
    m_madeOf = count;
    m_madeAt = now.secondsSinceEpoch();
    m_snapshot = std::move(snapshot);
    m_version = m_run + "." + std::to_string(count) + "." + std::to_string(m_madeAt);
    m_json = FleetJson(m_snapshot, now, m_silentMinutes, m_version);
}

const QByteArray& FleetDocument::json() {
    refresh();
    return m_json;
}

const std::string& FleetDocument::version() {
    refresh();
    return m_version;
}
