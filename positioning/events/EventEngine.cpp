/*
 * Finds fleet events in position reports and stores them, all on one engine thread. Callers put
 * reports and jobs into two vectors under m_mutex; run() takes them out, lets go of the lock and
 * feeds the detector, whose changes pass through keep() into m_pending and through save() to the
 * store. The detector, the store and the pending changes belong to that thread and have no lock,
 * so the public calls that need them post a job instead. When a write fails, the store is dropped
 * and the changes stay in m_pending until tryOpen() succeeds again.
 */
#include "EventEngine.h"

#include "FleetRules.h"
#include "ReportFiles.h"

#include <algorithm>
#include <pthread.h>

namespace {
namespace event_engine {

using Steady = std::chrono::steady_clock;

// One transaction holds at most this many changes.
constexpr std::size_t batchLimit = 10000;
constexpr std::size_t pruneStep = 2000;
// position() wakes the engine when the waiting reports reach this number, and the wait in run()
// ends early at or above it.
constexpr std::size_t fullBatch = 4096;

std::string vehicleAndWhat(const FleetEvent& e) {
    const std::string kindAndWhat = std::string(EventKindTitle(e.kind)) + " – " + EventDescription(e);
    return e.vehicle.empty() ? kindAndWhat : e.vehicle + ": " + kindAndWhat;
}

} // namespace event_engine
} // namespace

using namespace event_engine;

std::string EventTimeText(Instant t) {
    return MomentText(t);
}

MailItem EventMailItem(const FleetEvent& e, EventTell tell, const std::string& program) {
    MailItem item;
    item.kind = std::string(EventKindName(e.kind));
    // A departure is dated by its end, the moment the vehicle left; without an end, or for other
    // changes, the start is used.
    const Instant when = tell == EventTell::Left && e.end ? *e.end : e.start;
    const std::string what = EventDescription(e);
    // A peer refused at accept has named no vehicle.
    item.subject = program + ": " + (e.vehicle.empty() ? what : e.vehicle + " – " + what);
    std::string body;
    if (!e.vehicle.empty()) body += "Pojazd: " + e.vehicle + "\n";
    body += "Zdarzenie: " + std::string(EventKindTitle(e.kind)) + " (" + item.kind + ")\n";
    body += "Opis: " + what + "\n";
    // A silence begins at the last report the vehicle sent.
    body +=
        std::string(e.kind == EventKind::Cisza ? "Ostatni raport: " : "Czas: ") + EventTimeText(when) + "\n";
    // Left out when the event has no length, and for a departure, whose time line above already
    // shows the end.
    if (e.end && *e.end != e.start && tell != EventTell::Left)
        body += "Koniec: " + EventTimeText(*e.end) + "\n";
    if (!e.place.empty()) body += "Miejsce: " + e.place + "\n";
    if (e.latitude && e.longitude) body += "Położenie: " + CoordinatesText(*e.latitude, *e.longitude) + "\n";
    body += "Serwer: " + e.server + "\n";
    item.body = body;
    item.line = EventTimeText(when) + "  " + vehicleAndWhat(e);
    return item;
}

// The time points start at now, so the first turn may open the store and tick without waiting. The
// thread is started last in the body, because run() uses the mail queue and the members set before
// it.
EventEngine::EventEngine(Setup setup, Listeners listeners)
    : m_setup(std::move(setup)), m_listeners(std::move(listeners)),
      m_clock(m_setup.clock ? m_setup.clock : &m_systemClock),
      m_detector(m_setup.settings.rules, m_setup.history.serverName), m_nextOpen(Steady::now()),
      m_retryPause(m_setup.firstRetry), m_nextTick(Steady::now()), m_nextPlaces(Steady::now()),
      m_nextPrune(Steady::now()) {
    MailQueue::Options mailOptions = m_setup.mailOptions;
    m_mail =
        std::make_unique<MailQueue>(m_setup.mail, *m_clock, mailOptions, [this](const std::string& text) {
            if (m_listeners.notice) m_listeners.notice(text);
        });
    // A restart is a start of listening only once Start is pressed; until then no silence.
    m_thread = std::thread([this] { run(); });
}

// m_stop is set under the lock, so run() cannot miss it between testing its condition and going to
// sleep. The join waits for the final drain, and the mail queue goes only after it, since keep()
// on the engine thread may still add mail until then.
EventEngine::~EventEngine() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    m_mail.reset();
}

std::size_t EventEngine::vehiclesWatched() const {
    return m_watched.load();
}

// Jobs run in the order posted, after the detect() of the same turn. A report handed in before a
// job has therefore been taken from m_reports when that job runs.
void EventEngine::post(Job job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void EventEngine::position(VehicleRow&& row, Instant received) {
    bool full = false;
    {
        std::lock_guard lock(m_mutex);
        // When the queue is full the new report is turned away and counted; those already waiting
        // keep their place.
        if (m_reports.size() >= m_setup.maxWaiting) {
            ++m_reportsDropped;
            return;
        }
        m_reports.push_back({std::move(row), received});
        // Equality, not "at least", so a growing queue notifies once, at report 4096, and not
        // again for 4097 and on. If the engine is busy at that moment nothing is lost, as its wait
        // tests the size itself.
        full = m_reports.size() == fullBatch;
    }
    // The engine takes what has gathered at its next turn; only a large batch wakes it sooner.
    if (full) m_wake.notify_one();
}

// The rows are reduced to names, moments and positions on the caller's thread, because the
// reference may not outlive the call; the job owns its own list.
void EventEngine::known(const std::vector<VehicleRow>& rows) {
    const Instant now = m_clock->instant();
    std::vector<std::tuple<std::string, Instant, std::optional<double>, std::optional<double>>> vehicles;
    for (const VehicleRow& row : rows) {
        const HistoryRecord r = RecordFromRow(row, now);
        const auto last = LastReport(row);
        // A vehicle with no last report is given the present moment in its place.
        vehicles.emplace_back(r.vehicle, last ? InstantFromLocal(*last) : now, r.latitude, r.longitude);
    }
    post([this, vehicles = std::move(vehicles)] {
        for (const auto& [name, last, lat, lon] : vehicles)
            m_detector.known(name, last, lat, lon);
    });
}

void EventEngine::listening(bool on) {
    // Taken at the call and not in the job, so a slow turn or the wait for the store does not
    // shift the moment.
    const Instant at = m_clock->instant();
    post([this, on, at] { m_detector.listening(on, at); });
}

void EventEngine::forget(const std::string& vehicle) {
    post([this, vehicle] { m_detector.forget(vehicle); });
}

void EventEngine::refused(const DeviceRefusal& refusal) {
    if (!refusal.logged) return;
    const Instant at = m_clock->instant();
    post([this, refusal, at] {
        std::vector<EventChange> changes;
        m_detector.refusal(refusal, at, changes);
        keep(changes);
    });
}

void EventEngine::acknowledge(std::vector<std::int64_t> ids, std::string note,
                              std::function<void(Instant, const std::string&)> done) {
    post([this, ids = std::move(ids), note = std::move(note), done = std::move(done)] {
        const Instant at = m_clock->instant();
        // During a retry pause tryOpen() returns at once, so the caller gets the failure quickly
        // instead of waiting for the store.
        if (!m_store) tryOpen();
        if (!m_store) return done(at, "baza historii niedostępna: potwierdzenie nie zostało zapisane");
        std::string error;
        // The first failure ends the loop: with ids 4, 5, 6 and a throw at 5, 6 is not tried, and
        // done gets one error for the whole call.
        try {
            for (const std::int64_t id : ids)
                m_store->events().acknowledge(id, at, note);
        } catch (const std::exception& e) {
            error = e.what();
            // Dropped without failed(), so no retry pause is set and the next use may open the
            // store at once.
            m_store.reset();
        }
        done(at, error);
    });
}

void EventEngine::recent(
    std::size_t limit, std::function<void(std::vector<FleetEvent>, std::size_t, const std::string&)> answer) {
    post([this, limit, answer = std::move(answer)] {
        if (!m_store) tryOpen();
        if (!m_store) return answer({}, 0, "baza historii niedostępna");
        try {
            EventQuery q;
            q.server = m_setup.history.serverName;
            q.limit = limit;
            auto events = m_store->events().events(q);
            const std::size_t waiting = m_store->events().unacknowledged(m_setup.history.serverName);
            answer(std::move(events), waiting, {});
        } catch (const std::exception& e) {
            m_store.reset();
            answer({}, 0, e.what());
        }
    });
}

// Looks at reports once more, as some may have come since the turn's own detect(), then saves
// without waiting for the gathering time. One save writes at most batchLimit changes.
void EventEngine::settle(std::function<void()> answer) {
    post([this, answer = std::move(answer)] {
        detect();
        if (m_store || m_resumed) save(true);
        answer();
    });
}

// Does nothing until m_nextOpen, so callers may try on each turn and must test m_store afterwards.
void EventEngine::tryOpen() {
    if (Steady::now() < m_nextOpen) return;
    try {
        m_store = OpenHistoryStore(m_setup.history, StoreUse::Write);
        // Done once in the engine's life. After a later reopening the detector still holds its
        // open events in memory, and resuming them again would take them up twice.
        if (!m_resumed) {
            // The places first: a visit left open is taken up by its place.
            m_detector.setPlaces(m_store->catalog().places());
            m_nextPlaces = Steady::now() + m_setup.placesEvery;
            // The key the detector gives a resumed event is tied to its stored id, so its next
            // change is saved under that id and not as a new event.
            for (const FleetEvent& e : m_store->events().openEvents(m_setup.history.serverName))
                m_ids[m_detector.resume(e)] = e.id;
            m_resumed = true;
        }
    } catch (const std::exception& e) {
        failed(e.what());
        return;
    }
    m_retryPause = m_setup.firstRetry;
    if (std::exchange(m_failNoticeGiven, false) && m_listeners.notice)
        m_listeners.notice("zdarzenia: baza historii znów przyjmuje zdarzenia");
}

// The pause is used first and doubled after. With the defaults, openings that fail in a row are 1,
// 2, 4, 8, 16 and then 30 seconds apart. The notice is given once per outage, until tryOpen()
// succeeds and clears the flag.
void EventEngine::failed(const std::string& error) {
    m_store.reset();
    m_nextOpen = Steady::now() + m_retryPause;
    m_retryPause = std::min(m_retryPause * 2, m_setup.lastRetry);
    if (!std::exchange(m_failNoticeGiven, true) && m_listeners.notice)
        m_listeners.notice("zdarzenia nie są zapisywane: " + error +
                           "; czekają w pamięci, serwer pracuje dalej");
}

void EventEngine::mailOut(const EventChange& c) {
    if (c.tell == EventTell::Nothing) return;
    m_mail->add(EventMailItem(c.event, c.tell, "Beaconhall"));
}

// Merges changes by key, so m_pending holds one entry per event and m_pendingAt gives its index;
// the two must always be altered together. The caller's list is emptied at the end.
void EventEngine::keep(std::vector<EventChange>& changes) {
    for (EventChange& c : changes) {
        // Mailed before the merge and the room check, so mail does not depend on the store or on
        // space in m_pending.
        mailOut(c);
        const auto at = m_pendingAt.find(c.key);
        if (at != m_pendingAt.end()) {
            // The same event changed again before it was stored: one change, told as the first was.
            EventChange& earlier = m_pending[at->second];
            // A later change with nothing to tell keeps the earlier meaning: Raised then Nothing
            // stays Raised. Raised then Left also stays Raised, because the listeners have not yet
            // heard of the event at all.
            const EventTell tell = c.tell != EventTell::Nothing ? c.tell : earlier.tell;
            earlier.event = std::move(c.event);
            earlier.tell =
                tell == EventTell::Left && earlier.tell == EventTell::Raised ? EventTell::Raised : tell;
            continue;
        }
        // Only a new key needs room; a change to an event already waiting was merged above even
        // when the list is full.
        if (m_pending.size() >= m_setup.maxWaiting) {
            ++m_changesDropped;
            continue;
        }
        if (m_pending.empty()) m_firstPending = Steady::now();
        // The size before the push is the index the change is about to get, so this line must come
        // first.
        m_pendingAt[c.key] = m_pending.size();
        m_pending.push_back(std::move(c));
    }
    changes.clear();
}

void EventEngine::detect() {
    std::vector<Report> reports;
    {
        // Only the swap is done under the lock, so sessions never wait for the detector.
        std::lock_guard lock(m_mutex);
        reports.swap(m_reports);
    }
    if (!m_resumed) {
        // Until the store has told which events were left open, positions wait.
        for (Report& r : reports)
            if (m_early.size() < m_setup.maxWaiting) m_early.push_back(std::move(r));
        return;
    }
    if (!m_early.empty()) {
        // The early positions go in front, which keeps the order of arrival. m_resumed never turns
        // false again, so this happens once at most.
        m_early.insert(m_early.end(), std::make_move_iterator(reports.begin()),
                       std::make_move_iterator(reports.end()));
        reports = std::exchange(m_early, {});
    }
    std::vector<EventChange> changes;
    for (Report& r : reports) {
        // What no event looks at is not read: the device's clock, the driver, the device number.
        r.row.OPIS.clear();
        r.row.KIEROWCA.clear();
        r.row.LICENCJA.clear();
        m_detector.position(RecordFromRow(r.row, r.received), changes);
    }
    keep(changes);
    m_watched = m_detector.vehicles();
}

void EventEngine::save(bool now) {
    if (m_pending.empty()) return;
    // With the default 100 ms, three changes first seen 40 ms ago wait on, while a full batch or a
    // call with now set is written straight away.
    if (!now && m_pending.size() < batchLimit && Steady::now() - m_firstPending < m_setup.gather) return;
    if (!m_store) tryOpen();
    if (!m_store) return;
    const std::size_t n = std::min(m_pending.size(), batchLimit);
    std::vector<FleetEvent> batch;
    batch.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Copied, not moved: if saveEvents() throws, m_pending must still hold the whole change
        // for the next try.
        FleetEvent e = m_pending[i].event;
        const auto id = m_ids.find(m_pending[i].key);
        e.id = id == m_ids.end() ? 0 : id->second;
        batch.push_back(std::move(e));
    }
    try {
        m_store->events().saveEvents(batch);
    } catch (const std::exception& e) {
        failed(e.what());
        return;
    }
    std::vector<StoredEvent> told;
    told.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const EventChange& c = m_pending[i];
        // An ended event gives up its key, so m_ids keeps only open ones; for the others the id
        // now in the batch is remembered for the next change.
        if (batch[i].end)
            m_ids.erase(c.key);
        else
            m_ids[c.key] = batch[i].id;
        told.push_back({std::move(batch[i]), c.tell});
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(n));
    m_firstPending = Steady::now();
    // Removing the front shifts the rest, so the indexes are built anew: of 10003 changes, the one
    // at 10000 is now at 0.
    m_pendingAt.clear();
    for (std::size_t i = 0; i < m_pending.size(); ++i)
        m_pendingAt[m_pending[i].key] = i;
    if (m_listeners.changed) m_listeners.changed(std::move(told));
}

// Deletes in steps of pruneStep. An unfinished step leaves m_nextPrune in the past, so a later
// turn goes on with the next one and new changes are saved in between.
void EventEngine::pruneOnce() {
    const Instant before = m_clock->instant() - std::chrono::hours(24) * m_setup.history.retentionDays;
    try {
        const PruneStep step = m_store->events().pruneEvents(before, pruneStep);
        if (step.finished) m_nextPrune = Steady::now() + std::chrono::hours(24);
    } catch (const std::exception& e) {
        // Tried again the next day; the writes go on with a store opened afresh.
        m_nextPrune = Steady::now() + std::chrono::hours(24);
        m_store.reset();
    }
}

void EventEngine::run() {
    // Named, so a look at the process's threads tells what the events cost.
    ::pthread_setname_np(::pthread_self(), "zdarzenia");
    std::unique_lock lock(m_mutex);
    // The history's writer opens the store first, and makes it when it is new: two connections
    // making one file would hold each other up, and a writer held up gives no sign of life to the
    // service's watchdog. Positions and calls wait meanwhile.
    const auto openBy = Steady::now() + m_setup.firstOpenWait;
    // storeOpened is called with m_mutex held, so it must not call back into methods that lock it.
    // The wait releases the lock between tries, and a stop ends it early.
    while (m_setup.storeOpened && !m_stop && Steady::now() < openBy && !m_setup.storeOpened())
        m_wake.wait_for(lock, std::chrono::milliseconds(20), [&] { return m_stop; });
    for (;;) {
        // Read before the work, so a stop that arrives during a turn still gets one full turn,
        // with the jobs posted before it.
        const bool stopping = m_stop;
        std::vector<Job> jobs;
        jobs.swap(m_jobs);
        lock.unlock();

        if (!m_store && !m_resumed) tryOpen();
        detect();
        for (Job& job : jobs)
            job();
        if (Steady::now() >= m_nextTick) {
            // Counted from now and not from the missed time, so a long turn is followed by one
            // tick and not by a burst.
            m_nextTick = Steady::now() + m_setup.tick;
            std::vector<EventChange> changes;
            m_detector.tick(m_clock->instant(), changes);
            keep(changes);
        }
        save();
        if (m_store && Steady::now() >= m_nextPlaces) {
            m_nextPlaces = Steady::now() + m_setup.placesEvery;
            try {
                m_detector.setPlaces(m_store->catalog().places());
            } catch (const std::exception&) {
                m_store.reset();
            }
        }
        if (m_store && m_pending.empty() && Steady::now() >= m_nextPrune) pruneOnce();

        lock.lock();
        if (stopping) break;
        if (!m_jobs.empty() || m_stop) continue;
        // Positions and changes gather for a while; a silence is looked for at its tick.
        auto until = std::min(m_nextTick, Steady::now() + m_setup.gather);
        // Until the open events are read, the engine wakes for the next allowed opening, but not
        // sooner than 20 ms, so it does not spin when that moment has passed.
        if (!m_resumed)
            until = std::min(until, std::max(m_nextOpen, Steady::now() + std::chrono::milliseconds(20)));
        m_wake.wait_until(lock, until,
                          [&] { return m_stop || !m_jobs.empty() || m_reports.size() >= fullBatch; });
    }
    lock.unlock();
    // What waits goes to a store that works, for a bounded while.
    const auto until = Steady::now() + m_setup.drainLimit;
    detect();
    // The limit is tested between saves; a save already running is not cut short.
    while (!m_pending.empty() && Steady::now() < until) {
        const std::size_t before = m_pending.size();
        save(true);
        if (m_pending.size() == before) {
            // Gives up when the next opening is allowed only after the deadline: with 5 seconds to
            // drain and a retry due in 8, waiting could store nothing.
            if (!m_store && Steady::now() + (m_nextOpen - Steady::now()) > until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if ((!m_pending.empty() || m_reportsDropped || m_changesDropped) && m_listeners.notice)
        m_listeners.notice("zdarzenia: przy zamknięciu nie zapisano " + std::to_string(m_pending.size()) +
                           " zmian; pominięto z braku miejsca pozycji: " + std::to_string(m_reportsDropped) +
                           ", zmian: " + std::to_string(m_changesDropped));
}
