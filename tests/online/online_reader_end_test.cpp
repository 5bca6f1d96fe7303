// How a read of the reader `online` ends: its result line written while it still holds the port, a
// full disk that fails the read with its code, and vehicle names that are no folder of the register.
#include "FileSizeLimit.h"
#include "online_ReaderProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
namespace online_reader_end_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OnlineReaderEndTest : public ReaderProcessTest {};

// A reader the test no longer waits for is not left behind.
struct Reaped {
    pid_t pid;
    ~Reaped() {
        if (::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Until its line is written the reader holds the port, so no probe finds it free and gives it to
// another vehicle before the line is there. The log file is a FIFO here: writing the line waits
// until the test reads it, and meanwhile the port must stay taken.
TEST_F(OnlineReaderEndTest, TheResultLineIsWrittenBeforeThePortIsReleased) {
    fs::remove(log);
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    const pid_t pid = start();
    const Reaped reaped{pid};
    ASSERT_TRUE(modem.waitFor("ATH"));
    // Long past the hang-up's own steps: a reader that released first has done so by now.
    bool held = true;
    for (const auto until = std::chrono::steady_clock::now() + 2s;
         held && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms))
        held = !portFree();
    EXPECT_TRUE(held) << "the port was free before the result line was written";
    const int fifo = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    std::string line;
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until;) {
        pollfd p{fifo, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fifo, buf, sizeof buf);
        if (n > 0) line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fifo);
    EXPECT_EQ(line, "7=WX1234\t1\r\n");
    EXPECT_EQ(wait(pid), 0);
    EXPECT_TRUE(portFree());
}

// A write that does not fit fails the read with its code, nothing half-stored, instead of the
// file-size signal ending the reader without a result line. The reader is started with the
// signal's default action, as a shell would start it.
TEST_F(OnlineReaderEndTest, AFullDiskFailsTheReadWithItsCode) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    {
        // Room for the result line, not for the archive (a ZIP of a 256 KiB image).
        const FileSizeLimit limit(100);
        ASSERT_TRUE(limit.set());
        pid = startAs("WX1234", "5551234", "7", &attributes);
    }
    posix_spawnattr_destroy(&attributes);
    const Reaped reaped{pid};
    int status = 0;
    for (const auto until = std::chrono::steady_clock::now() + 120s;
         ::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(logText(), "7=WX1234\t-19\r\n");
    EXPECT_TRUE(modem.saw("AD:0012A4FF00003B01")) << "the download itself came";
    EXPECT_EQ(modem.count("DC:"), 0) << "nothing deleted that was not stored";
    for (const auto& entry : fs::directory_iterator(vehicle)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "online.log" || name == "WX1234log.txt")
            << name << " left in the vehicle's folder";
    }
    EXPECT_TRUE(portFree());
}

// The vehicle names a folder of the register: never a path, and never one above the data folder.
TEST_F(OnlineReaderEndTest, AVehicleThatIsNoFolderNameIsRefused) {
    int counter = 0;
    for (const std::string name : {"..", ".", "WX/1", "../WX1234", ""}) {
        SCOPED_TRACE(name);
        WriteFileAtomically(log, "");
        const std::string key = std::to_string(++counter);
        EXPECT_EQ(wait(startAs(name, "5551234", key)), 1);
        EXPECT_EQ(logText(), key + "=" + name + "\t-1\r\n");
    }
    EXPECT_TRUE(modem.log().empty());
    for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
        EXPECT_NE(entry.path().extension(), ".sve") << entry.path();
}

} // namespace online_reader_end_test
} // namespace
