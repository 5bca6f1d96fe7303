/*
 * Builds the positioning server from its parts and takes it through its life. The constructor
 * wires the I/O thread, the table lock, the context and the listener; open() reads serwer.ini,
 * claims the data folder and loads the table; start() and stop() switch listening; close() ends
 * the sessions and writes what is unsaved. Commands that change the table run as coroutines on the
 * I/O thread, beside the sessions, and answer through a callback. Order matters at both ends: the
 * folder is claimed before its files are touched, and the events and the history go only after the
 * threads that may use them.
 */
#include "BeaconhallServer.h"

#include "Aktualne.h"
#include "Cp1250.h"
#include "CutValue.h"
#include "Logs.h"
#include "MailSettings.h"
#include "OneInstance.h"
#include "PositionHistory.h"
#include "ServerLeftovers.h"
#include "SessionPauses.h"
#include "SetAside.h"
#include "TableAtStartUp.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;

std::string FailureText(const std::exception_ptr& failure) {
    try {
        // Rethrowing gives access to the exception behind the pointer, which must not be null
        // here; a type not derived from std::exception gets the fixed text below.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "nieznany blad";
    }
}

// The parts are made in the order in which they borrow from each other: the lock needs the I/O
// thread's executor, the context the lock, and the listener's handler the context.
BeaconhallServer::BeaconhallServer(BeaconhallSetup setup, ServerObserver& observer)
    : m_setup(std::move(setup)), m_observer(observer) {
    // A clock from the setup is borrowed and must outlive the server; without one the server's own
    // serves.
    m_clock = m_setup.clock ? m_setup.clock : &m_systemClock;
    m_io = std::make_unique<IoThread>();
    m_lock = std::make_unique<TableLock>(m_io->context().get_executor());
    m_context = std::make_unique<ServerContext>(*m_clock, *m_lock, m_table);
    m_context->timing = m_setup.timing;
    m_context->serviceMode = m_setup.serviceMode;
    m_context->observer = &m_observer;
    m_context->grid.setEnabled(m_setup.snapshots);
    m_context->grid.setFailureSink(
        [this](const std::exception_ptr& e) { reportFailure("kopia tabeli dla podgladu", e); });
    m_listener = std::make_unique<Listener>(
        *m_io,
        [ctx = m_context.get()](std::shared_ptr<SocketConnection> c) { return ServeConnection(std::move(c), *ctx); },
        // The session's failure ends its connection only.
        [this](const std::exception_ptr& e) { m_observer.sessionFailed(FailureText(e)); });
    // The context exists before the listener, so it gets its way to the connection count only now.
    m_context->openConnections = [listener = m_listener.get()] { return listener->openConnections(); };
    // The count drops as connections end, not only at the next position.
    m_listener->setClosedSink([this](int open) { m_observer.connectionCountChanged(open); });
    m_listener->setNotice([this](const std::string& text) { m_observer.note(text); });
    // Without a list every peer passes and nothing is asked.
    m_listener->setAdmission([this](const asio::ip::address& peer) { return admits(peer); });
}

bool BeaconhallServer::admits(const asio::ip::address& peer) {
    const AllowedNetworks& networks = m_context->networks;
    if (networks.admits(peer)) return true;
    asio::ip::address plain = peer;
    if (plain.is_v6() && plain.to_v6().is_v4_mapped())
        plain = asio::ip::make_address_v4(asio::ip::v4_mapped, plain.to_v6());
    DeviceRefusal r{DeviceRefusal::Kind::OutsideNetworks, {}, plain.to_string(), {}, false};
    OncePerMinute& line = m_outsideLines[r.address];
    r.logged = line.event();
    // A refusal that is not logged still reaches the context below, but without a detail text.
    if (r.logged)
        r.detail = "polaczenie spoza dozwolonych sieci odrzucone: adres " + r.address +
                   " (zdarzen od ostatniego wpisu: " + std::to_string(line.take()) + ")";
    m_context->refused(r);
    return false;
}

BeaconhallServer::~BeaconhallServer() {
    close();
}

// Keeps the text for the caller of open() and tells the observer at once; news meant for the
// observer alone goes to it directly.
void BeaconhallServer::note(const std::string& text) {
    m_startUp.notes.push_back(text);
    m_observer.note(text);
}

void BeaconhallServer::reportFailure(const std::string& where, const std::exception_ptr& failure) {
    m_observer.failed(where + ": " + FailureText(failure));
}

// Runs the start-up once; a later call returns the stored result, be it success or failure. A bad
// port is only recorded and the rest goes on, while an unreadable file, a folder that cannot be
// made or one held by another server fills failure and returns with m_opened unset, which keeps
// close() from writing the table.
const ServerStartUp& BeaconhallServer::open() {
    if (m_opened || !m_startUp.failure.empty()) return m_startUp;
    const fs::path ini = m_setup.programFolder / "serwer.ini";
    try {
        m_settings = ReadServerSettings(ini, m_setup.serviceMode);
    } catch (const std::exception& e) {
        // A file that exists but cannot be read is never replaced by the defaults at close.
        m_startUp.failure = "Nie można odczytać pliku serwer.ini: " + std::string(e.what());
        return m_startUp;
    }
    const ServerSettings& s = m_settings;
    m_startUp.settings = s;
    if (!PortNumber(s.Port))
        m_startUp.portProblem = "W pliku " + (m_setup.programFolder / "serwer.ini").string() + " Port=" +
                                Utf8FromCp1250(CutValue(s.Port, Cp1250Ellipsis)) +
                                " nie jest numerem portu (potrzebna liczba całkowita od 1 do 65535).";
    // The settings go into the context before start() lets the first session in, so the plain
    // fields need no lock.
    m_context->kasuj = s.Kasowac;
    m_context->odbieraj = s.Odpytywac;
    setHourItem(s.Godzina);
    m_dataFolder = s.Katalog;
    m_context->dataFolder = m_dataFolder;
    m_context->timing.firstFrameLimit = std::chrono::seconds(s.CzasNaPozycje);
    const SessionPauses pauses = ReadSessionPauses(ini, m_context->timing);
    // This replaces the whole timing: firstFrameLimit went in through the argument, and
    // minDownloadRate is set further down so that it stands whatever comes back here.
    m_context->timing = pauses.timing;
    for (const std::string& p : pauses.problems)
        note("Pauzy sesji: " + p);
    // The shift turns megabytes into bytes: 64 becomes 67108864. settings() shifts back by the
    // same 20.
    m_context->budget.setLimit(std::size_t(s.PamiecPobieranMB) << 20);
    m_context->maxRows = std::size_t(s.MaksPojazdow);
    m_context->logs.setRotateAt(std::uint64_t(s.MaksRozmiarLoguMB) << 20);
    m_context->timing.minDownloadRate = std::uint64_t(s.MinPobieranieBs);
    m_context->addressDownloads.setLimit(std::size_t(s.DownloadyNaAdres));

    std::error_code ec;
    // Only the last level of the path is created, so a missing parent folder ends in the failure
    // below.
    if (!fs::is_directory(m_dataFolder, ec) && !fs::create_directory(m_dataFolder, ec)) {
        m_startUp.failure = "Nie można było utworzyc katalogu dla danych : " + m_dataFolder.string() +
                            " dalsza praca niemożliwa !";
        return m_startUp;
    }
    // Before anything in the folder is removed, read or written: the single-instance guard keys on
    // the runtime folder, so a server started by another user or session would pass it.
    switch (m_dataFolderLock.take(m_dataFolder.string(), TOneInstance::runningExecutableFileName())) {
    case FolderLock::Outcome::Taken:
        break;
    case FolderLock::Outcome::Failed:
        // A folder that cannot hold the lock file cannot hold Aktualne.txt either: that is said then.
        note("Nie założono blokady katalogu danych: " + m_dataFolderLock.error());
        break;
    case FolderLock::Outcome::HeldByAnother:
        m_startUp.failure = "W pamięci jest już uruchomiona jedna kopia programu. Katalog danych " +
                            m_dataFolder.string() + " obsługuje już inny serwer.";
        return m_startUp;
    }

    // Must come before setAsideSettings(), which withdraws this permission when the bad file could
    // not be kept.
    m_saveSettings = true;
    RemoveServerLeftovers(m_setup.programFolder, m_dataFolder);
    if (!s.problems.empty()) setAsideSettings(s.problems);

    // A file not read whole leaves the table as far as it was read, and is kept under a new name
    // before the first save writes over it.
    const TableAtStartUp load = LoadTableAtStartUp(*m_lock, m_table, m_dataFolder, m_clock->now());
    if (load.loaded) m_startUp.table = m_table.snapshot();
    if (!load.note.empty()) note(load.note);
    // Needs the loaded table, because the device bindings are seeded from its rows.
    openTrust(s);
    startHistory();
    m_opened = true;
    // Spawned last, since openTrust() takes the lock with tryHold() and does not check the result;
    // a coroutine already at work could be holding it.
    asio::co_spawn(m_io->context(), housekeeping(), asio::detached);
    return m_startUp;
}

void BeaconhallServer::openTrust(const ServerSettings& s) {
    const AllowedNetworks::Read networks = AllowedNetworks::parse(s.DozwoloneSieci);
    m_context->networks = networks.networks;
    if (!networks.bad.empty()) {
        std::string bad;
        for (const std::string& b : networks.bad)
            bad += (bad.empty() ? "" : ", ") + Utf8FromCp1250(CutValue(b, Cp1250Ellipsis));
        note("DozwoloneSieci w serwer.ini: nie odczytano jako sieci: " + bad +
             (networks.networks.size()
                  ? "; w mocy: " + networks.networks.text() + "."
                  : "; żadna sieć nie jest dozwolona, serwer nie przyjmie żadnego połączenia."));
    }
    // The networks and the quota apply even when the bindings are switched off, so both are set
    // before the return below.
    m_context->quota.setPerHour(s.NowePojazdyNaGodzine);
    m_context->bindingsOn = s.PowiazanieUrzadzen;
    if (!s.PowiazanieUrzadzen) return;
    BindingsAtStartUp bindings = LoadBindingsAtStartUp(m_dataFolder, m_clock->now());
    if (!bindings.note.empty()) note(bindings.note);
    const TableLock::Hold held = m_lock->tryHold(); // nothing else runs yet
    m_context->bindings = std::move(bindings.bindings);
    // A vehicle of the table keeps the device it reported from, so an upgrade leaves no vehicle
    // to the first stranger who reports its registration.
    const std::size_t seeded = m_context->bindings.seed(m_table, m_clock->now());
    // A start that seeded nothing and had nothing to report leaves the file as it is.
    if (seeded || !bindings.note.empty()) {
        try {
            SaveDeviceBindings(m_context->bindings, m_dataFolder);
        } catch (const std::exception& e) {
            note("Nie zapisano pliku " + DeviceBindingsPath(m_dataFolder).string() + ": " + e.what());
        }
    }
    m_context->bindingsSavedThrough = m_context->bindings.changes();
    // A constant copy of its own, so whoever gets the start-up result can read the list without
    // touching the live bindings.
    m_startUp.waiting = std::make_shared<const std::vector<WaitingDevice>>(m_context->bindings.waiting());
}

asio::awaitable<void> BeaconhallServer::housekeeping() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        // Counted from the end of the last turn, so a slow turn pushes the next one back and two
        // never overlap.
        timer.expires_after(m_setup.housekeeping);
        const auto [ec] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        std::exception_ptr failure;
        try {
            co_await SaveBindingsIfChanged(*m_context);
            co_await RunServerCommands(*m_context);
        } catch (...) {
            // Kept rather than thrown on, so the loop survives and TellWaitingDevices() runs in a
            // failed turn too. If the save throws, the commands wait for the next turn.
            failure = std::current_exception();
        }
        TellWaitingDevices(*m_context);
        // The limiter is asked only after a failure; a failure it holds back is neither logged nor
        // shown.
        if (failure && m_housekeepingFailed.event()) {
            m_housekeepingFailed.take();
            const std::string text = "urzadzenia pojazdow: " + FailureText(failure);
            m_context->logs.append(LogFiles::Err, text);
            m_observer.failed(text);
        }
    }
}

void BeaconhallServer::setAsideSettings(const std::vector<std::string>& problems) {
    const fs::path file = m_setup.programFolder / "serwer.ini";
    std::string why;
    for (const std::string& p : problems)
        why += (why.empty() ? "" : "; ") + p;
    // The text is finished according to the outcome below, so a single note tells both what was
    // wrong and what became of the file.
    std::string text = "Plik " + file.string() + " nie został odczytany w całości (" + why +
                       "). Przyjęto wartości domyślne. ";
    try {
        text += "Zachowano go jako " + SetAsideBadFile(file, m_clock->now()).string() + ".";
    } catch (const std::exception& e) {
        // Kept nowhere else, the file is not written over at close either.
        m_saveSettings = false;
        text += "Nie udało się go zachować, ustawienia nie zostaną zapisane: " + std::string(e.what());
    }
    note(text);
}

// Takes the data folder from the main settings and starts the events last, because they need the
// history's store. When the history is off, m_history stays empty, and eventsOffReason() uses that
// to tell which of the two switches is the cause.
void BeaconhallServer::startHistory() {
    HistorySettings settings = ReadHistorySettings(m_setup.programFolder / "serwer.ini");
    for (const std::string& p : settings.problems)
        note("Historia pozycji: " + p);
    settings.dataFolder = m_dataFolder;
    m_historySettings = settings;
    if (!settings.enabled) {
        // The events live in the history's store. Said where the server's news go, not in the
        // window's start-up box: the window shows it on its disabled button.
        m_observer.note(
            "Zdarzenia wyłączone: historia pozycji jest wyłączona (serwer.ini: [Historia] Wlaczona=0).");
        return;
    }
    // Each news of the history once, where the administrator looks for the server's troubles.
    auto notice = [this](const HistoryNotice& n) {
        // The log takes Windows-1250 bytes, the observer the UTF-8 text as it is.
        m_context->logs.append(LogFiles::Err, ToCp1250(QString::fromStdString(n.text)));
        m_observer.note(n.text);
    };
    m_history = std::make_unique<PositionHistory>(settings, m_context->historyWaits, notice, HistoryWriter::Options{},
                                                  [clock = m_clock] { return clock->instant(); });
    // A borrowed pointer: close() clears it before it destroys the history.
    m_context->history = m_history.get();
    startEvents();
}

void BeaconhallServer::startEvents() {
    const std::filesystem::path ini = m_setup.programFolder / "serwer.ini";
    m_eventSettings = ReadEventSettings(ini);
    for (const std::string& p : m_eventSettings.problems)
        note("Zdarzenia: " + p);
    if (!m_eventSettings.rules.enabled) {
        m_observer.note("Zdarzenia wyłączone (serwer.ini: [Zdarzenia] Wlaczone=0).");
        return;
    }
    EventEngine::Setup setup;
    setup.history = m_historySettings;
    setup.settings = m_eventSettings;
    setup.mail = ReadMailSettings(ini);
    setup.clock = m_clock;
    setup.tick = m_setup.eventTick;
    // The gathering time and, below, the mail poll are capped by the tick: with a tick of 50 ms
    // neither is longer than 50 ms.
    setup.gather = std::min(setup.gather, m_setup.eventTick);
    setup.mailOptions.firstRetry = m_setup.mailRetry;
    // The upper limit is 30 minutes, or mailRetry where that is longer: 45 minutes gives 45 for
    // both, so the last pause is never below the first.
    setup.mailOptions.lastRetry = std::max(m_setup.mailRetry, std::chrono::milliseconds(30 * 60000));
    setup.mailOptions.poll = std::min(setup.mailOptions.poll, m_setup.eventTick);
    // The engine keeps a plain pointer to the history, so it must be destroyed first, as close()
    // does.
    setup.storeOpened = [history = m_history.get()] { return history->storeOpened(); };
    EventEngine::Listeners listeners;
    listeners.changed = [this](std::vector<StoredEvent> events) { m_observer.eventsChanged(events); };
    // Once each, where the administrator looks for the server's troubles.
    listeners.notice = [this](const std::string& text) {
        m_context->logs.append(LogFiles::Err, ToCp1250(QString::fromStdString(text)));
        m_observer.note(text);
    };
    m_events = std::make_unique<EventEngine>(std::move(setup), std::move(listeners));
    // The loaded rows are made known before the next line lets the sessions reach the engine.
    m_events->known(m_table.rows());
    m_context->positions = m_events.get();
}

void BeaconhallServer::recentEvents(
    std::size_t limit, std::function<void(std::vector<FleetEvent>, std::size_t, const std::string&)> answer) {
    // With the events off the callback runs at once, on the caller's thread, with an empty list
    // and the reason.
    if (!m_events) return answer({}, 0, eventsOffReason());
    m_events->recent(limit, std::move(answer));
}

void BeaconhallServer::acknowledgeEvents(std::vector<std::int64_t> ids, std::string note,
                                         std::function<void(Instant, const std::string&)> done) {
    // The instant is just the present one here; the reason beside it tells the caller that nothing
    // was acknowledged.
    if (!m_events) return done(m_clock->instant(), eventsOffReason());
    m_events->acknowledge(std::move(ids), std::move(note), std::move(done));
}

std::string BeaconhallServer::eventsOffReason() const {
    if (!m_history)
        return "Zdarzenia są wyłączone razem z historią pozycji (serwer.ini: [Historia] Wlaczona=0).";
    return "Zdarzenia są wyłączone (serwer.ini: [Zdarzenia] Wlaczone=0).";
}

void BeaconhallServer::watchTable(SnapshotSink sink) {
    // The viewer gets the present table before it joins the list, so it has a full picture even if
    // no row changes afterwards. The call must precede the move on the next line.
    sink(m_table.snapshot());
    m_context->viewers.push_back(std::move(sink));
    // Switched on even if the setup left snapshots off, since a viewer now depends on them.
    m_context->grid.setEnabled(true);
}

// Keeps the item as chosen, which settings() gives back, beside the hour worked out from it for
// the context.
void BeaconhallServer::setHourItem(int item) {
    m_hourItem = item;
    m_context->readHour = ReadHourOfItem(item);
}

void BeaconhallServer::start(std::uint16_t port) {
    // Comes first, so if it throws, the counter keeps its value and the events are not told that
    // the server listens.
    m_listener->start(port);
    m_context->packetCounter = 1;
    if (m_events) m_events->listening(true);
}

void BeaconhallServer::stop() {
    m_listener->stop();
    // The engine lives on and only learns that listening has ended; a later start() tells it the
    // opposite.
    if (m_events) m_events->listening(false);
}

void BeaconhallServer::resetReadOuts(std::function<void(const std::string& error)> done) {
    // The callback is kept in shared ownership because it is called after this method has
    // returned.
    auto shared = std::make_shared<std::function<void(const std::string&)>>(std::move(done));
    asio::co_spawn(
        m_io->context(),
        [this]() -> asio::awaitable<std::string> {
            co_return co_await ResetReadOutsUnderLock(*m_lock, m_table, [this](VehicleSnapshot s) {
                // Viewers are served from s first, because the observer's call below moves it
                // away.
                for (const SnapshotSink& viewer : m_context->viewers)
                    viewer(s);
                // The grid may be on for the viewers alone, so the observer's own wish is checked
                // again here.
                if (m_setup.snapshots) m_observer.tableChanged(std::move(s));
            });
        },
        [this, shared](std::exception_ptr e, std::string error) {
            // A failure is put into the error text, so the caller hears of it through the same
            // callback as of success.
            if (e) {
                error = FailureText(e);
                reportFailure("odczyt wszystkich aut", e);
            }
            (*shared)(error);
        });
}

void BeaconhallServer::removeVehicle(std::string name, std::function<void(const RowRemoval&)> done) {
    auto shared = std::make_shared<std::function<void(const RowRemoval&)>>(std::move(done));
    // A second copy, because the name is moved into the coroutine while the handler still needs it
    // for forget().
    std::string vehicle = name;
    asio::co_spawn(m_io->context(), RemoveVehicleRow(*m_context, std::move(name)),
                   [this, shared, name = std::move(vehicle)](std::exception_ptr e, RowRemoval result) {
                       if (e) {
                           result = {RowRemoval::Outcome::SaveFailed, FailureText(e)};
                           reportFailure("usuniecie pojazdu z tabeli", e);
                       }
                       // The engine drops the vehicle only after its row is gone; with any other
                       // outcome it keeps what it knows. The table's name is Windows-1250, the
                       // engine's UTF-8.
                       if (m_events && result.outcome == RowRemoval::Outcome::Removed)
                           m_events->forget(Utf8FromCp1250(name));
                       (*shared)(result);
                   });
}

void BeaconhallServer::decideDevice(DeviceDecision decision, std::function<void(const CommandAnswer&)> done) {
    auto shared = std::make_shared<std::function<void(const CommandAnswer&)>>(std::move(done));
    asio::co_spawn(m_io->context(), DecideDevice(*m_context, std::move(decision)),
                   [this, shared](std::exception_ptr e, CommandAnswer answer) {
                       if (e) {
                           // The exception becomes an ordinary answer holding 1 and its text, so
                           // the caller is not left waiting.
                           answer = {1, FailureText(e)};
                           reportFailure("decyzja o urzadzeniu", e);
                       }
                       (*shared)(answer);
                   });
}

void BeaconhallServer::removeSilentVehicles(int days, std::function<void(const SilentRemoval&)> done) {
    auto shared = std::make_shared<std::function<void(const SilentRemoval&)>>(std::move(done));
    asio::co_spawn(m_io->context(), RemoveSilentVehicles(*m_context, days),
                   [this, shared, days](std::exception_ptr e, SilentRemoval removal) {
                       if (e) {
                           // After an exception the coroutine has returned nothing and removal is
                           // a default value, so the days are filled in from the request.
                           removal.days = days;
                           removal.error = FailureText(e);
                           reportFailure("usuniecie pojazdow bez raportu", e);
                       }
                       (*shared)(removal);
                   });
}

void BeaconhallServer::checkAlive(std::function<void(const ServerCounts&)> answer) {
    // The answer has to pass through the I/O thread's queue and, with the history on, through
    // signOfLife() too, so silence means that one of them is stuck. No time limit is set here.
    asio::post(m_io->context(), [this, answer = std::move(answer)]() mutable {
        // On the sessions' thread, the only one that changes the table.
        const ServerCounts counts{m_table.size(), m_listener->openConnections(), m_context->packetCounter.load(),
                                  m_context->downloads.underWay()};
        if (!m_history) {
            answer(counts);
            return;
        }
        // The counts are copied into the callback: they show the moment the I/O thread was
        // reached, not that of the reply.
        m_history->signOfLife([answer = std::move(answer), counts] { answer(counts); });
    });
}

// Starts from the values read at start-up and lays those now in force over them; a setting without
// a line here keeps the value read. Sizes return to megabytes, 67108864 bytes giving 64.
ServerSettings BeaconhallServer::settings() const {
    ServerSettings s = m_settings;
    s.Odpytywac = m_context->odbieraj.load();
    s.Kasowac = m_context->kasuj.load();
    s.Godzina = m_hourItem.load();
    s.CzasNaPozycje =
        int(std::chrono::duration_cast<std::chrono::seconds>(m_context->timing.firstFrameLimit).count());
    // Set once at start-up, before any session reads them.
    s.PamiecPobieranMB = int(m_context->budget.limit() >> 20);
    s.MaksPojazdow = int(m_context->maxRows);
    s.MaksRozmiarLoguMB = int(m_context->logs.rotateAt() >> 20);
    s.MinPobieranieBs = int(m_context->timing.minDownloadRate);
    s.DownloadyNaAdres = int(m_context->addressDownloads.limit());
    return s;
}

void BeaconhallServer::writeSettings(const ServerSettings& settings) {
    // The permission is spent before the write, so a second call does nothing, even when the first
    // one threw.
    if (!std::exchange(m_saveSettings, false)) return;
    WriteServerSettings(m_setup.programFolder / "serwer.ini", settings);
}

void BeaconhallServer::stopSessions() {
    m_listener->stop();
    // Stopped connections end their sessions at once (no closing pause); what a session still
    // waits for (a save of Aktualne.txt, an archive being written, its log lines) completes first.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Looks every 5 ms for at most 10 seconds; after that the I/O thread is stopped even if a
    // connection is still open.
    while (m_listener->openConnections() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m_io->stop();
}

void BeaconhallServer::close() {
    if (std::exchange(m_closed, true)) return;
    // The saves below take no table lock, so they depend on the I/O thread having been stopped
    // first.
    stopSessions();
    // A save under way finishes; a change no save has taken yet is written now.
    m_context->saveThread.join();
    // With 41 saved of 43 changes the table is written; with 43 of 43 the file is current. If a
    // finished write was not counted before the thread stopped, the table is merely written once
    // more.
    if (m_opened && m_context->saver.savedThrough() < m_context->saver.changes()) {
        try {
            SaveCurrentTable(m_table, m_dataFolder);
        } catch (...) {
            // Reported and not thrown, so the bindings, the history and the log still get their
            // turn.
            reportFailure("zapis Aktualne.txt przy zamknieciu", std::current_exception());
        }
    }
    if (m_opened && m_context->bindingsOn &&
        m_context->bindingsSavedThrough < m_context->bindings.changes()) {
        try {
            SaveDeviceBindings(m_context->bindings, m_dataFolder);
        } catch (...) {
            reportFailure("zapis Urzadzenia.txt przy zamknieciu", std::current_exception());
        }
    }
    // Joined before the events and the history go, so no download thread can meet a destroyed one.
    m_context->downloadThreads.join();
    // Each pointer in the context is cleared before its object is destroyed, and the events go
    // before the history they ask about its store.
    m_context->positions = nullptr;
    m_events.reset(); // stores what waits, for a bounded while
    m_context->history = nullptr;
    m_history.reset(); // writes what is queued, for a bounded while
    // Comes last because the notices of the events and the history may still add log lines while
    // those two are closing.
    m_context->logs.flush();
}

std::string ListenFailureText(std::uint16_t port, const std::exception& e) {
    std::string why = e.what();
    // An exception of another type, or a code other than the two below, keeps its own what() as
    // the reason.
    if (const auto* system = dynamic_cast<const std::system_error*>(&e)) {
        // The socket's own category maps to no std::errc: its values are the system's errno.
        if (system->code().value() == EADDRINUSE)
            why = "port jest już zajęty przez inny program";
        else if (system->code().value() == EACCES)
            why = "brak uprawnień do tego portu";
    }
    return "Nie można uruchomić serwera na porcie " + std::to_string(port) + ": " + why + ".";
}
