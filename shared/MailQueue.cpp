/*
 * Turns events into mail messages and sends them in order from one worker thread. add() puts an
 * event either in the queue as a finished message or in the running digest; atTime() moves a due
 * digest into the queue, and both add() and the worker call it before they look at the queue. The
 * worker sends the front message with the lock released and removes it only when the sender
 * reports no failure. m_mutex guards the queue, the digest, the counters and the retry state.
 */
#include "MailQueue.h"

#include "MailText.h"
#include "SmtpSender.h"

#include <pthread.h>
#include <unistd.h>

#include <utility>

namespace {
namespace mail_queue {

using namespace std::chrono_literals;

// Hours are cut on the UTC clock, not counted from the first message: started at 10:59, the count
// begins anew at 11:00.
Instant hourOf(Instant t) {
    return std::chrono::floor<std::chrono::hours>(t);
}

std::string localMinutes(Instant t) {
    const DateTime local = LocalFromInstant(t);
    return local.isoDate() + " " + local.isoTime().substr(0, 5);
}

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
    return name;
}

} // namespace mail_queue
} // namespace

using namespace mail_queue;

std::string EventCountText(std::size_t n) {
    // tens holds the last two digits: 22 ends in 2 and takes zdarzenia, while 12 falls under the
    // 12 to 14 exception and takes zdarzeń. So does 21, since zdarzenie is for exactly 1.
    const std::size_t tens = n % 100, ones = n % 10;
    const char* word = n == 1                                                    ? "zdarzenie"
                       : (ones >= 2 && ones <= 4 && !(tens >= 12 && tens <= 14)) ? "zdarzenia"
                                                                                 : "zdarzeń";
    return std::to_string(n) + " " + word;
}

MailQueue::MailQueue(MailSettings settings, const Clock& clock, Options options, Notice notice)
    : m_settings(std::move(settings)), m_clock(clock), m_options(std::move(options)),
      m_notice(std::move(notice)), m_host(hostName()) {
    for (const std::string& problem : m_settings.problems)
        if (m_notice) m_notice("poczta: " + problem);
    // Each early return from here leaves m_usable false and no thread started, so add() drops
    // events and the destructor has nothing to join.
    if (!m_settings.wanted()) return;
    if (!m_settings.refused.empty()) {
        if (m_notice) m_notice("poczta wyłączona: " + m_settings.refused);
        return;
    }
    std::string password;
    if (!m_settings.passwordFile.empty()) {
        PasswordFile file = ReadPasswordFile(m_settings.passwordFile);
        if (!file.password) {
            if (m_notice) m_notice("poczta wyłączona: " + file.refused);
            return;
        }
        password = std::move(*file.password);
    }
    m_sender = std::make_unique<SmtpSender>(m_settings, std::move(password));
    m_usable = true;
    const Instant now = m_clock.instant();
    m_hourStart = hourOf(now);
    m_nextDigest = now + std::chrono::minutes(m_settings.digestMinutes);
    m_pause = m_options.firstRetry;
    m_thread = std::thread([this] { run(); });
}

MailQueue::~MailQueue() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, so the worker cannot test m_stop, miss the notify and then sleep
        // through a whole poll.
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

MailQueue::Stats MailQueue::stats() const {
    std::lock_guard lock(m_mutex);
    Stats s = m_stats;
    s.queued = m_ready.size();
    s.inDigest = m_digest.total;
    return s;
}

void MailQueue::add(MailItem item) {
    if (!m_usable || !m_settings.sends(item.kind)) return;
    {
        std::lock_guard lock(m_mutex);
        const Instant now = m_clock.instant();
        // Runs first, so an event in a new hour counts against that hour and follows the digest
        // left from the last one.
        atTime(now);
        if (m_settings.digestMinutes == 0 && m_thisHour < std::size_t(m_settings.maxPerHour) &&
            m_ready.size() < m_options.maxQueued) {
            queueMessage(item.subject, item.body, now);
        } else {
            // Lines past digestLines are dropped, but total and kinds still count them;
            // queueDigest takes the difference as the number left out.
            Digest& d = m_digest;
            if (d.total == 0) d.first = now;
            d.last = now;
            ++d.total;
            ++d.kinds[item.kind];
            if (d.lines.size() < m_options.digestLines) d.lines.push_back(std::move(item.line));
        }
    }
    m_wake.notify_one();
}

void MailQueue::queueMessage(const std::string& subject, const std::string& body, Instant now) {
    const MailMessage message{m_settings.from, m_settings.to, subject, body};
    // Date and Message-ID are fixed here, so a retry sends the very same text.
    m_ready.push_back(MailText(message, now, NewMessageId(m_host)));
    ++m_thisHour;
}

void MailQueue::queueDigest(Instant now) {
    Digest d = std::exchange(m_digest, Digest{});
    std::string kinds;
    for (const auto& [kind, n] : d.kinds)
        kinds += (kinds.empty() ? "" : ", ") + kind + ": " + std::to_string(n);
    const std::string subject = m_options.program + ": " + EventCountText(d.total) + " (" + kinds + ")";
    std::string body = "Zestawienie: " + EventCountText(d.total) + " od " + localMinutes(d.first) + " do " +
                       localMinutes(d.last) + " (" + kinds + ").\n\n";
    for (const std::string& line : d.lines)
        body += line + "\n";
    if (d.total > d.lines.size())
        body += "\n… i jeszcze " + EventCountText(d.total - d.lines.size()) + ": pełna lista w programie.\n";
    queueMessage(subject, body, now);
    ++m_stats.digests;
}

void MailQueue::atTime(Instant now) {
    if (now >= m_hourStart + 1h) {
        m_hourStart = hourOf(now);
        m_thisHour = 0;
        // What waited for the hour's end goes first in the new one.
        if (m_digest.total > 0 && m_ready.size() < m_options.maxQueued) queueDigest(now);
    }
    if (m_settings.digestMinutes > 0 && now >= m_nextDigest) {
        // Counted from now rather than from the time that was due, so a long sleep brings one
        // digest, not several.
        m_nextDigest = now + std::chrono::minutes(m_settings.digestMinutes);
        if (m_digest.total > 0 && m_thisHour < std::size_t(m_settings.maxPerHour) &&
            m_ready.size() < m_options.maxQueued)
            queueDigest(now);
    }
}

bool MailQueue::sendFront() {
    std::string text;
    {
        std::lock_guard lock(m_mutex);
        if (m_ready.empty()) return false;
        // A copy, because add() may push behind it while the lock is released for the send. Only
        // this function pops, so the front is still this message afterwards.
        text = m_ready.front();
    }
    const std::string failure = m_sender->send(text);
    std::string notice;
    {
        std::lock_guard lock(m_mutex);
        if (failure.empty()) {
            m_ready.pop_front();
            ++m_stats.sent;
            m_pause = m_options.firstRetry;
            if (std::exchange(m_failing, false))
                notice = "poczta: serwer " + m_settings.serverText() +
                         " znów przyjmuje wiadomości; zaległe są wysyłane";
        } else {
            ++m_stats.failures;
            // The current pause is used before it doubles: by default 30 s, 60 s, 120 s and so on
            // to 960 s, then 1800 s.
            m_retryAt = m_clock.instant() + std::chrono::duration_cast<Instant::duration>(m_pause);
            m_pause = std::min(m_pause * 2, m_options.lastRetry);
            if (!std::exchange(m_failing, true))
                notice = "poczta: wiadomość nie została wysłana (" + failure + "); czeka w kolejce (" +
                         std::to_string(m_ready.size()) + ") i będzie ponawiana";
        }
    }
    // Called outside the lock, so the handler may itself call add() or stats() without a deadlock.
    if (!notice.empty() && m_notice) m_notice(notice);
    return failure.empty();
}

void MailQueue::run() {
    ::pthread_setname_np(::pthread_self(), "poczta");
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        const Instant now = m_clock.instant();
        atTime(now);
        if (!m_ready.empty() && now >= m_retryAt) {
            lock.unlock();
            sendFront();
            lock.lock();
            continue;
        }
        // How the wait ended does not matter: the loop looks again at the stop flag, the digest
        // and the retry time.
        m_wake.wait_for(lock, m_options.poll);
    }
    // The end: what is queued, and what waits for a digest, for a bounded while.
    const auto until = std::chrono::steady_clock::now() + m_options.drainLimit;
    if (m_digest.total > 0) queueDigest(m_clock.instant());
    // A server already failing is not tried again, and the first failure ends the loop. The time
    // limit is checked before each message, not during one.
    while (!m_ready.empty() && !m_failing && std::chrono::steady_clock::now() < until) {
        lock.unlock();
        const bool sent = sendFront();
        lock.lock();
        if (!sent) break;
    }
    const std::size_t left = m_ready.size();
    lock.unlock();
    if (left > 0 && m_notice)
        m_notice("poczta: przy zamknięciu programu nie wysłano wiadomości: " + std::to_string(left));
}
