#pragma once

#include "AktualneLines.h"
#include "TableLock.h"
#include "VehicleTable.h"

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Saves of Aktualne.txt committed in groups. A session that changed the table asks to go on once a
// save that holds its change is on disk; every change made while a save runs is covered by the next
// one, so a burst of frames costs one write and one fsync per group instead of one per frame.
// Used on the sessions' thread only.
class AktualneSaver {
  public:
    // Writes the file's whole text durably (temporary file, fsync, rename); runs on the pool.
    using WriteText = std::function<void(const std::string& text)>;

    AktualneSaver(TableLock& lock, const VehicleTable& table, asio::thread_pool& pool, WriteText write);

    // Called by the holder of the table lock after each change; returns the change's number.
    std::uint64_t changed() { return ++m_changes; }
    // Resumes once a save holding change `change` is on disk. Throws the error of the save that was
    // to hold it; the change stays in the table and a later save catches up with it.
    asio::awaitable<void> saved(std::uint64_t change);
    // The newest change made.
    std::uint64_t changes() const { return m_changes; }
    // The newest change known to be on disk.
    std::uint64_t savedThrough() const { return m_savedThrough; }

  private:
    struct Waiter;
    asio::awaitable<void> saveWhileWaited();
    void wake(std::uint64_t covered, const std::exception_ptr& error);

    TableLock& m_lock;
    const VehicleTable& m_table;
    asio::thread_pool& m_pool;
    WriteText m_write;
    AktualneLines m_lines;
    // The text of the save under way; its room serves the next.
    std::string m_text;
    std::uint64_t m_changes = 0;
    std::uint64_t m_savedThrough = 0;
    bool m_saving = false;
    std::vector<std::shared_ptr<Waiter>> m_waiters;
};
