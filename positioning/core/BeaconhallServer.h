#pragma once

#include "Clock.h"
#include "DeviceSession.h"
#include "DeviceTrust.h"
#include "EventEngine.h"
#include "FolderLock.h"
#include "HistorySettings.h"
#include "Listener.h"
#include "RowRemoval.h"
#include "ServerSettings.h"
#include "SessionTiming.h"
#include "TableLock.h"
#include "VehicleTable.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PositionHistory;

// Whoever watches the server: the window, the service's journal. Besides the sessions' news it is
// told what went wrong and what is worth reading once. Called on any of the server's threads
// (sessions, history writer, acceptor); an observer hands the news on and never makes them wait.
class ServerObserver : public SessionObserver {
  public:
    // A session's failure, once its connection has closed (err.txt has it with the peer's address).
    virtual void sessionFailed(const std::string& what) = 0;
    // Anything else that went wrong while serving.
    virtual void failed(const std::string& what) = 0;
    // Start-up notes, the history's and the listener's news. Polish, UTF-8.
    virtual void note(const std::string& text) = 0;
    // Events stored: new ones, changed ones (on the events' thread).
    virtual void eventsChanged(const std::vector<StoredEvent>&) {}
};

// What the server needs from outside; the program uses the defaults, tests set their own.
struct BeaconhallSetup {
    std::filesystem::path programFolder; // serwer.ini lies here
    const Clock* clock = nullptr;        // null: the system clock
    SessionTiming timing;
    bool serviceMode = false; // the first argument "sv"
    // Copies of the table for a grid; without a grid none are made.
    bool snapshots = true;
    // How often the events look at the clock for silences, and the first pause before a message the
    // mail server did not take is tried again.
    std::chrono::milliseconds eventTick{5000};
    std::chrono::milliseconds mailRetry{30000};
    // How often the server looks for the command line's commands and saves Urzadzenia.txt when it
    // has changed.
    std::chrono::milliseconds housekeeping{1000};
};

// How start-up went.
struct ServerStartUp {
    // Why the server cannot work (Polish, UTF-8); empty when it can.
    std::string failure;
    ServerSettings settings; // as read, for the window's controls
    // Why Port of serwer.ini is no port (Polish, UTF-8), naming the file and the value; empty when it
    // is one. The server is then never started from the file's value.
    std::string portProblem;
    // The table as loaded from Aktualne.txt, when it was.
    VehicleSnapshot table;
    // The devices waiting for the operator's decision, as Urzadzenia.txt kept them.
    WaitingSnapshot waiting;
    // Files not read whole and settings not taken, each told to the observer too: for the operator.
    std::vector<std::string> notes;
};

// What a status line tells.
struct ServerCounts {
    std::size_t vehicles = 0;
    int openConnections = 0;
    std::int32_t packetCounter = 0;
    int downloads = 0; // under way
};

// The Positioning server without any window: the sessions' thread, the table and its lock, the
// context the sessions share, the listener, the log writer and the position history. It does
// start-up (serwer.ini, the data folder, leftovers, Aktualne.txt, the history), Start and Stop, the
// operator's changes to the table, and the close. The window and the service drive it and watch it.
class BeaconhallServer {
  public:
    BeaconhallServer(BeaconhallSetup setup, ServerObserver& observer);
    // close() when not done.
    ~BeaconhallServer();
    BeaconhallServer(const BeaconhallServer&) = delete;
    BeaconhallServer& operator=(const BeaconhallServer&) = delete;

    // Start-up, once, before Start. Only one copy of the program may get here (its single-instance
    // guard comes first), so nothing it removes or loads is being written meanwhile.
    const ServerStartUp& open();
    bool opened() const { return m_opened; }

    // The operator's settings as they change ("Odbieraj dane", "Kasuj dane po odebraniu", the
    // rgGodzina item or -1); a session reads them when it needs them.
    void setOdbieraj(bool on) { m_context->odbieraj = on; }
    void setKasuj(bool on) { m_context->kasuj = on; }
    void setHourItem(int item);

    // Listens on port and sets the packet counter to 1. Throws when the port cannot be listened on;
    // an active listener stays as it is.
    void start(std::uint16_t port);
    // Stops accepting and closes every open connection.
    void stop();
    bool listening() const { return m_listener->active(); }
    std::uint16_t listeningPort() const { return m_listener->port(); }
    std::int32_t packetCounter() const { return m_context->packetCounter.load(); }

    // Another viewer of the table besides the observer (the pages): gets the table at once, then
    // every copy the observer gets. Only before the first start, while no session runs.
    void watchTable(SnapshotSink sink);

    // "Wykonaj" of the read-all dialog, on the sessions' thread: done gets the failure's text
    // (empty when none), on that thread.
    void resetReadOuts(std::function<void(const std::string& error)> done);
    // The operator's removal of a row; done on the sessions' thread.
    void removeVehicle(std::string name, std::function<void(const RowRemoval&)> done);
    // The operator's decision on a device waiting, and the removal of the vehicles silent for more
    // than `days` days; done on the sessions' thread, which calls done with the outcome.
    void decideDevice(DeviceDecision decision, std::function<void(const CommandAnswer&)> done);
    void removeSilentVehicles(int days, std::function<void(const SilentRemoval&)> done);
    // Connections and frames refused so far, by their reason; from any thread.
    RefusalCounts refusals() const { return m_context->refusals(); }
    bool bindingsOn() const { return m_context->bindingsOn; }

    // A round trip through the sessions' thread and then the history writer: answer runs only once
    // both have answered (on the writer's thread, or the sessions' thread without a history). A
    // stuck server never answers.
    void checkAlive(std::function<void(const ServerCounts&)> answer);

    // What the close writes to serwer.ini: the settings as read with the operator's changes and
    // the limits in force.
    ServerSettings settings() const;
    // FormClose, once: writes the settings unless start-up failed or the bad file could not be
    // kept. Throws std::runtime_error when the file cannot be written.
    void writeSettings(const ServerSettings& settings);
    // The end: the listener stopped, the sessions ended, the last changes of the table on disk in
    // Aktualne.txt, the history's queue written, the log files written.
    void close();

    const std::filesystem::path& dataFolder() const { return m_dataFolder; }
    TableLock& tableLock() { return *m_lock; }
    // Read on the sessions' thread, or once the server is closed.
    const VehicleTable& table() const { return m_table; }
    const DownloadBoard& downloads() const { return m_context->downloads; }
    const HistorySettings& historySettings() const { return m_historySettings; }
    bool historyOn() const { return m_history != nullptr; }

    // The events, found while the history keeps them and [Zdarzenia] Wlaczone is not 0.
    bool eventsOn() const { return m_events != nullptr; }
    const EventSettings& eventSettings() const { return m_eventSettings; }
    // Why they are off, naming the setting (Polish, UTF-8).
    std::string eventsOffReason() const;
    // The newest events (at most limit) and how many wait for an acknowledgement; answer runs on the
    // events' thread, at once with an error when the events are off.
    void recentEvents(
        std::size_t limit,
        std::function<void(std::vector<FleetEvent>, std::size_t waiting, const std::string& error)> answer);
    // The operator's acknowledgement with a note; done on the events' thread.
    void acknowledgeEvents(std::vector<std::int64_t> ids, std::string note,
                           std::function<void(Instant at, const std::string& error)> done);
    // The events' own thread, for tests and benchmarks; null while the events are off.
    EventEngine* events() { return m_events.get(); }
    const Clock& clock() const { return *m_clock; }
    // The sessions' thread, where the table is read and changed (tests look at rows there).
    IoThread& sessionsThread() { return *m_io; }

  private:
    void note(const std::string& text);
    void setAsideSettings(const std::vector<std::string>& problems);
    void startHistory();
    void startEvents();
    void reportFailure(const std::string& where, const std::exception_ptr& failure);
    void stopSessions();
    void openTrust(const ServerSettings& s);
    // On the acceptor's thread: whether the peer may be served; a refusal is told.
    bool admits(const asio::ip::address& peer);
    asio::awaitable<void> housekeeping();

    BeaconhallSetup m_setup;
    ServerObserver& m_observer;
    SystemClock m_systemClock;
    const Clock* m_clock = nullptr;
    ServerStartUp m_startUp;
    ServerSettings m_settings;
    std::filesystem::path m_dataFolder = ".";
    std::atomic<int> m_hourItem{0};
    bool m_opened = false;
    bool m_saveSettings = false;
    bool m_closed = false;
    HistorySettings m_historySettings;
    EventSettings m_eventSettings;
    // Held for the run: one server a data folder, whatever runtime folder or user started it.
    FolderLock m_dataFolderLock;
    // The lines of peers refused at accept, one a minute per address; the acceptor's thread only.
    RecentTable<OncePerMinute> m_outsideLines{4096};
    OncePerMinute m_housekeepingFailed;

    // The thread of the sessions first, so that it goes last.
    std::unique_ptr<IoThread> m_io;
    std::unique_ptr<TableLock> m_lock;
    VehicleTable m_table;
    std::unique_ptr<ServerContext> m_context;
    // Fed by the sessions; goes before the context, whose sessions' thread it wakes.
    std::unique_ptr<PositionHistory> m_history;
    // Told of the sessions' positions; goes before the context whose logs it writes.
    std::unique_ptr<EventEngine> m_events;
    std::unique_ptr<Listener> m_listener;
};

// Why the listener did not start on port, in the operator's words (Polish, UTF-8); the system's own
// text only for the rare rest.
std::string ListenFailureText(std::uint16_t port, const std::exception& e);
// The text of a failure as it is reported.
std::string FailureText(const std::exception_ptr& failure);
