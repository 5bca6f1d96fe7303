#include "LogWriter.h"

#include "Threads.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <iostream>
#include <list>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <unordered_map>

using SteadyClock = std::chrono::steady_clock;

namespace {
// Writes every byte the vectors name, going on after short writes; returns the bytes written before
// an error (errno set), or all of them.
std::size_t writeVectors(int fd, std::vector<iovec>& vectors) {
    std::size_t total = 0;
    std::size_t first = 0;
    while (first < vectors.size()) {
        // writev refuses more than IOV_MAX pieces in one call, so a larger batch goes out in
        // several.
        const int count = static_cast<int>(std::min<std::size_t>(vectors.size() - first, IOV_MAX));
        const ssize_t n = ::writev(fd, vectors.data() + first, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return total;
        }
        total += static_cast<std::size_t>(n);
        // The vectors are used up in place. With pieces of 10 and 20 bytes and a short write of
        // 15, the first ends empty, the second keeps its last 15 bytes, and the next writev starts
        // there.
        for (std::size_t left = static_cast<std::size_t>(n); left > 0 && first < vectors.size();) {
            iovec& v = vectors[first];
            const std::size_t step = std::min(left, v.iov_len);
            v.iov_base = static_cast<char*>(v.iov_base) + step;
            v.iov_len -= step;
            left -= step;
            if (v.iov_len == 0) ++first;
        }
        while (first < vectors.size() && vectors[first].iov_len == 0)
            ++first;
    }
    return total;
}

// How much of a log is written before its writeback is started.
constexpr std::uint64_t WritebackStep = std::uint64_t(1) << 20;

int openLogForAppend(const std::string& name) {
    // With O_APPEND each write lands at the file's current end, even if another process appends to
    // the same file.
    return ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

} // namespace

// The completion of an awaited entry, shared with the writer thread: the waiting coroutine may be
// gone by the time the writer gets there (the server stopped), and must not be written into then.
struct LogWriter::Completion {
    // The timer's expiry is set to the end of time, so it serves as an event: cancelling it is
    // what wakes the waiting coroutine.
    explicit Completion(const asio::any_io_executor& executor)
        : executor(executor), timer(executor, asio::steady_timer::time_point::max()) {}
    asio::any_io_executor executor;
    asio::steady_timer timer;
    std::exception_ptr error;

    static std::function<void(std::exception_ptr)> handler(const std::shared_ptr<Completion>& c) {
        return [c](std::exception_ptr e) {
            // Posting moves the result from the writer thread to the coroutine's own executor, so
            // the error is set before the wake-up and the timer is not touched from the writer
            // thread. The captured pointer keeps both alive if the coroutine has gone.
            asio::post(c->executor, [c, e] {
                c->error = e;
                c->timer.cancel();
            });
        };
    }
};

// The open files, least recently used last.
class LogWriter::Files {
  public:
    struct File {
        std::string name;
        int fd = -1;
        dev_t dev = 0;
        ino_t ino = 0;
        std::uint64_t size = 0;
        std::uint64_t writebackFrom = 0; // written before this is on its way to the disk
        SteadyClock::time_point checked;
    };

    // The capacity must be at least one, because get evicts from the back of the list before it
    // inserts; openFileLimit keeps to that.
    Files(std::size_t capacity, std::chrono::milliseconds recheck)
        : m_capacity(capacity), m_recheck(recheck) {}
    ~Files() {
        for (File& f : m_files)
            ::close(f.fd);
    }

    // The file open for appending; nullptr with errno set when it cannot be opened (after a second
    // try, as a single append would).
    File* get(const std::string& name) {
        const auto now = SteadyClock::now();
        if (auto it = m_byName.find(name); it != m_byName.end()) {
            m_files.splice(m_files.begin(), m_files, it->second);
            File& f = m_files.front();
            if (m_recheck.count() > 0 && now - f.checked < m_recheck) return &f;
            f.checked = now;
            struct stat st {};
            if (::stat(name.c_str(), &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino) return &f;
            close(name); // moved or deleted: a new file takes the name
        }
        int fd = openLogForAppend(name);
        if (fd < 0) fd = openLogForAppend(name);
        if (fd < 0) return nullptr;
        struct stat st {};
        ::fstat(fd, &st);
        if (m_files.size() >= m_capacity) close(m_files.back().name);
        const auto size = static_cast<std::uint64_t>(st.st_size);
        m_files.push_front(File{name, fd, st.st_dev, st.st_ino, size, size, now});
        m_byName[name] = m_files.begin();
        return &m_files.front();
    }

    void close(const std::string& name) {
        const auto it = m_byName.find(name);
        if (it == m_byName.end()) return;
        ::close(it->second->fd);
        m_files.erase(it->second);
        // Erased by iterator, not by name: on eviction, name refers to the string inside the File
        // destroyed just above.
        m_byName.erase(it);
    }

  private:
    std::size_t m_capacity;
    std::chrono::milliseconds m_recheck;
    std::list<File> m_files;
    std::unordered_map<std::string, std::list<File>::iterator> m_byName;
};

LogWriter::LogWriter(const Clock& clock, Limits limits)
    : m_clock(clock), m_limits(limits), m_rotateAt(limits.rotateAt), m_thread([this] {
          NameThisThread("logi");
          run();
      }) {}

LogWriter::~LogWriter() {
    {
        const std::lock_guard guard(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

std::string LogWriter::stamp() {
    // Called under the queue's mutex: entries are stamped in the order they are queued.
    const DateTime now = m_clock.now();
    // The text is formatted once per second and reused for the other entries of that second.
    if (now.secondsSinceEpoch() != m_stampSecond) {
        m_stampSecond = now.secondsSinceEpoch();
        m_stampText = now.logText() + '\n';
    }
    return m_stampText;
}

void LogWriter::enqueue(Entry entry) {
    bool wasEmpty;
    {
        const std::lock_guard guard(m_mutex);
        if (!entry.file.empty()) entry.stamp = stamp();
        wasEmpty = m_queue.empty();
        m_queue.push_back(std::move(entry));
    }
    // A writer busy with a batch takes the rest when it is done; only an idle one needs waking.
    if (wasEmpty) m_wake.notify_one();
}

void LogWriter::append(std::string_view fileName, std::string_view message) {
    Entry e;
    e.file = std::string(fileName);
    e.owned = std::string(message);
    enqueue(std::move(e));
}

// The parts are views, not copies: their bytes must stay in place until the await ends. A failed
// open or write is rethrown here as LogError.
asio::awaitable<void> LogWriter::write(std::string fileName, std::vector<std::string_view> parts) {
    auto completion = std::make_shared<Completion>(co_await asio::this_coro::executor);
    Entry e;
    e.file = std::move(fileName);
    e.parts = std::move(parts);
    e.done = Completion::handler(completion);
    enqueue(std::move(e));
    // Cancelling the timer ends the wait with an error code; as_tuple returns it as a value
    // instead of throwing.
    co_await completion->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (completion->error) std::rethrow_exception(completion->error);
}

asio::awaitable<void> LogWriter::written() {
    auto completion = std::make_shared<Completion>(co_await asio::this_coro::executor);
    Entry mark;
    mark.done = Completion::handler(completion);
    enqueue(std::move(mark));
    co_await completion->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

// Blocks until the writer thread reaches the mark, so calling it on that thread would wait
// forever. The promise is shared because std::function needs a copyable handler.
void LogWriter::flush() {
    auto done = std::make_shared<std::promise<void>>();
    Entry mark;
    mark.done = [done](std::exception_ptr) { done->set_value(); };
    auto future = done->get_future();
    enqueue(std::move(mark));
    future.wait();
}

void LogWriter::lost(const std::string& file, const std::string& why) {
    const auto now = SteadyClock::now();
    // The one-minute limit is shared by all files, so a complaint about one file can silence
    // another's.
    if (now - m_lastComplaint < std::chrono::minutes(1)) return;
    m_lastComplaint = now;
    std::cerr << "Beaconhall: log " << file << ": " << why << std::endl;
}

std::size_t LogWriter::openFileLimit(std::size_t wanted) {
    if (wanted > 0) return wanted;
    rlimit lim{};
    const std::uint64_t descriptors = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 ? lim.rlim_cur : 1024;
    // A sixteenth of the soft limit, held between 16 and 1024: a limit of 1024 gives 64 files, 100
    // gives 16, and 1048576 gives 1024.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(descriptors / 16, 16, 1024));
}

void LogWriter::run() {
    Files files(openFileLimit(m_limits.openFiles), m_limits.recheck);
    std::vector<Entry> batch;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty()) return; // stopping, nothing left
            if (!m_stopping && m_limits.gather.count() > 0) {
                // The mutex is released during the pause so that callers can go on queuing; their
                // entries join this batch.
                lock.unlock();
                std::this_thread::sleep_for(m_limits.gather);
                lock.lock();
            }
            batch.swap(m_queue);
        }
        writeBatch(batch, files);
        batch.clear();
    }
}

void LogWriter::writeBatch(std::vector<Entry>& batch, Files& files) {
    // Each file's entries in their order, one gathered write per file; marks wait for all of them.
    std::vector<std::string> order;
    std::unordered_map<std::string, std::vector<Entry*>> byFile;
    for (Entry& e : batch) {
        if (e.file.empty()) continue;
        auto [it, fresh] = byFile.try_emplace(e.file);
        if (fresh) order.push_back(e.file);
        it->second.push_back(&e);
    }
    static const char lineEnd[] = "\r\n";
    std::vector<iovec> vectors;
    std::vector<std::size_t> ends; // where each entry ends in the file's bytes
    for (const std::string& name : order) {
        const std::vector<Entry*>& entries = byFile[name];
        std::exception_ptr failure;
        std::string why;
        std::size_t written = 0;
        vectors.clear();
        ends.clear();
        std::size_t total = 0;
        auto add = [&](std::string_view bytes) {
            if (bytes.empty()) return;
            vectors.push_back({const_cast<char*>(bytes.data()), bytes.size()});
            total += bytes.size();
        };
        for (const Entry* e : entries) {
            add(e->stamp);
            add(e->owned);
            for (std::string_view part : e->parts)
                add(part);
            add(std::string_view(lineEnd, 2));
            ends.push_back(total);
        }
        if (LogWriter::Files::File* f = files.get(name)) {
            written = writeVectors(f->fd, vectors);
            if (written < total) why = "Cannot write file \"" + name + "\". " + std::strerror(errno);
            f->size += written;
            // A big log (the downloads' texts) goes to the disk as it is written, not in the bursts
            // the kernel would make of it later, which the saves of Aktualne.txt would wait behind.
            if (f->size - f->writebackFrom >= WritebackStep) {
                ::sync_file_range(f->fd, static_cast<off_t>(f->writebackFrom),
                                  static_cast<off_t>(f->size - f->writebackFrom), SYNC_FILE_RANGE_WRITE);
                f->writebackFrom = f->size;
            }
            if (f->size >= m_rotateAt.load()) {
                files.close(name);
                // One older generation is kept; the next entry starts a new file.
                if (::rename(name.c_str(), (name + ".1").c_str()) == 0) ++m_rotations;
            }
        } else {
            why = "Cannot open file \"" + name + "\". " + std::strerror(errno);
        }
        if (!why.empty()) failure = std::make_exception_ptr(LogError(why));
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const bool ok = ends[k] <= written;
            if (entries[k]->done)
                entries[k]->done(ok ? nullptr : failure);
            else if (!ok)
                lost(name, why);
        }
    }
    for (Entry& e : batch)
        if (e.file.empty() && e.done) e.done(nullptr);
}
