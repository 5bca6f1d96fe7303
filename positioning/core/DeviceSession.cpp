#include "DeviceSession.h"

#include "Aktualne.h"
#include "Conversions.h"
#include "FileIo.h"
#include "LinkEscaping.h"
#include "Logs.h"
#include "PageArchive.h"
#include "PositionFrame.h"
#include "RunOnPool.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {
// The session's own state, one per connection.
struct Session {
    Session(SocketConnection& conn, ServerContext& ctx) : conn(conn), ctx(ctx) {}

    SocketConnection& conn;
    ServerContext& ctx;
    std::string frame;
    std::string registration;
    std::string rawRegistration;
    std::string deviceNumber;
    fs::path archiveFolder;
    int lastPage = 0;
    // This download's pages; made when a download needs them, so idle sessions stay small.
    std::unique_ptr<PageTable> pages;

    const Clock& clock() const { return ctx.clock; }
    const SessionTiming& timing() const { return ctx.timing; }

    // Past the cap the download text is not believed: the session ends with a note in err2.txt.
    bool withinDownloadLimit(std::size_t size) {
        if (size <= timing().downloadLimit) return true;
        AppendLog(registration + " dane odebrane przekraczaja limit " +
                      std::to_string(timing().downloadLimit) + " bajtow, sesja przerwana",
                  LogFiles::Err2, clock());
        return false;
    }

    // Runs f while holding the table lock, with the enter and leave lines around the hold. The
    // hold never spans a pause, a wait for the device or for the disk.
    template <typename F> asio::awaitable<void> underLock(F f) {
        co_await ctx.lock.lock();
        std::exception_ptr failure;
        try {
            logLockEnter(registration, clock());
            f();
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            logLockLeave(registration, clock());
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        ctx.lock.unlock();
        if (failure) std::rethrow_exception(failure);
    }

    // Stores the row and tells the grid; returns the change's number for the save to wait for.
    std::uint64_t post(VehicleRow row) {
        try {
            ctx.table.post(std::move(row));
        } catch (const std::exception& e) {
            logPostFailure(e.what(), clock());
            throw;
        }
        ctx.grid.changed();
        return ctx.saver.changed();
    }

    bool readOutDue(const DateTime& now) const {
        if (!ctx.odbieraj.load()) return false;
        const VehicleRow* stored = ctx.table.find(registration);
        if (!stored) return false;
        if (stored->ODCZYT && !IsReadDue(*stored->ODCZYT, now, ctx.readHour.load())) return false;
        return !stored->PROBA_ODCZYTU ||
               now.secondsSinceEpoch() - stored->PROBA_ODCZYTU->secondsSinceEpoch() >
                   timing().retryGap.count();
    }

    // Steps 6 to 12: returns whether the read-out is due. The session goes on only once Aktualne.txt
    // on disk holds its position; a failed save fails the session as before.
    asio::awaitable<bool> recordPosition() {
        bool due = false;
        std::uint64_t change = 0;
        std::uint64_t ticket = 0;
        co_await underLock([&] {
            if (ctx.observer)
                ctx.observer->connectionCountChanged(ctx.openConnections ? ctx.openConnections() : 0);
            VehicleRow row;
            if (const VehicleRow* found = ctx.table.find(registration)) row = *found;
            DecodePosition(frame, row);
            if (ctx.serviceMode) {
                archiveFolder = ctx.dataFolder / row.LICENCJA / "";
                std::error_code ec;
                if (!fs::is_directory(archiveFolder, ec) && !fs::create_directory(archiveFolder, ec))
                    throw std::runtime_error("Blad przy tworzeniu katalogu licencji : " +
                                             archiveFolder.string());
            } else {
                archiveFolder = ctx.dataFolder / "";
            }
            if (ctx.history) ticket = ctx.history->add(row);
            change = post(std::move(row));
            due = readOutDue(clock().now());
        });
        co_await ctx.saver.saved(change);
        if (ctx.history) co_await ctx.historyWaits.wait(*ctx.history, ticket, ctx.historyWait);
        if (!due) co_return false;
        co_await underLock([&] {
            // The attempt is marked only once the position is safe; the next save carries it.
            if (const VehicleRow* stored = ctx.table.find(registration)) {
                VehicleRow attempt = *stored;
                attempt.PROBA_ODCZYTU = clock().now();
                post(std::move(attempt));
            }
        });
        co_return true;
    }

    asio::awaitable<void> requestData() {
        co_await conn.pause(timing().beforeRequest);
        co_await conn.write(DownloadRequest(deviceNumber));
        co_await conn.pause(timing().afterRequest);
    }

    // Step 16: returns the download text; empty optional when the cap was passed.
    asio::awaitable<std::optional<std::string>> receiveDownload() {
        conn.discardInput();
        std::string text;
        while (conn.isOpen() && !IsDataComplete(text, lastPage)) {
            co_await conn.waitForInput(timing().receiveWait);
            if (SteadyClock::now() > conn.deadline()) throw std::runtime_error("Timeout 20 min na calosc");
            if (conn.buffered()) {
                text += conn.takeInput();
                if (!withinDownloadLimit(text.size())) co_return std::nullopt;
            }
        }
        co_return text;
    }

    asio::awaitable<void> requestPage(int page) {
        logPageRepeat(page, clock());
        co_await conn.waitForInput(timing().strayInputWait);
        conn.discardInput();
        co_await conn.write(PageRequest(page));
    }

    // Returns false when the buffer passed the cap.
    asio::awaitable<bool> repeatBadPages(std::string& buffer) {
        const auto deadline = SteadyClock::now() + timing().repeatLimit;
        logRepeatPhaseStart(clock());
        pages = std::make_unique<PageTable>();
        PageRepeats repeats;
        int p = pages->ScanPages(buffer);
        while (p >= 0) {
            repeats.request(p);
            co_await requestPage(p);
            conn.discardInput();
            std::string reply;
            while (conn.isOpen() && !IsPageReplyComplete(reply)) {
                co_await conn.waitForInput(timing().receiveWait);
                if (SteadyClock::now() > deadline)
                    throw std::runtime_error("Timeout 2 min na powtorke 1 strony");
                reply += conn.takeInput();
                if (!withinDownloadLimit(buffer.size() + reply.size())) co_return false;
            }
            logRepeatReply(reply, clock());
            buffer += reply;
            p = pages->ScanPages(buffer);
        }
        PageRepeats::checkAllGood(*pages);
        co_return true;
    }

    asio::awaitable<void> deleteDeviceData(int last) {
        const auto deadline = SteadyClock::now() + timing().deleteLimit;
        logDeleteStart(last, clock());
        co_await conn.pause(timing().beforeDelete);
        conn.discardInput();
        co_await conn.write(DeleteCommand(last));
        std::string reply;
        // The confirmation ends the wait at once; a device that stays connected after it is fine.
        while (conn.isOpen() && reply.size() < 250 && !IsDeleteConfirmed(reply)) {
            co_await conn.waitForInput(timing().receiveWait);
            if (SteadyClock::now() > deadline) throw std::runtime_error("Timeout 2 min na kasowanie");
            if (conn.buffered()) reply = UnescapeText(reply + conn.takeInput());
        }
        if (IsDeleteConfirmed(reply)) logDeleteConfirmed(clock());
    }

    // Steps 20 to 27. The device is told to delete only once the archive and the new ODCZYT are on
    // disk; any failure before that throws and nothing is deleted.
    asio::awaitable<void> storeDownload(std::string buffer) {
        if (!co_await repeatBadPages(buffer)) co_return;
        co_await RunOnPool(ctx.archiveThreads,
                           [this] { StorePageArchive(*pages, archiveFolder, registration, clock()); });
        pages.reset();
        std::uint64_t change = 0;
        co_await underLock([&] {
            if (const VehicleRow* found = ctx.table.find(registration)) {
                VehicleRow row = *found;
                const DateTime now = clock().now();
                row.ODCZYT = now;
                row.PROBA_ODCZYTU = now;
                row.LICZNIK_ODCZYTOW = row.LICZNIK_ODCZYTOW.value_or(0) + 1; // empty counts as 0
                change = post(std::move(row));
            }
        });
        co_await ctx.saver.saved(change);
        if (ctx.kasuj.load()) co_await deleteDeviceData(lastPage);
    }

    // Steps 1 to 27; returns normally for an early end.
    asio::awaitable<void> run() {
        logPositionArrives(clock());
        // A peer that has not sent its frame by the first-frame limit gives its descriptor back.
        const auto sessionDeadline = conn.deadline();
        const auto frameDeadline = SteadyClock::now() + timing().firstFrameLimit;
        const bool frameLimitFirst = frameDeadline < sessionDeadline;
        if (frameLimitFirst) conn.setDeadline(frameDeadline);
        std::string raw;
        try {
            raw = co_await ReadPositionFrame(conn);
        } catch (const SessionDeadlineError&) {
            if (!frameLimitFirst) throw;
        }
        if (raw.empty()) { // only the first-frame limit leaves it so
            logNoFirstFrame(
                std::chrono::duration_cast<std::chrono::seconds>(timing().firstFrameLimit).count(),
                conn.buffered(), clock());
            co_return;
        }
        conn.setDeadline(sessionDeadline);
        frame = UnescapeText(raw);
        if (frame.size() != PositionFrameSize) {
            logBadPosition(frame, clock());
            co_return;
        }
        ++ctx.packetCounter;
        registration = RegistrationNumber(frame);
        rawRegistration = RawRegistration(frame);
        deviceNumber = DeviceNumber(frame);
        logRegistration(registration, rawRegistration, clock());
        if (!co_await recordPosition()) co_return;

        co_await requestData();
        logDataRequest(registration, rawRegistration, clock());
        const std::optional<std::string> text = co_await receiveDownload();
        if (!text) co_return;
        logRawDownload(registration, *text, clock());
        if (!IsDataComplete(*text, lastPage)) {
            logIncompleteData(registration, *text, clock());
            co_return;
        }
        if (!conn.isOpen()) {
            logConnectionBroken(registration, clock());
            co_return;
        }
        co_await storeDownload(*text);
    }
};
} // namespace

ServerContext::ServerContext(const Clock& clock, TableLock& lock, VehicleTable& table)
    : clock(clock), lock(lock), table(table),
      saver(lock, table, saveThread,
            [this](const std::string& text) { WriteFileAtomically(AktualnePath(dataFolder), text); }),
      grid(lock.executor(), lock, table,
           [this](VehicleSnapshot s) {
               if (observer) observer->tableChanged(std::move(s));
           }),
      historyWaits(lock.executor()) {}

int ReadHourOfItem(int selectedIndex) {
    if (selectedIndex < 0 || selectedIndex >= 23) return 0;
    return selectedIndex + 1;
}

bool IsReadDue(const DateTime& lastRead, const DateTime& now, int hour) {
    const DateTime s = now.date().addSeconds(std::int64_t(hour) * 3600);
    return s > lastRead && now > s;
}

DateTime PlannedRead(const DateTime& now, int hour) {
    DateTime p = now.date().addSeconds(std::int64_t(hour) * 3600);
    if (now > p) p = p.addDays(1);
    return p;
}

asio::awaitable<void> IdTCPServer1Execute(SocketConnection& connection, ServerContext& context) {
    connection.setDeadline(SteadyClock::now() + context.timing.sessionLimit);
    Session session(connection, context);
    std::exception_ptr failure;
    try {
        co_await session.run();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!connection.stopped()) {
        try {
            co_await connection.pauseWhileConnected(context.timing.closingPause);
        } catch (...) {
        }
    }
    if (connection.isOpen()) {
        logDisconnect(session.registration, context.clock);
        try {
            connection.close();
        } catch (const std::exception& e) {
            logCloseProblem(session.registration, e.what(), context.clock);
        }
    }
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> ServeConnection(std::shared_ptr<SocketConnection> connection, ServerContext& context) {
    if (context.observer) context.observer->connectionOpened(context.packetCounter.load());
    co_await IdTCPServer1Execute(*connection, context);
}
