#include "HistoryWriter.h"

#include "Threads.h"

#include <algorithm>
#include <optional>
#include <random>

HistoryWriter::HistoryWriter(OpenStore open, Options options, Listeners listeners, Now now)
    : m_open(std::move(open)), m_options(options), m_listeners(std::move(listeners)), m_now(std::move(now)),
      m_nextOpen(Steady::now()), m_retryPause(options.firstRetry), m_nextPrune(Steady::now()) {
    std::random_device random;
    m_token.run = (std::uint64_t(random()) << 32) ^ random() ^
                  std::uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
    m_thread = std::thread([this] {
        NameThisThread("historia");
        run();
    });
}

HistoryWriter::~HistoryWriter() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

std::uint64_t HistoryWriter::add(HistoryRecord record) {
    std::unique_lock lock(m_mutex);
    const std::size_t bytes = record.footprint();
    if (m_queuedBytes + bytes > m_options.memoryBound) {
        ++m_dropped;
        ++m_droppedInEpisode;
        if (!m_dropNoticeGiven) {
            m_dropNoticeGiven = true;
            m_dropNoticeDue = true;
            lock.unlock();
            m_wake.notify_one();
        }
        return 0;
    }
    m_queuedBytes += bytes;
    m_queue.push_back(std::move(record));
    const std::uint64_t ticket = ++m_accepted;
    lock.unlock();
    m_wake.notify_one();
    return ticket;
}

void HistoryWriter::signOfLife(std::function<void()> answer) {
    {
        std::lock_guard lock(m_mutex);
        m_lifeAsked.push_back(std::move(answer));
    }
    m_wake.notify_one();
}

bool HistoryWriter::waitHeld(std::uint64_t ticket, std::chrono::milliseconds limit) {
    if (ticket == 0) return false;
    std::unique_lock lock(m_mutex);
    m_heldChanged.wait_for(lock, limit, [&] { return m_held.load() >= ticket || !m_working.load(); });
    return m_held.load() >= ticket;
}

HistoryWriter::Stats HistoryWriter::stats() const {
    std::lock_guard lock(m_mutex);
    Stats s = m_counts;
    s.accepted = m_accepted;
    s.held = m_held.load();
    s.dropped = m_dropped;
    s.queuedBytes = m_queuedBytes;
    s.working = m_working.load();
    s.lastError = m_lastError;
    return s;
}

void HistoryWriter::notify(HistoryNotice::Kind kind, std::string text) {
    if (m_listeners.notice) m_listeners.notice(HistoryNotice{kind, std::move(text)});
}

void HistoryWriter::progress() {
    {
        // Taken so that a waiter between its check and its wait does not miss the change.
        std::lock_guard lock(m_mutex);
    }
    m_heldChanged.notify_all();
    if (m_listeners.progress) m_listeners.progress();
}

void HistoryWriter::run() {
    std::optional<Steady::time_point> drainUntil;
    for (;;) {
        bool stopping = false;
        bool dropNotice = false;
        std::vector<std::function<void()>> answers;
        {
            std::lock_guard lock(m_mutex);
            stopping = m_stop;
            dropNotice = std::exchange(m_dropNoticeDue, false);
            answers.swap(m_lifeAsked);
        }
        for (const auto& answer : answers)
            answer();
        if (stopping && !drainUntil) drainUntil = Steady::now() + m_options.drainLimit;
        if (drainUntil && Steady::now() >= *drainUntil) break;
        if (dropNotice) {
            m_episode = true;
            notify(HistoryNotice::Kind::Dropping, "historia pozycji: kolejka w pamięci pełna (" +
                                                      std::to_string(m_options.memoryBound >> 20) +
                                                      " MB), kolejne pozycje nie trafią do historii");
        }
        if (!m_store) {
            // A store that is away at the end is not waited for: what is queued was never waited for.
            if (stopping && Steady::now() < m_nextOpen) break;
            if (Steady::now() >= m_nextOpen) tryOpen();
            if (!m_store) {
                std::unique_lock lock(m_mutex);
                m_wake.wait_until(lock, m_nextOpen,
                                  [&] { return m_stop || m_dropNoticeDue || !m_lifeAsked.empty(); });
                continue;
            }
        }
        if (m_batch.empty()) takeBatch();
        if (!m_batch.empty()) {
            writeBatch();
            continue;
        }
        endEpisodeIfCaughtUp();
        if (stopping) break;
        if (m_options.retentionDays > 0 && Steady::now() >= m_nextPrune) {
            pruneOnce();
            continue;
        }
        std::unique_lock lock(m_mutex);
        const auto until = m_options.retentionDays > 0 ? m_nextPrune : Steady::time_point::max();
        m_wake.wait_until(lock, until, [&] {
            return m_stop || m_dropNoticeDue || !m_queue.empty() || !m_lifeAsked.empty();
        });
    }
}

void HistoryWriter::tryOpen() {
    try {
        m_store = m_open();
        if (!m_store) throw HistoryError("baza historii niedostępna");
        // A batch whose commit was not answered may be in: never written twice.
        if (m_inDoubt && !m_batch.empty() && m_store->holdsBatch(m_token)) batchHeld();
        m_inDoubt = false;
    } catch (const std::exception& e) {
        failed(e.what());
        return;
    }
    m_opened = true;
    m_retryPause = m_options.firstRetry;
    bool queued = false;
    {
        std::lock_guard lock(m_mutex);
        queued = !m_batch.empty() || !m_queue.empty();
    }
    if (!queued && !m_working.exchange(true)) progress();
}

void HistoryWriter::takeBatch() {
    std::lock_guard lock(m_mutex);
    const std::size_t n = std::min(m_queue.size(), m_options.batchLimit);
    m_batch.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        m_batchBytes += m_queue.front().footprint();
        m_batch.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
    }
    if (n) ++m_token.seq;
}

void HistoryWriter::writeBatch() {
    if (reopenIfDisplaced(false)) return;
    try {
        m_store->append(m_batch, m_token);
    } catch (const std::exception& e) {
        m_inDoubt = true;
        failed(e.what());
        return;
    }
    // Replaced while the commit was under way, the batch went into the file that left.
    if (reopenIfDisplaced(true)) return;
    batchHeld();
}

bool HistoryWriter::reopenIfDisplaced(bool afterCommit) {
    std::string why;
    try {
        why = m_store->displaced();
    } catch (const std::exception&) {
    }
    if (why.empty()) return false;
    notify(HistoryNotice::Kind::Displaced, "historia pozycji: " + why);
    // The old one closed first: its files must not be open beside the new one's.
    m_store.reset();
    // A copy of the file put in its place may hold the batch already.
    m_inDoubt = afterCommit;
    tryOpen();
    return true;
}

void HistoryWriter::batchHeld() {
    {
        std::lock_guard lock(m_mutex);
        m_queuedBytes -= m_batchBytes;
        m_held += m_batch.size();
        ++m_counts.batches;
    }
    m_batch.clear();
    m_batchBytes = 0;
    m_working = true;
    progress();
}

void HistoryWriter::failed(const std::string& error) {
    const std::string where = m_store ? m_store->describe() : std::string();
    m_store.reset();
    {
        std::lock_guard lock(m_mutex);
        m_lastError = error;
    }
    m_nextOpen = Steady::now() + m_retryPause;
    m_retryPause = std::min(m_retryPause * 2, m_options.lastRetry);
    const bool wasWorking = m_working.exchange(false);
    if (!m_failNoticeGiven) {
        m_failNoticeGiven = true;
        m_episode = true;
        notify(HistoryNotice::Kind::Failed, "historia pozycji nie zapisuje" +
                                                (where.empty() ? std::string() : " (" + where + ")") + ": " +
                                                error + "; pozycje czekają w pamięci, serwer pracuje dalej");
    }
    if (wasWorking) progress();
}

void HistoryWriter::endEpisodeIfCaughtUp() {
    if (!m_episode) return;
    std::uint64_t dropped = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_queue.empty()) return;
        dropped = std::exchange(m_droppedInEpisode, 0);
        m_dropNoticeGiven = false;
    }
    m_episode = false;
    m_failNoticeGiven = false;
    notify(HistoryNotice::Kind::CaughtUp,
           "historia pozycji zapisuje; zaległe pozycje zapisane, pominięto " + std::to_string(dropped));
}

void HistoryWriter::pruneOnce() {
    const Instant before = m_now() - std::chrono::hours(24) * m_options.retentionDays;
    try {
        const PruneStep step = m_store->pruneStep(before, m_options.pruneStep);
        std::lock_guard lock(m_mutex);
        m_counts.pruned += step.deleted;
        ++m_counts.pruneSteps;
        if (step.finished) {
            ++m_counts.prunePasses;
            m_nextPrune = Steady::now() + m_options.pruneEvery;
        }
    } catch (const std::exception& e) {
        // Tried again at the next day's pass; the writes go on with a store opened afresh.
        m_store.reset();
        m_nextPrune = Steady::now() + m_options.pruneEvery;
        std::lock_guard lock(m_mutex);
        m_lastError = e.what();
    }
}
