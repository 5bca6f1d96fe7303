#include "DeviceSession.h"

#include "Aktualne.h"
#include "Conversions.h"
#include "DeviceDownload.h"
#include "DownloadStages.h"
#include "FileIo.h"
#include "LinkEscaping.h"
#include "Logs.h"
#include "PageArchive.h"
#include "PositionFrame.h"
#include "ReceivedDownload.h"
#include "RunOnPool.h"
#include "Threads.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {
// The session's own state, one per connection.
struct Session final : DownloadSteps {
    Session(SocketConnection& conn, ServerContext& ctx) : conn(conn), ctx(ctx) {}
    ~Session() override {
        if (place) ctx.budget.leave(*place);
        if (downloading) ctx.active.endDownload(registration);
        if (entered) ctx.active.leave(registration);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    SocketConnection& conn;
    ServerContext& ctx;
    std::string frame;
    std::string registration;
    std::string rawRegistration;
    std::string deviceNumber;
    fs::path archiveFolder;
    // Refused a row (past the bound of rows): no vehicle log is made for it.
    bool refusedRow = false;
    // The vehicle's row was recorded (and the session counts as the vehicle's), and it downloads.
    bool entered = false;
    bool downloading = false;
    // The attempt marked when the download was found due, and the mark before it.
    std::optional<DateTime> attemptAt;
    std::optional<DateTime> previousAttempt;
    // Its place in the line for a share of the budget, while it waits.
    std::shared_ptr<DownloadBudget::Place> place;
    std::optional<DownloadsPerAddress::Slot> fromAddress;
    // The download as the window sees it; empty until one is requested.
    std::optional<DownloadProgress> board;
    // When the frame was in, and when the download reached each stage after it.
    SteadyClock::time_point reportAt;
    std::optional<DownloadStages> stages;

    const Clock& clock() const { return ctx.clock; }
    const SessionTiming& timing() const { return ctx.timing; }
    LogWriter& log() { return ctx.logs; }

    void showDownload() {
        if (board) ctx.downloads.set(registration, *board);
    }

    // Why the download ends unstored, unless a failure tells it.
    void downloadEnds(const char* why) {
        if (board) board->note = why;
    }

    // Runs f while holding the table lock, with the enter and leave lines around the hold. The
    // hold never spans a pause, a wait for the device or for the disk.
    template <typename F> asio::awaitable<void> underLock(F f) {
        const TableLock::Hold held = co_await ctx.lock.hold();
        try {
            logLockEnter(registration, log());
            f();
        } catch (...) {
            logLockLeave(registration, log());
            throw;
        }
        logLockLeave(registration, log());
    }

    // Stores the row and tells the grid; returns the change's number for the save to wait for.
    std::uint64_t post(VehicleRow row) {
        try {
            ctx.table.post(std::move(row));
        } catch (const std::exception& e) {
            logPostFailure(e.what(), log());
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

    void noteRowsRefused() {
        if (!ctx.rowsRefused.event()) return;
        log().append(LogFiles::Err, "limit " + std::to_string(ctx.maxRows) +
                                        " pojazdow osiagniety: nowe numery nie sa zapisywane (ostatni " +
                                        registration + ")");
        ctx.rowsRefused.take();
    }

    // Each kind of pressure has its line at most once a minute.
    void noteBudgetPressed(const std::string& what, OncePerMinute& line) {
        if (!line.event()) return;
        log().append(LogFiles::Err,
                     "pamiec pobieran: " + what + "; zajete " + std::to_string(ctx.budget.held()) + " z " +
                         std::to_string(ctx.budget.limit()) + " bajtow, najwiecej " +
                         std::to_string(ctx.budget.highWater()) +
                         " (zdarzen od ostatniego wpisu: " + std::to_string(line.take()) + ")");
    }

    void noteAddressPressed() {
        if (!ctx.addressPressed.event()) return;
        log().append(LogFiles::Err,
                     "pobierania z jednego adresu: odczyt odlozony; adres " + conn.peerAddress() + " ma " +
                         std::to_string(ctx.addressDownloads.downloads(conn.peerAddress())) +
                         " pobieran naraz, najwiecej " + std::to_string(ctx.addressDownloads.limit()) +
                         " (zdarzen od ostatniego wpisu: " + std::to_string(ctx.addressPressed.take()) + ")");
    }

    // A known registration from another device than the one bound to it: nothing of the frame is
    // taken, the vehicle waits for the operator. Under the table lock.
    DeviceRefusal otherDevice(const std::string& bound, const std::string& device) {
        const std::string& address = conn.peerAddress();
        const bool waits = ctx.bindings.otherDevice(registration, device, address, clock().now()) ==
                           DeviceBindings::Other::Waiting;
        ctx.waitingNews = ctx.waitingNews || waits;
        DeviceRefusal r{DeviceRefusal::Kind::OtherDevice, registration, address, {}, false, device, bound};
        OncePerMinute& line = ctx.otherDeviceLines[registration];
        r.logged = line.event();
        if (r.logged)
            r.detail = "inne urzadzenie: " + registration + " ma zapisane urzadzenie " + bound +
                       ", raport z urzadzenia " + device + " (adres " + address + ") nie zapisany; " +
                       (waits ? "czeka na decyzje operatora" : "urzadzenie odrzucone przez operatora") +
                       " (zdarzen od ostatniego wpisu: " + std::to_string(line.take()) + ")";
        return r;
    }

    // Steps 6 to 12. The position is recorded and saved; a registration bound to another device, a
    // new one past the bound of rows or past its address's quota gets no row. Then one hold decides
    // whether the read-out is due and marks the attempt: a second session of the vehicle, or one
    // refused for its address's downloads, finds it not due. Returns whether it is due.
    asio::awaitable<bool> recordPosition() {
        bool maybeDue = false;
        bool refused = false;
        std::optional<DeviceRefusal> refusal;
        std::uint64_t change = 0;
        std::uint64_t ticket = 0;
        std::optional<VehicleRow> watched;
        Instant receivedAt{};
        co_await underLock([&] {
            if (ctx.observer)
                ctx.observer->connectionCountChanged(ctx.openConnections ? ctx.openConnections() : 0);
            const VehicleRow* found = ctx.table.find(registration);
            const std::string device = HexText(deviceNumber, 1, 16);
            const std::string* bound = ctx.bindingsOn ? ctx.bindings.boundDevice(registration) : nullptr;
            if (bound && *bound != device) {
                refusal = otherDevice(*bound, device);
                refusedRow = true;
                return;
            }
            if (!found && ctx.table.size() >= ctx.maxRows) {
                refused = refusedRow = true;
                return;
            }
            if (!found && !bound && !ctx.trusted(conn.peerAddress())) {
                const NewVehicleQuota::Verdict quota =
                    ctx.quota.admit(conn.peerAddress(), clock().now().secondsSinceEpoch());
                if (!quota.admitted) {
                    refusal = DeviceRefusal{
                        DeviceRefusal::Kind::OverQuota, registration, conn.peerAddress(), {}, quota.logLine};
                    if (quota.logLine)
                        refusal->detail =
                            "limit nowych pojazdow z adresu " + conn.peerAddress() + " osiagniety (" +
                            std::to_string(ctx.quota.perHour()) +
                            " na godzine): nowe numery nie sa zapisywane (ostatni " + registration +
                            ") (zdarzen od ostatniego wpisu: " + std::to_string(quota.events) + ")";
                    refusedRow = true;
                    return;
                }
            }
            if (ctx.bindingsOn && !bound) ctx.bindings.bind(registration, device, clock().now());
            // A vehicle's log begins only once it has a row.
            logRegistration(registration, rawRegistration, log());
            VehicleRow row;
            if (found) row = *found;
            DecodePosition(frame, row);
            row.received = clock().now();
            // The history keeps the same moment, in UTC, from the same clock.
            const Instant received = clock().instant();
            if (ctx.serviceMode) {
                archiveFolder = ctx.dataFolder / row.LICENCJA / "";
                std::error_code ec;
                if (!fs::is_directory(archiveFolder, ec) && !fs::create_directory(archiveFolder, ec))
                    throw std::runtime_error("Blad przy tworzeniu katalogu licencji : " +
                                             archiveFolder.string());
            } else {
                archiveFolder = ctx.dataFolder / "";
            }
            if (ctx.history) ticket = ctx.history->add(row, received);
            if (ctx.positions) {
                watched = row;
                receivedAt = received;
            }
            change = post(std::move(row));
            ctx.active.enter(registration);
            entered = true;
            maybeDue = readOutDue(clock().now()) && !ctx.active.downloading(registration);
        });
        if (refusal) {
            ctx.refused(*refusal);
            co_return false;
        }
        if (refused) {
            noteRowsRefused();
            co_return false;
        }
        if (watched) ctx.positions->position(std::move(*watched), receivedAt);
        co_await ctx.saver.saved(change);
        if (ctx.history) co_await ctx.historyWaits.wait(*ctx.history, ticket, ctx.historyWait);
        if (!maybeDue) co_return false;
        bool due = false;
        bool postponed = false;
        co_await underLock([&] {
            const DateTime now = clock().now();
            if (!readOutDue(now) || ctx.active.downloading(registration)) return;
            // PROBA_ODCZYTU stays: the next report tries again.
            fromAddress = ctx.addressDownloads.admit(conn.peerAddress(), ctx.trusted(conn.peerAddress()));
            if (!fromAddress) {
                postponed = true;
                return;
            }
            VehicleRow attempt = *ctx.table.find(registration);
            previousAttempt = attempt.PROBA_ODCZYTU;
            attempt.PROBA_ODCZYTU = attemptAt = now; // the next save carries it
            post(std::move(attempt));
            downloading = ctx.active.startDownload(registration);
            due = true;
            stages.emplace(reportAt);
        });
        if (postponed) {
            logDownloadPostponedForAddress(registration, conn.peerAddress(), log());
            noteAddressPressed();
        }
        co_return due;
    }

    // Room for the download's bytes, once the pause before the request is over: at once, or after
    // the downloads before it in line have given theirs back; past the wait, or once the device has
    // gone, it is put off to a later report with its old PROBA_ODCZYTU back.
    asio::awaitable<bool> beforeRequest(ReceivedDownload& download) override {
        stages->reach(DownloadStages::Paused);
        place = ctx.budget.line([this] { conn.wake(); });
        if (!place->share) {
            board->stage = DownloadProgress::Stage::Waiting;
            showDownload();
            noteBudgetPressed("czeka na miejsce (w kolejce " + std::to_string(ctx.budget.waiting()) + ")",
                              ctx.budgetWaits);
            co_await conn.pauseWhileConnected(timing().admissionWait);
        }
        const std::shared_ptr<DownloadBudget::Place> mine = std::exchange(place, nullptr);
        if (!mine->share) {
            ctx.budget.leave(*mine);
            co_await underLock([&] {
                const VehicleRow* found = ctx.table.find(registration);
                // Unless the operator's reset has emptied it meanwhile.
                if (!found || found->PROBA_ODCZYTU != attemptAt) return;
                VehicleRow row = *found;
                row.PROBA_ODCZYTU = previousAttempt;
                post(std::move(row));
            });
            downloadEnds("odczyt odlozony: brak wolnej pamieci na pobieranie");
            logDownloadPostponed(registration, log());
            noteBudgetPressed("odczyt odlozony", ctx.budgetPressed);
            co_return false;
        }
        download.admitted(std::move(*mine->share));
        board->stage = DownloadProgress::Stage::Receiving;
        showDownload();
        stages->reach(DownloadStages::Admitted);
        co_return true;
    }

    // An entry holding the download's text, written from where the text lies; a failure to write it
    // ends the session.
    asio::awaitable<void> logText(const DownloadTextEntry& e) {
        std::vector<std::string_view> parts{e.head};
        parts.insert(parts.end(), e.text.begin(), e.text.end());
        parts.push_back(e.tail);
        co_await log().write(e.file, std::move(parts));
    }

    // The download's steps as the server adds to them: its logs and the window's progress.
    void requested() override {
        stages->reach(DownloadStages::Requested);
        logDataRequest(registration, rawRegistration, log());
    }
    void took(const ReceivedDownload& download) override {
        stages->reach(DownloadStages::FirstBytes);
        board->bytes = download.length();
        board->pages = download.pages().goodPages();
        showDownload();
    }
    asio::awaitable<void> scan(std::function<void()> work) override {
        co_await RunOnPool(ctx.downloadThreads, std::move(work));
    }
    void heldBack() override { noteBudgetPressed("odbior wstrzymany", ctx.budgetPressed); }
    asio::awaitable<void> received(const ReceivedDownload& download) override {
        if (download.complete()) stages->reach(DownloadStages::LastPage);
        co_await logText(rawDownloadEntry(registration, download.keptText(), download.length()));
        if (!download.complete())
            co_await logText(incompleteDataEntry(registration, download.keptText(), download.length()));
    }
    void repeatsBegin() override { logRepeatPhaseStart(registration, log()); }
    void scanned(const ReceivedDownload& download) override { board->pages = download.pages().goodPages(); }
    void askingAgain(int page) override {
        board->stage = DownloadProgress::Stage::Repeating;
        ++board->repeats;
        board->page = page;
        showDownload();
        logPageRepeat(registration, page, log());
    }
    void repeatReply(std::string_view reply) override { logRepeatReply(registration, reply, log()); }

    // The archive and the new ODCZYT. The device is told to delete only once both are on disk (their names
    // and their folder synced); any failure before that throws and nothing is deleted. The download's bytes
    // are given back once the archive is stored.
    asio::awaitable<bool> store(std::unique_ptr<ReceivedDownload> download) override {
        download->dropText();
        board->stage = DownloadProgress::Stage::Storing;
        showDownload();
        co_await RunOnPool(ctx.downloadThreads, [&] {
            StorePageArchive(download->pages().table(), archiveFolder, registration, clock(), log());
        });
        download.reset();
        stages->reach(DownloadStages::Archived);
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
        stages->reach(DownloadStages::ReadTimeSaved);
        board->stage = DownloadProgress::Stage::Stored;
        co_return ctx.kasuj.load();
    }
    void deleteBegins(int lastPage) override {
        board->stage = DownloadProgress::Stage::Deleting;
        showDownload();
        logDeleteStart(registration, lastPage, log());
    }
    void deleteSent() override { stages->reach(DownloadStages::DeleteSent); }
    void deleteEnded(bool confirmed) override {
        if (confirmed) logDeleteConfirmed(registration, log());
        board->stage = DownloadProgress::Stage::Stored;
    }

    // A download that ends on one of these ends the session quietly, with its line; the others are
    // failures of the session.
    bool endedQuietly(const DownloadFailure& f) {
        switch (f.end) {
        case DownloadEnd::Incomplete:
            downloadEnds("dane odebrane nie maja DCBA");
            return true;
        case DownloadEnd::LinkClosed:
            logConnectionBroken(registration, log());
            downloadEnds("przerwane polaczenie");
            return true;
        case DownloadEnd::Stalled:
            logDownloadStalled(
                registration,
                std::chrono::duration_cast<std::chrono::seconds>(*timing().downloadStall).count(), log());
            return true;
        case DownloadEnd::TooSlow:
            downloadEnds("pobieranie zbyt wolne");
            logDownloadTooSlow(registration, f.bytes, f.seconds, timing().minDownloadRate, log());
            return true;
        case DownloadEnd::NotRequested:
            return true;
        case DownloadEnd::TooLarge:
            downloadEnds("dane odebrane przekraczaja limit");
            log().append(LogFiles::Err2, registration + " dane odebrane przekraczaja limit " +
                                             std::to_string(timing().downloadLimit) +
                                             " bajtow, sesja przerwana");
            return true;
        default:
            return false;
        }
    }

    // Steps 1 to 27; returns normally for an early end.
    asio::awaitable<void> run() {
        logPositionArrives(log());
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
                conn.buffered(), log());
            co_return;
        }
        conn.setDeadline(sessionDeadline);
        frame = UnescapeText(raw);
        reportAt = SteadyClock::now();
        if (frame.size() != PositionFrameSize) {
            logBadPosition(frame, log());
            co_return;
        }
        ++ctx.packetCounter;
        registration = RegistrationNumber(frame);
        rawRegistration = RawRegistration(frame);
        deviceNumber = DeviceNumber(frame);
        if (!co_await recordPosition()) co_return;

        // The download's bytes and its place among its address's downloads go back when it ends.
        const auto addressSlot = std::move(fromAddress);
        fromAddress.reset();
        auto download = std::make_unique<ReceivedDownload>();
        board = DownloadProgress{};
        board->since = clock().now();
        showDownload();
        try {
            co_await DownloadDeviceData(conn, timing(), deviceNumber, std::move(download), *this);
        } catch (const std::exception& e) {
            const auto* ended = dynamic_cast<const DownloadFailure*>(&e);
            if (!ended || !endedQuietly(*ended)) {
                // Stored already: a delete that fails leaves a note, not a failed download.
                if (board->stage == DownloadProgress::Stage::Deleting) {
                    board->note = e.what();
                    board->stage = DownloadProgress::Stage::Stored;
                }
                throw;
            }
        }
    }
};

// The download's outcome stays on the board until the vehicle's next download starts.
void finishDownload(Session& session, const std::exception_ptr& failure) {
    if (session.stages) logDownloadStages(session.registration, session.stages->text(), session.log());
    if (!session.board) return;
    DownloadProgress& d = *session.board;
    if (d.stage != DownloadProgress::Stage::Stored) {
        d.stage = DownloadProgress::Stage::Failed;
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                d.note = e.what();
            } catch (...) {
                d.note = "nieznany blad";
            }
        }
        if (d.note.empty()) d.note = "polaczenie zakonczone";
    }
    d.since = session.clock().now();
    session.showDownload();
    if (session.ctx.observer) session.ctx.observer->downloadEnded(session.registration, d);
}
} // namespace

ServerContext::ServerContext(const Clock& clock, TableLock& lock, VehicleTable& table)
    : clock(clock), lock(lock), table(table), logs(clock),
      saver(lock, table, saveThread,
            [this](const std::string& text) { WriteFileAtomically(AktualnePath(dataFolder), text); }),
      grid(lock.executor(), lock, table,
           [this](VehicleSnapshot s) {
               for (const SnapshotSink& viewer : viewers)
                   viewer(s);
               if (observer) observer->tableChanged(std::move(s));
           }),
      historyWaits(lock.executor()) {
    NamePoolThreads(saveThread, 1, "zapis");
    NamePoolThreads(downloadThreads, downloadThreadCount, "pobierania");
    historyWaits.setLag({[this](std::chrono::milliseconds bound) { logHistoryBehind(bound.count(), logs); },
                         [this](std::uint64_t cut) { logHistoryCaughtUp(cut, logs); }});
}

void ServerContext::refused(const DeviceRefusal& refusal) {
    switch (refusal.kind) {
    case DeviceRefusal::Kind::OutsideNetworks:
        ++refusedOutside;
        break;
    case DeviceRefusal::Kind::OtherDevice:
        ++refusedOtherDevice;
        break;
    case DeviceRefusal::Kind::OverQuota:
        ++refusedOverQuota;
        break;
    }
    if (refusal.logged) logs.append(LogFiles::Err, refusal.detail);
    if (positions) positions->refused(refusal);
    if (observer) observer->deviceRefused(refusal);
}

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
        connection.peer(); // asked while the socket still knows it
    }
    finishDownload(session, failure);
    if (!connection.stopped()) {
        try {
            co_await connection.pauseWhileConnected(context.timing.closingPause);
        } catch (...) {
        }
    }
    if (connection.isOpen()) {
        logDisconnect(session.registration, context.logs, !session.refusedRow);
        try {
            connection.close();
        } catch (const std::exception& e) {
            logCloseProblem(session.registration, e.what(), context.logs);
        }
    }
    // Stopping the listener ends every session at once; that is the operator's doing, not a failure.
    if (failure && !connection.stopped()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            logSessionFailure(connection.peer(), session.registration, e.what(), context.logs);
        } catch (...) {
        }
    }
    // The session's lines are on file before it counts as ended.
    co_await context.logs.written();
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> ServeConnection(std::shared_ptr<SocketConnection> connection, ServerContext& context) {
    if (context.observer) context.observer->connectionOpened(context.packetCounter.load());
    co_await IdTCPServer1Execute(*connection, context);
}
