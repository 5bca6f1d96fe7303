#pragma once

#include "Clock.h"
#include "Logs.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The server's one writer of its log files. Entries are stamped in the order they are handed in and
// written in that order by a thread of its own, so no session waits for the disk to log a line. The
// writer keeps a few files open (the least recently used is closed first, so thousands of vehicle
// logs never eat the descriptors connections need), opens a file again once it has been moved or
// deleted, and renames a file that has grown past the size limit to <name>.1, keeping one generation.
// Any thread may hand in entries.
class LogWriter final : public LogSink {
  public:
    struct Limits {
        std::uint64_t rotateAt = std::uint64_t(100) << 20;
        // 0: a sixteenth of the process's descriptor limit, from 16 to 1,024.
        std::size_t openFiles = 0;
        // How often an open file is looked up again by its name, to notice a move or a deletion:
        // by default at every batch that writes to it, so no line goes into a deleted file.
        std::chrono::milliseconds recheck{0};
        // Once woken, the writer lets entries gather this long, so a busy server wakes it a few
        // hundred times a second rather than once a line.
        std::chrono::milliseconds gather{2};
    };

    explicit LogWriter(const Clock& clock, Limits limits);
    explicit LogWriter(const Clock& clock) : LogWriter(clock, Limits{}) {}
    // Writes every entry handed in, then stops.
    ~LogWriter() override;
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Queued with a copy of the message. A failure to write it is told on standard error (at most
    // once a minute); the caller goes on.
    void append(std::string_view fileName, std::string_view message) override;
    // An entry written from the caller's own bytes (the parts in order), the caller waiting
    // meanwhile, so a large entry is neither copied nor held in the queue. Throws LogError when it
    // could not be written.
    asio::awaitable<void> write(std::string fileName, std::vector<std::string_view> parts);
    // Resumes once every entry handed in before it has been written (or has failed).
    asio::awaitable<void> written();
    // Returns once every entry handed in before it has been written (or has failed).
    void flush();

    void setRotateAt(std::uint64_t bytes) { m_rotateAt = bytes; }
    std::uint64_t rotateAt() const { return m_rotateAt.load(); }
    // Files renamed to <name>.1 so far.
    int rotations() const { return m_rotations.load(); }

  private:
    struct Entry {
        std::string file; // empty: a mark that only waits for the entries before it
        std::string stamp;
        std::string owned;
        std::vector<std::string_view> parts;
        std::function<void(std::exception_ptr)> done;
    };
    class Files;
    struct Completion;

    static std::size_t openFileLimit(std::size_t wanted);
    void enqueue(Entry entry);
    std::string stamp();
    void run();
    void writeBatch(std::vector<Entry>& batch, Files& files);
    void lost(const std::string& file, const std::string& why);

    const Clock& m_clock;
    Limits m_limits;
    std::atomic<std::uint64_t> m_rotateAt;
    std::atomic<int> m_rotations{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Entry> m_queue;
    bool m_stopping = false;
    std::int64_t m_stampSecond = -1;
    std::string m_stampText;
    std::chrono::steady_clock::time_point m_lastComplaint{};
    std::thread m_thread;
};
