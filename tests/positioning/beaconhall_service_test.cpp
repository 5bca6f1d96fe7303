// `Beaconhall --usluga` as systemd runs it: a real process without any display, its notify messages
// read from a datagram socket named in NOTIFY_SOCKET, ended by SIGTERM.
#include "Aktualne.h"
#include "FileIo.h"
#include "IniFile.h"
#include "TestPaths.h"

#include "ScratchFolder.h"
#include "positioning_LoopbackProcess.h"
#include "positioning_devicesim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>

namespace {
namespace beaconhall_service_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const fs::path beaconhall = fs::path(kestaBinaryDir()) / "positioning/ui/Beaconhall";
const fs::path probe = fs::path(kestaBinaryDir()) / "tests/beaconhall_service_probe";

// The service manager's end of the notify protocol: an abstract datagram socket of this test.
class NotifySocket {
  public:
    NotifySocket() : m_name("beaconhall_test_" + std::to_string(::getpid())) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, m_name.data(), m_name.size()); // sun_path[0] = 0: abstract
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + m_name.size());
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0) ADD_FAILURE() << "bind";
    }
    ~NotifySocket() { ::close(m_fd); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    std::string environmentValue() const { return "@" + m_name; }

    // The next message within the limit, with the moment it came; empty when none came.
    std::string next(std::chrono::milliseconds limit, SteadyClock::time_point* at = nullptr) {
        timeval tv{};
        tv.tv_sec = limit.count() / 1000;
        tv.tv_usec = (limit.count() % 1000) * 1000;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (at) *at = SteadyClock::now();
        return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
    }

    // Messages until one starts with the text, within the limit; whether it came.
    bool waitFor(const std::string& start, std::chrono::milliseconds limit, std::string* message = nullptr) {
        const auto until = SteadyClock::now() + limit;
        while (SteadyClock::now() < until) {
            const std::string m = next(std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()) + 1ms);
            if (m.rfind(start, 0) == 0) {
                if (message) *message = m;
                return true;
            }
        }
        return false;
    }

  private:
    std::string m_name;
    int m_fd = -1;
};

class Service : public ::testing::Test {
  protected:
    void SetUp() override {
        port = freePort();
        writeIni("Odpytywac=0\r\n");
    }
    void TearDown() override {
        for (pid_t pid : pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    void writeIni(const std::string& lines) {
        std::ofstream(folder.path() / "serwer.ini", std::ios::trunc)
            << "[Ustawienia]\r\nPort=" << port << "\r\nKatalog=dane\r\n" << lines;
    }

    // The program under the name Beaconhall in the folder, as an unattended machine starts it: no
    // display, its own runtime folder, standard error to a file. watchdogUsec: 0 for no watchdog.
    // journal: standard error as systemd's journal stream (JOURNAL_STREAM naming it). home: the
    // program's folder, also its runtime folder and current folder (the scratch folder if empty).
    pid_t start(const fs::path& program, std::vector<std::string> args, long watchdogUsec = 0,
                bool journal = false, fs::path home = {}) {
        if (home.empty()) home = folder.path();
        const fs::path copy = home / "Beaconhall";
        if (!fs::exists(copy)) fs::copy_file(program, copy);
        args.insert(args.begin(), copy.string());
        const std::string notify = notifySocket.environmentValue();
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(home.c_str()) != 0) ::_exit(127);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::unsetenv("QT_QPA_PLATFORM");
            ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
            ::setenv("NOTIFY_SOCKET", notify.c_str(), 1);
            if (watchdogUsec > 0) {
                ::setenv("WATCHDOG_USEC", std::to_string(watchdogUsec).c_str(), 1);
                ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
            }
            std::freopen("service.err", "a", stderr);
            struct stat st {};
            if (journal && ::fstat(2, &st) == 0)
                ::setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
            else
                ::unsetenv("JOURNAL_STREAM");
            std::freopen("service.out", "a", stdout);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        pids.push_back(pid);
        return pid;
    }

    // The exit status, or -1 when the process did not end by itself within the limit.
    int exitStatus(pid_t pid, std::chrono::seconds limit = 30s) {
        const auto until = SteadyClock::now() + limit;
        int status = 0;
        while (SteadyClock::now() < until) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pids.erase(std::remove(pids.begin(), pids.end(), pid), pids.end());
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

    std::string errors() const { return ReadWholeFile(folder.path() / "service.err"); }

    ScratchFolder folder{"beaconhall_service"};
    NotifySocket notifySocket;
    std::uint16_t port = 0;
    std::vector<pid_t> pids;
};

TEST_F(Service, RunsWithoutADisplayRecordsFramesAndEndsCleanlyOnSigterm) {
    if (!fs::exists(beaconhall)) GTEST_SKIP() << "built without windows";
    const pid_t pid = start(beaconhall, {"--usluga"});
    std::string ready;
    ASSERT_TRUE(notifySocket.waitFor("READY=1", 30s, &ready)) << errors();
    EXPECT_TRUE(accepts(port)) << "ready means listening";
    EXPECT_NE(ready.find("\nSTATUS=pojazdów: 0, połączeń: 0, pakietów: 1, pobierań: 0"), std::string::npos)
        << ready;

    const SimRun run = runDevicesim(port, "--fleet 3 --prefix SX --limit 60000");
    ASSERT_EQ(run.devices.size(), 3u) << run.output;
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(notifySocket.waitFor("STOPPING=1", 30s));
    EXPECT_EQ(exitStatus(pid), 0) << errors();

    VehicleTable table;
    ReadAktualneText(ReadWholeFile(folder.path() / "dane/Aktualne.txt"), table);
    EXPECT_EQ(table.size(), 3u);
    // Written at the end as the window's close writes it; normal mode always deletes.
    const IniFile ini(folder.path() / "serwer.ini");
    EXPECT_EQ(ini.readString("Ustawienia", "Kasowac", "-"), "1");
    EXPECT_EQ(ini.readString("Ustawienia", "Godzina", "-"), "0");
    EXPECT_EQ(ini.readString("Ustawienia", "Port", "-"), std::to_string(port));
    const std::string err = errors();
    EXPECT_NE(err.find("Beaconhall: nasłuch na porcie " + std::to_string(port)), std::string::npos) << err;
    EXPECT_NE(err.find("Beaconhall: zakończenie pracy (SIGTERM)"), std::string::npos) << err;
    EXPECT_EQ(ReadWholeFile(folder.path() / "log.txt").find("Bledna pozycja"), std::string::npos);
}

// An unattended machine may keep everything in one folder: the program, its runtime folder and its
// data. The single-instance guard's file and the data folder's lock are then in one folder, and the
// server must not take its own guard for another server.
TEST_F(Service, StartsWithTheDataFolderForItsRuntimeFolder) {
    if (!fs::exists(beaconhall)) GTEST_SKIP() << "built without windows";
    std::ofstream(folder.path() / "serwer.ini", std::ios::trunc) << "[Ustawienia]\r\nPort=" << port
                                                                  << "\r\nKatalog=.\r\nOdpytywac=0\r\n";
    const pid_t pid = start(beaconhall, {"--usluga"});
    ASSERT_TRUE(notifySocket.waitFor("READY=1", 30s)) << errors();
    ::kill(pid, SIGTERM);
    EXPECT_EQ(exitStatus(pid), 0) << errors();
}

// The single-instance guard keys on the runtime folder: a second server started from another
// program folder by another session passes it, and the data folder's own lock stops it before it
// touches a file there.
TEST_F(Service, ASecondServerOnTheDataFolderEndsWhereverItWasStartedFrom) {
    if (!fs::exists(beaconhall)) GTEST_SKIP() << "built without windows";
    start(beaconhall, {"--usluga"});
    ASSERT_TRUE(notifySocket.waitFor("READY=1", 30s)) << errors();
    const fs::path other = folder.path() / "drugi";
    fs::create_directory(other);
    std::ofstream(other / "serwer.ini") << "[Ustawienia]\r\nPort=" << freePort() << "\r\nKatalog="
                                        << (folder.path() / "dane").string() << "\r\n";
    // A crash's leftover, as a start-up would remove it: the second server must not get that far.
    const fs::path leftover = folder.path() / "dane" / ".Aktualne.txt.kesta-tmp.AbC123";
    std::ofstream(leftover) << "pół pliku";
    const pid_t second = start(beaconhall, {"--usluga"}, 0, false, other);
    EXPECT_EQ(exitStatus(second), 1);
    const std::string err = ReadWholeFile(other / "service.err");
    EXPECT_NE(err.find("Beaconhall: W pamięci jest już uruchomiona jedna kopia programu. Katalog danych " +
                       (folder.path() / "dane").string() + " obsługuje już inny serwer."),
              std::string::npos)
        << err;
    EXPECT_TRUE(fs::exists(leftover)) << "the second server cleaned the first one's folder";
    EXPECT_EQ(notifySocket.next(200ms), "") << "the second told no readiness";
}

// What keeps the service from starting ends it at once, with the reason on standard error, no
// readiness told and serwer.ini as it was.
TEST_F(Service, AFailureAtStartExitsNonZeroWithThePolishReason) {
    if (!fs::exists(beaconhall)) GTEST_SKIP() << "built without windows";
    struct Case {
        const char* what;
        std::string reason;
        bool journal; // under the journal the line carries the error priority
    };
    const Case cases[] = {
        {"port taken", "Beaconhall: Nie można uruchomić serwera na porcie " + std::to_string(port) +
                           ": port jest już zajęty przez inny program.", false},
        {"data folder unusable",
         "<3>Beaconhall: Nie można było utworzyc katalogu dla danych : brak/dane dalsza praca niemożliwa !\n", true},
        {"a second copy", "Beaconhall: W pamięci jest już uruchomiona jedna kopia programu", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        asio::io_context io;
        asio::ip::tcp::acceptor taken(io);
        pid_t first = -1;
        if (what == "port taken") {
            taken = asio::ip::tcp::acceptor(io, {asio::ip::tcp::v4(), port});
        } else if (what == "data folder unusable") {
            std::ofstream(folder.path() / "serwer.ini", std::ios::trunc)
                << "[Ustawienia]\r\nPort=" << port << "\r\nKatalog=brak/dane\r\n";
        } else {
            first = start(beaconhall, {"--usluga"});
            ASSERT_TRUE(notifySocket.waitFor("READY=1", 30s)) << errors();
        }
        const std::string ini = ReadWholeFile(folder.path() / "serwer.ini");
        fs::remove(folder.path() / "service.err");
        const pid_t pid = start(beaconhall, {"--usluga"}, 0, c.journal);
        EXPECT_EQ(exitStatus(pid), 1);
        EXPECT_NE(errors().find(c.reason), std::string::npos) << errors();
        EXPECT_EQ(notifySocket.next(200ms), "") << "no readiness told";
        EXPECT_EQ(ReadWholeFile(folder.path() / "serwer.ini"), ini);
        if (first > 0) {
            ::kill(first, SIGTERM);
            EXPECT_EQ(exitStatus(first), 0);
            notifySocket.waitFor("STOPPING=1", 5s);
        }
        writeIni("Odpytywac=0\r\n");
    }
}

// The watchdog is fed at half its limit only while the sessions' thread and the history writer
// answer; held for two seconds, the server is not fed, and then it is again.
TEST_F(Service, WatchdogPingsStopWhileTheSessionsThreadIsHeld) {
    const pid_t pid = start(probe, {"sv"}, 400000);
    ASSERT_TRUE(notifySocket.waitFor("READY=1", 30s)) << errors();
    const auto pingsWithin = [&](std::chrono::milliseconds span) {
        int pings = 0;
        const auto until = SteadyClock::now() + span;
        while (SteadyClock::now() < until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
            if (notifySocket.next(left + 1ms) == "WATCHDOG=1") ++pings;
        }
        return pings;
    };
    // The first ping waits for the history writer's first answer, which a loaded machine delays.
    ASSERT_TRUE(notifySocket.waitFor("WATCHDOG=1", 30s)) << errors();
    EXPECT_GE(pingsWithin(1200ms), 3) << "every 200 ms";
    ::kill(pid, SIGUSR1);
    std::this_thread::sleep_for(300ms); // a ping already on its way may still come
    while (!notifySocket.next(1ms).empty()) {
    }
    EXPECT_EQ(pingsWithin(1200ms), 0) << "held: no sign of life";
    std::this_thread::sleep_for(700ms);
    EXPECT_GE(pingsWithin(1200ms), 3) << "free again";
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(notifySocket.waitFor("STOPPING=1", 30s));
    EXPECT_EQ(exitStatus(pid), 0) << errors();
}

// The unit file as systemd reads it, its program folder moved to one holding a program: no word
// of it unknown or unparsable.
TEST(ServiceUnit, SystemdReadsItWithoutAComplaint) {
    if (std::system("command -v systemd-analyze > /dev/null 2>&1") != 0) GTEST_SKIP() << "no systemd-analyze";
    ScratchFolder folder("beaconhall_unit");
    fs::create_directory(folder.path() / "prog");
    fs::copy_file(probe, folder.path() / "prog/Beaconhall");
    std::string unit = ReadWholeFile(fs::path(kestaSourceDir()) / "deploy/beaconhall.service");
    for (std::size_t at; (at = unit.find("/opt/beaconhall")) != std::string::npos;)
        unit.replace(at, 15, (folder.path() / "prog").string());
    EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
    EXPECT_NE(unit.find("WatchdogSec="), std::string::npos);
    std::ofstream(folder.path() / "beaconhall.service") << unit;
    const std::string command =
        "systemd-analyze verify " + (folder.path() / "beaconhall.service").string() + " > " +
        (folder.path() / "verify.out").string() + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadWholeFile(folder.path() / "verify.out"), "");
}

} // namespace beaconhall_service_test
} // namespace
