/*
 * Runs the server as a service without a window, from start-up checks to an orderly close. Signals
 * become bytes in a socket pair that the Qt event loop reads, so the shutdown work runs on the
 * main thread and not in a signal handler. What the server reports from its various threads passes
 * through an observer into one journal that writes whole lines to standard error. Start-up runs in
 * a fixed order: signals, single-instance guard, opening the server, the web pages, then
 * listening. Timers afterwards feed the watchdog and the status line for systemd through round
 * trips into the server's threads.
 */
#include "BeaconhallService.h"

#include "BeaconhallServer.h"
#include "BeaconhallWeb.h"
#include "Cp1250.h"
#include "OneInstance.h"
#include "PageArchive.h"
#include "SystemdNotifier.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {
namespace beaconhall_service {

// The handler writes to end 1 and the event loop reads end 0. It has to be global because a signal
// handler receives no context pointer.
int signalPipe[2] = {-1, -1};

// May interrupt any thread at any point, so it does nothing but write(), which is
// async-signal-safe. Locking, allocating or logging here could deadlock.
void onSignal(int signal) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// Standard error, one line each, whole lines from any thread. Under systemd's journal each line
// carries its priority, so `journalctl -p err` finds the failures.
class Journal {
  public:
    // The values are syslog levels and are printed as they stand between the angle brackets, so
    // they must not be renumbered.
    enum Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

    Journal() : m_prefixed(toJournal()) {}

    // Under the journal an Error with text "x" goes out as "<3>Beaconhall: x", elsewhere as
    // "Beaconhall: x". Callable from any thread, since the mutex is held until the line is out.
    void line(Priority priority, const std::string& text) {
        std::string out = m_prefixed ? "<" + std::to_string(int(priority)) + ">" : std::string();
        out += "Beaconhall: " + text;
        // A text with line breaks in it stays one entry.
        for (char& c : out)
            if (c == '\n' || c == '\r') c = ' ';
        out += '\n';
        // One write a line, so no other writer's bytes come between.
        std::lock_guard guard(m_mutex);
        // write() may take just part of the line, so the loop goes on from what is done. An
        // interrupted call is repeated; on another error the rest of the line is dropped, as there
        // is nowhere left to report it.
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(2, out.data() + done, out.size() - done);
            if (n <= 0 && errno != EINTR) return;
            if (n > 0) done += std::size_t(n);
        }
    }

  private:
    // JOURNAL_STREAM names the stream systemd connected; standard error must still be it.
    static bool toJournal() {
        // The variable holds "device:inode", for example "8:1234". A process whose standard error
        // was redirected to a file still inherits it, so the numbers are compared with those of
        // descriptor 2 and a mismatch means no prefixes.
        const char* stream = std::getenv("JOURNAL_STREAM");
        struct stat st {};
        if (!stream || ::fstat(2, &st) != 0) return false;
        return std::string(stream) == std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }

    bool m_prefixed;
    std::mutex m_mutex;
};

// The service's observer: what the window would show goes to the journal; the grid's news is for
// no one.
class JournalObserver final : public ServerObserver {
  public:
    explicit JournalObserver(Journal& journal) : m_journal(journal) {}

    void connectionOpened(std::int32_t) override {}
    void connectionCountChanged(int) override {}
    void tableChanged(VehicleSnapshot) override {}
    // Any stage other than Stored counts as a failed read-out, and the note then carries the
    // reason.
    void downloadEnded(const std::string& nazwa, const DownloadProgress& outcome) override {
        if (outcome.stage == DownloadProgress::Stage::Stored)
            m_journal.line(Journal::Info, nazwa + ": odczyt zapisany" +
                                              (outcome.note.empty() ? std::string() : " (" + outcome.note + ")"));
        else
            m_journal.line(Journal::Warning, nazwa + ": odczyt nieudany: " + outcome.note);
    }
    void sessionFailed(const std::string& what) override {
        m_journal.line(Journal::Warning, "sesja przerwana: " + what);
    }
    void failed(const std::string& what) override { m_journal.line(Journal::Error, what); }
    // As err.txt has them: a line a minute per address or vehicle at most.
    void deviceRefused(const DeviceRefusal& refusal) override {
        // The detail is in code page 1250 while the journal gets UTF-8, hence the conversion.
        if (refusal.logged) m_journal.line(Journal::Warning, Utf8FromCp1250(refusal.detail));
    }
    void note(const std::string& text) override { m_journal.line(Journal::Notice, text); }

  private:
    Journal& m_journal;
};

// Returns false before any handler is installed if the socket pair cannot be made. Handlers must
// come after the pair, as onSignal writes to it.
bool catchSignals(bool user1) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART a signal could make blocking calls in the server's threads fail with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // With no hook SIGUSR1 keeps its default action, which ends the process.
    if (user1) ::sigaction(SIGUSR1, &action, nullptr);
    return true;
}

} // namespace beaconhall_service
} // namespace

// Counts of 3, 2, 17 and 1 give "pojazdów: 3, połączeń: 2, pakietów: 17, pobierań: 1".
std::string ServiceStatusText(const ServerCounts& counts) {
    return "pojazdów: " + std::to_string(counts.vehicles) + ", połączeń: " + std::to_string(counts.openConnections) +
           ", pakietów: " + std::to_string(counts.packetCounter) + ", pobierań: " + std::to_string(counts.downloads);
}

// Needs an existing QCoreApplication, whose event loop it runs until SIGTERM or SIGINT. Returns 1
// when start-up fails or the settings cannot be written, otherwise 0.
int RunBeaconhallService(const std::vector<std::string>& arguments, const std::filesystem::path& programFolder,
                         const ServiceHooks& hooks) {
    using namespace beaconhall_service;
    Journal journal;
    // Before any thread starts, so a signal during start-up waits in the pipe.
    if (!catchSignals(bool(hooks.onUser1))) {
        journal.line(Journal::Error, "nie można przechwycić sygnałów zakończenia");
        return 1;
    }
    const bool serviceMode = !arguments.empty() && arguments[0] == "sv";

    QObject owner;
    TOneInstance guard(&owner);
    guard.ShowError = [&](const std::string& text) { journal.line(Journal::Error, text); };
    guard.ShowWarning = [&](const std::string& text) { journal.line(Journal::Warning, text); };
    guard.check(QStringLiteral("Serwer pozycjonowania"));
    if (guard.endRequested()) {
        journal.line(Journal::Error, "W pamięci jest już uruchomiona jedna kopia programu (blokada " +
                                         TOneInstance::lockPathFor(TOneInstance::runningExecutableFileName()) +
                                         ").");
        return 1;
    }
    if (!ArchivingWorks()) {
        journal.line(Journal::Error, "Brak pliku ZipDll.dll, kontynuacja pracy niemożliwa !");
        return 1;
    }

    // Declared before the server and so destroyed after it, because checkAlive answers use it from
    // the server's threads.
    const SystemdNotifier notifier;
    JournalObserver observer(journal);
    BeaconhallSetup setup;
    setup.programFolder = programFolder;
    setup.serviceMode = serviceMode;
    setup.snapshots = false;
    BeaconhallServer server(setup, observer);
    const ServerStartUp& startUp = server.open();
    if (!startUp.failure.empty()) {
        journal.line(Journal::Error, startUp.failure);
        return 1;
    }
    // As the argument "start" does: no confirmation, the listener at once.
    if (!startUp.portProblem.empty()) {
        journal.line(Journal::Error, startUp.portProblem + " Serwer nie został uruchomiony.");
        return 1;
    }
    // The pages are no part of serving the devices: without them the service goes on.
    BeaconhallWeb web(server, programFolder, [&](const std::string& text) { journal.line(Journal::Info, text); });
    for (const std::string& problem : web.problems())
        journal.line(Journal::Warning, "[Www]: " + problem);
    if (!web.startUpText().empty())
        journal.line(web.failed() ? Journal::Error : Journal::Notice, web.startUpText());
    // The dereference relies on the portProblem check above, which has already turned away a value
    // that is no port.
    const std::uint16_t port = *PortNumber(startUp.settings.Port);
    try {
        server.start(port);
    } catch (const std::exception& e) {
        journal.line(Journal::Error, ListenFailureText(port, e));
        return 1;
    }
    journal.line(Journal::Notice,
                 "nasłuch na porcie " + std::to_string(server.listeningPort()) + ", dane w " +
                     server.dataFolder().string() +
                     (serviceMode ? ", tryb serwisowy: dane w pojazdach nie są kasowane"
                                  : (startUp.settings.Odpytywac ? ", odczytane dane są kasowane w pojazdach"
                                                                : ", bez odczytu danych (Odpytywac=0)")));
    // The listener accepts from here on.
    notifier.ready(ServiceStatusText({0, 0, server.packetCounter(), 0}));

    // The watchdog is fed only once the sessions' thread and the history writer have both answered.
    QTimer watchdog;
    if (const auto limit = notifier.watchdogLimit(); limit.count() > 0) {
        QObject::connect(&watchdog, &QTimer::timeout, [&] { server.checkAlive([&](const ServerCounts&) { notifier.watchdog(); }); });
        // Fires at half the limit or sooner: a count of 30000000 gives 15000 ms. The floor of 1
        // avoids a zero interval, which would fire on every pass of the event loop.
        watchdog.start(int(std::max<std::int64_t>(1, limit.count() / 2000)));
    }
    QTimer status;
    QObject::connect(&status, &QTimer::timeout, [&] {
        server.checkAlive([&](const ServerCounts& counts) { notifier.status(ServiceStatusText(counts)); });
    });
    if (notifier.active()) status.start(60000);

    int ended = 0;
    // A signal that came during start-up is still waiting in the pair, so it is handled as soon as
    // exec() runs.
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char byte = 0;
        if (::read(signalPipe[0], &byte, 1) != 1) return;
        // SIGUSR1 runs the hook here on the main thread and the service carries on; any other byte
        // is kept as the reason for ending and leaves exec().
        if (byte == SIGUSR1) {
            if (hooks.onUser1) hooks.onUser1(server);
            return;
        }
        ended = byte;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();

    notifier.stopping();
    // Both timers stop before the close, so no new round trips are started into threads that are
    // about to end.
    watchdog.stop();
    status.stop();
    journal.line(Journal::Notice, std::string("zakończenie pracy (") + (ended == SIGINT ? "SIGINT" : "SIGTERM") + ")");
    int exitStatus = 0;
    // A failed write changes the exit status but must not skip close(), which still has the table
    // and the history's queue to put on disk.
    try {
        server.writeSettings(server.settings());
    } catch (const std::exception& e) {
        journal.line(Journal::Error, std::string("ustawienia nie zostały zapisane: ") + e.what());
        exitStatus = 1;
    }
    server.close();
    return exitStatus;
}
