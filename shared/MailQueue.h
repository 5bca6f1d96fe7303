#pragma once

#include "Clock.h"
#include "MailSettings.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SmtpSender;

// One event as mail carries it: a message of its own, or a line of a digest.
struct MailItem {
    std::string kind; // as [Poczta] Rodzaje names kinds
    std::string subject;
    std::string body;
    std::string line;
};

// The events that go out by mail, sent by a thread of its own: adding never waits, whatever the mail
// server does. One message per event, or a digest every ZbiorczoMinut minutes; past MaksNaGodzine
// messages in a clock hour, the rest wait for one digest at the hour's end, as do events that find
// the queue full. A message the server does not take is tried again after a pause that doubles up to
// a bound, before any later one, so messages go in order, each once. A server that stops taking
// messages is said once, and again once it takes them; so is what is left unsent at the end.
class MailQueue {
  public:
    struct Options {
        std::string program = "Beaconhall"; // names the sender in a digest's subject
        std::size_t maxQueued = 200;        // messages waiting to be sent
        std::size_t digestLines = 300;      // lines of one digest; the rest only counted
        std::chrono::milliseconds firstRetry{30000};
        std::chrono::milliseconds lastRetry{30 * 60000};
        // How often the thread looks at the clock for digests and retries.
        std::chrono::milliseconds poll{1000};
        // At the end, how long what is queued may still take.
        std::chrono::milliseconds drainLimit{5000};
    };
    struct Stats {
        std::uint64_t sent = 0;
        std::uint64_t digests = 0;
        std::uint64_t failures = 0;
        std::size_t queued = 0;
        std::size_t inDigest = 0;
    };
    // Polish, UTF-8, on the queue's thread (or the caller's, for settings refused at the start).
    using Notice = std::function<void(const std::string&)>;

    MailQueue(MailSettings settings, const Clock& clock, Options options, Notice notice);
    ~MailQueue();
    MailQueue(const MailQueue&) = delete;
    MailQueue& operator=(const MailQueue&) = delete;

    // Whether mail goes out at all: a server set, the settings and the password file taken.
    bool usable() const { return m_usable; }
    void add(MailItem item);
    Stats stats() const;

  private:
    struct Digest {
        std::vector<std::string> lines;
        std::map<std::string, std::size_t> kinds;
        std::size_t total = 0;
        Instant first{};
        Instant last{};
    };
    void run();
    // Under the lock.
    void atTime(Instant now);
    void queueDigest(Instant now);
    void queueMessage(const std::string& subject, const std::string& body, Instant now);
    bool sendFront();

    MailSettings m_settings;
    const Clock& m_clock;
    Options m_options;
    Notice m_notice;
    bool m_usable = false;
    std::string m_host;
    std::unique_ptr<SmtpSender> m_sender;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::deque<std::string> m_ready; // whole messages, in order
    Digest m_digest;
    Instant m_hourStart{};
    std::size_t m_thisHour = 0;
    Instant m_nextDigest{};
    Instant m_retryAt{};
    std::chrono::milliseconds m_pause{0};
    bool m_failing = false;
    Stats m_stats;
    std::thread m_thread;
};

// "1 zdarzenie", "3 zdarzenia", "5 zdarzeń".
std::string EventCountText(std::size_t n);
