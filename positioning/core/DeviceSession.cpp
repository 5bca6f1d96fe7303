#include "DeviceSession.h"

#include "Aktualne.h"
#include "Conversions.h"
#include "LinkEscaping.h"
#include "Logs.h"
#include "PageArchive.h"
#include "PositionFrame.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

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

    const Clock& clock() const { return ctx.clock; }
    const SessionTiming& timing() const { return ctx.timing; }

    void refresh() {
        RefreshGridTable(ctx.table, [this](VehicleSnapshot s) {
            if (ctx.observer) ctx.observer->tableChanged(std::move(s));
        });
    }

    // Runs f on the file thread and resumes here; f's exception reaches the caller.
    template <typename F> asio::awaitable<void> onFileThread(F f) {
        auto executor = co_await asio::this_coro::executor;
        asio::steady_timer done(executor, asio::steady_timer::time_point::max());
        std::exception_ptr error;
        asio::post(ctx.fileThread, [&] {
            try {
                f();
            } catch (...) {
                error = std::current_exception();
            }
            asio::post(executor, [&done] { done.cancel(); });
        });
        co_await done.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (error) std::rethrow_exception(error);
    }

    // Past the cap the download text is not believed: the session ends with a note in err2.txt.
    bool withinDownloadLimit(std::size_t size) {
        if (size <= timing().downloadLimit) return true;
        AppendLog(registration + " dane odebrane przekraczaja limit " +
                      std::to_string(timing().downloadLimit) + " bajtow, sesja przerwana",
                  LogFiles::Err2, clock());
        return false;
    }

    // Steps 6 to 12: returns whether the read-out is due.
    asio::awaitable<bool> recordPosition() {
        co_await ctx.lock.lock();
        bool due = false;
        std::exception_ptr failure;
        try {
            logLockEnter(registration, clock());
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
            try {
                ctx.table.post(row);
                refresh();
            } catch (const std::exception& e) {
                logPostFailure(e.what(), clock());
                throw;
            }
            co_await onFileThread([this] { SaveCurrentTable(ctx.table, ctx.dataFolder); });
            due = ctx.odbieraj.load();
            const VehicleRow* stored = ctx.table.find(registration);
            const DateTime now = clock().now();
            if (due && stored && stored->ODCZYT) due = IsReadDue(*stored->ODCZYT, now, ctx.readHour.load());
            if (due && stored && stored->PROBA_ODCZYTU)
                due = now.secondsSinceEpoch() - stored->PROBA_ODCZYTU->secondsSinceEpoch() >
                      timing().retryGap.count();
            if (due && stored) {
                VehicleRow attempt = *stored;
                attempt.PROBA_ODCZYTU = now;
                ctx.table.post(std::move(attempt));
                refresh();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        leaveLock(failure);
        co_return due;
    }

    // Logs the leave line and releases the lock whatever happened, then passes on the failure.
    void leaveLock(std::exception_ptr failure) {
        try {
            logLockLeave(registration, clock());
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        ctx.lock.unlock();
        if (failure) std::rethrow_exception(failure);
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
        PageTable& pages = ctx.pages;
        pages.ClearPageTable();
        PageRepeats repeats;
        int p = pages.ScanPages(buffer);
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
            p = pages.ScanPages(buffer);
        }
        PageRepeats::checkAllGood(pages);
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

    // Steps 20 to 27.
    asio::awaitable<void> storeDownload(std::string buffer) {
        co_await ctx.lock.lock();
        std::exception_ptr failure;
        try {
            const bool repaired = co_await repeatBadPages(buffer);
            logLockEnter(registration, clock());
            if (repaired) {
                // A failed archive write throws here, before ODCZYT moves or the device is told to delete.
                co_await onFileThread(
                    [this] { StorePageArchive(ctx.pages, archiveFolder, registration, clock()); });
                if (const VehicleRow* found = ctx.table.find(registration)) {
                    VehicleRow row = *found;
                    const DateTime now = clock().now();
                    row.ODCZYT = now;
                    row.PROBA_ODCZYTU = now;
                    row.LICZNIK_ODCZYTOW = row.LICZNIK_ODCZYTOW.value_or(0) + 1; // empty counts as 0
                    ctx.table.post(std::move(row));
                    refresh();
                }
                co_await onFileThread([this] { SaveCurrentTable(ctx.table, ctx.dataFolder); });
                if (ctx.kasuj.load()) co_await deleteDeviceData(lastPage);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        leaveLock(failure);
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
            co_await connection.pause(context.timing.closingPause);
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
