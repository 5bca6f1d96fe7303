#pragma once

#include "ActiveVehicles.h"
#include "AktualneSaver.h"
#include "AllowedNetworks.h"
#include "Clock.h"
#include "DeviceBindings.h"
#include "DeviceRefusal.h"
#include "DownloadBoard.h"
#include "DownloadBudget.h"
#include "DownloadsPerAddress.h"
#include "GridFeed.h"
#include "HistoryFeed.h"
#include "LinkCommands.h"
#include "LogWriter.h"
#include "NewVehicleQuota.h"
#include "OncePerMinute.h"
#include "RecentTable.h"
#include "SessionTiming.h"
#include "SocketConnection.h"
#include "TableLock.h"
#include "Threads.h"
#include "VehicleTable.h"

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What sessions tell whoever watches the server (the window, the service's journal). Called on the
// sessions' thread; the watcher only hands the news on and never makes a session wait for it.
class SessionObserver {
  public:
    virtual ~SessionObserver() = default;
    // A connection was accepted: show the packet counter and the planned read.
    virtual void connectionOpened(std::int32_t packetCounter) = 0;
    // UpdateConnectionCount.
    virtual void connectionCountChanged(int openConnections) = 0;
    // RefreshGridTable: the newest copy of the vehicle table.
    virtual void tableChanged(VehicleSnapshot snapshot) = 0;
    // A download has ended, stored or not (its outcome as the board shows it).
    virtual void downloadEnded(const std::string& nazwa, const DownloadProgress& outcome) = 0;
    // Each connection or frame refused for want of trust, as it is refused (any of the server's
    // threads; a flood calls it at its own rate, so a watcher that keeps more than a count keeps
    // what `logged` marks).
    virtual void deviceRefused(const DeviceRefusal&) {}
    // The devices waiting for the operator's decision, after they have changed (at most about once
    // a second while reports come in, at once after a decision).
    virtual void devicesWaitingChanged(WaitingSnapshot) {}
};

// Everything the sessions share: the window's settings as they stand, the table and its lock, the
// group saves of Aktualne.txt, the copies for the grid, the packet counter, the log writer, the
// budget of download bytes and the vehicles whose sessions are under way.
struct ServerContext {
    ServerContext(const Clock& clock, TableLock& lock, VehicleTable& table);
    // Saves and archives already handed to their threads finish before what they use goes away.
    ~ServerContext() {
        saveThread.join();
        downloadThreads.join();
    }
    ServerContext(const ServerContext&) = delete;
    ServerContext& operator=(const ServerContext&) = delete;

    static constexpr std::size_t DefaultMaxRows = 50000;

    const Clock& clock;
    TableLock& lock;
    VehicleTable& table;
    // Before the threads below, which log too: it goes after them.
    LogWriter logs;
    SessionTiming timing;
    std::filesystem::path dataFolder = ".";
    bool serviceMode = false;
    // cbOdbieraj, cbKasuj and the read hour H (0..23), read at the moment a session needs them.
    std::atomic<bool> odbieraj{false};
    std::atomic<bool> kasuj{true};
    std::atomic<int> readHour{1};
    std::atomic<std::int32_t> packetCounter{0};
    SessionObserver* observer = nullptr;
    // Who else reads the copies of the table (the pages); set before the sessions start.
    std::vector<SnapshotSink> viewers;
    std::function<int()> openConnections;
    // Work that waits for the disk or takes the CPU for long runs on these threads, so that the
    // sessions' thread keeps accepting and serving other connections meanwhile: the saves of
    // Aktualne.txt one after another; the scans of the downloads' bytes as they arrive and the page
    // archives (each compressed and written to a new file of its own) side by side on every core
    // there is.
    asio::thread_pool saveThread{1};
    const int downloadThreadCount = std::max(2, AvailableCores());
    asio::thread_pool downloadThreads{static_cast<std::size_t>(downloadThreadCount)};
    AktualneSaver saver;
    GridFeed grid;
    // The position history when it is on. A session goes on once Aktualne.txt and the history hold
    // its position, or once historyWait has passed: the history never holds a vehicle up for long.
    HistoryFeed* history = nullptr;
    std::chrono::milliseconds historyWait{2000};
    // The events, when they are on: told of each position once the lock is left.
    PositionWatcher* positions = nullptr;
    HistoryWaits historyWaits;
    // How far each download has got, for the window; outside the table and its copies.
    DownloadBoard downloads;
    // The rest is touched on the sessions' thread only.
    DownloadBudget budget;
    DownloadsPerAddress addressDownloads;
    ActiveVehicles active;
    // Past this many rows a frame with a new registration is not recorded.
    std::size_t maxRows = DefaultMaxRows;
    OncePerMinute rowsRefused;
    OncePerMinute budgetPressed;
    OncePerMinute budgetWaits;
    OncePerMinute addressPressed;

    // Device trust. The networks are set at start-up, before the listener starts, and only read
    // after; the rest is touched by the holder of the table lock.
    AllowedNetworks networks;
    bool bindingsOn = true; // PowiazanieUrzadzen
    DeviceBindings bindings;
    std::uint64_t bindingsSavedThrough = 0;
    bool waitingNews = false; // the list changed since the observer was last told
    NewVehicleQuota quota;
    RecentTable<OncePerMinute> otherDeviceLines{DeviceBindings::MaxWaiting};
    // Whether a peer's address lies inside the allowed networks (set): such a peer is exempt from
    // the bounds made for one address.
    bool trusted(const std::string& address) const {
        return !networks.open() && networks.insideText(address);
    }
    // The one place each refusal goes through: counted, its err.txt line when due, the observer.
    void refused(const DeviceRefusal& refusal);
    RefusalCounts refusals() const {
        return {refusedOutside.load(), refusedOtherDevice.load(), refusedOverQuota.load()};
    }
    std::atomic<std::uint64_t> refusedOutside{0};
    std::atomic<std::uint64_t> refusedOtherDevice{0};
    std::atomic<std::uint64_t> refusedOverQuota{0};
};

// The read hour H of the selected item of rgGodzina (-1 for none): the item's number, the item "24"
// standing for midnight at the start of the day.
int ReadHourOfItem(int selectedIndex);
// The daily read rule: due when today's read moment lies after lastRead and now lies after it.
bool IsReadDue(const DateTime& lastRead, const DateTime& now, int hour);
// The next planned read moment: today at the read hour, or tomorrow once that has passed.
DateTime PlannedRead(const DateTime& now, int hour);

// The device session: position, the daily download with its repeats, archive and delete, and the
// closing pause. A failure is rethrown after the connection has been closed.
asio::awaitable<void> IdTCPServer1Execute(SocketConnection& connection, ServerContext& context);
// The connect event followed by the session; what the listener runs for each connection.
asio::awaitable<void> ServeConnection(std::shared_ptr<SocketConnection> connection, ServerContext& context);
