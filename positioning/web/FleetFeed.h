#pragma once

#include "Clock.h"
#include "VehicleTable.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The newest copy of the table, put by the server's sessions and read by the pages: the same copies
// the window gets, so a page never waits for the table lock or a session.
class SnapshotMailbox {
  public:
    void put(VehicleSnapshot snapshot);
    // The newest copy and how many came before it.
    std::pair<VehicleSnapshot, std::uint64_t> latest() const;

  private:
    mutable std::mutex m_mutex;
    VehicleSnapshot m_latest;
    std::uint64_t m_count = 0;
};

// The fleet document of the newest copy, made again only for a newer copy or a newer second (its
// silences count in seconds), so many pages asking at once cost one document. Its version names it
// in the live stream: this run's mark, the copy's number and the second ("Xy3_-aB9.42.1798916106"), so a stream resumed after
// a restart of the server never takes an old version for the newest.
class FleetDocument {
  public:
    FleetDocument(std::shared_ptr<const SnapshotMailbox> mailbox, const Clock& clock, int silentMinutes);

    const QByteArray& json();
    const std::string& version();
    // The copy the document was last made of.
    const VehicleSnapshot& snapshot() const { return m_snapshot; }
    // How many copies have come: the stream sends when it grows.
    std::uint64_t copies() const { return m_mailbox->latest().second; }
    const Clock& clock() const { return m_clock; }
    int silentMinutes() const { return m_silentMinutes; }

  private:
    void refresh();

    std::shared_ptr<const SnapshotMailbox> m_mailbox;
    const Clock& m_clock;
    int m_silentMinutes;
    std::string m_run;
    std::uint64_t m_madeOf = 0;
    std::int64_t m_madeAt = -1;
    VehicleSnapshot m_snapshot;
    std::string m_version;
    QByteArray m_json;
};
