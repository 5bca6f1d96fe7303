#include "FileIo.h"
#include "Logs.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
namespace logs_test {

namespace fs = std::filesystem;

// Logs go to the current folder: each test runs in a fresh one.
class LogsTest : public ::testing::Test {
  protected:
    ScratchFolder m_scratch{"kesta_logs", true};
    const fs::path m_folder = m_scratch.path();
    FakeClock m_clock{DateTime::fromParts(2006, 3, 1, 9, 5, 7)};
};

TEST_F(LogsTest, EntryBytesAndAppending) {
    AppendLog("ABC", "x.txt", m_clock);
    EXPECT_EQ(ReadWholeFile(m_folder / "x.txt"), "01-03-2006 09:05:07\nABC\r\n");
    m_clock.set(DateTime::fromParts(2006, 3, 2));
    const std::string raw("a\0b\r\nc\xFF", 7);
    AppendLog(raw, "x.txt", m_clock);
    // At exactly midnight the time is left out.
    EXPECT_EQ(ReadWholeFile(m_folder / "x.txt"), "01-03-2006 09:05:07\nABC\r\n02-03-2006\n" + raw + "\r\n");
}

TEST_F(LogsTest, FailureReachesTheCaller) {
    EXPECT_THROW(AppendLog("ABC", "missing/x.txt", m_clock), LogError);
    fs::create_directory(m_folder / "folder.txt");
    EXPECT_THROW(AppendLog("ABC", "folder.txt", m_clock), LogError);
}

TEST_F(LogsTest, EveryEntryGoesToItsFileWithItsText) {
    struct Case {
        std::function<void()> write;
        std::string file;
        std::string message;
    };
    const std::string raw("WX12345\0", 8);
    const std::vector<Case> cases = {
        {[&] { logPositionArrives(m_clock); }, "log.txt", "przychodzi pozycja"},
        {[&] { logRepeatPhaseStart(m_clock); }, "log.txt", "poczatek analizy"},
        {[&] { logPageRepeat(37, m_clock); }, "log.txt", "Repeta strony : 0037"},
        {[&] { logDeleteStart(2, m_clock); }, "log.txt", "0002"},
        {[&] { logDeleteStart(1023, m_clock); }, "log.txt", "1023"},
        {[&] { logDeleteConfirmed(m_clock); }, "log.txt", "Mam potwierdzenie skasowania."},
        {[&] { logRegistration("WX12345", raw, m_clock); }, "WX12345log.txt", "nrrej :" + raw},
        {[&] { logDataRequest("WX12345", raw, m_clock); }, "WX12345log.txt", "pytamy licencj\xB9 : " + raw},
        {[&] { logArchiveSize("WX12345", 262144, m_clock); }, "WX12345log.txt",
         "WX12345zapisano 262144 bajtow danych w pliku sve"},
        {[&] { logDisconnect("WX12345", m_clock); }, "WX12345log.txt", "WX12345 rozlaczamy poloczenie"},
        {[&] { logDisconnect("", m_clock); }, "log.txt", " rozlaczamy poloczenie"},
        {[&] { logBadPosition(std::string("\x01\0$", 3), m_clock); }, "err.txt",
         "Bledna pozycja  : " + std::string("\x01\0$", 3)},
        {[&] { logCloseProblem("WX12345", "Socket Error", m_clock); }, "err.txt",
         "WX12345Problem : Socket Error"},
        {[&] { logPostFailure("Key violation", m_clock); }, "err2.txt", "Key violation"},
        {[&] { logIncompleteData("WX12345", "\xAB\xCD", m_clock); }, "err2.txt",
         "WX12345 dane odebrane nie maja DCBA \xAB\xCD"},
        {[&] { logConnectionBroken("WX12345", m_clock); }, "err2.txt", "WX12345 przerwane polaczenie "},
        {[&] { logLockEnter("WX12345", m_clock); }, "lock.txt", "WX12345 wejscie do blokady"},
        {[&] { logLockLeave("WX12345", m_clock); }, "lock.txt", "WX12345 wyjscie z blokady"},
        {[&] { logRawDownload("WX12345", "\x1B\x04", m_clock); }, "surowe.txt", "WX12345:\x1B\x04"},
        {[&] { logRepeatReply("\xAB\xCD\x1B\x02", m_clock); }, "powtorki.txt", "\xAB\xCD\x1B\x02"},
    };
    for (const Case& c : cases) {
        fs::remove(m_folder / c.file);
        c.write();
        EXPECT_EQ(ReadWholeFile(m_folder / c.file), "01-03-2006 09:05:07\n" + c.message + "\r\n")
            << c.message;
    }
}

TEST_F(LogsTest, VehicleLogNameCannotLeaveTheFolder) {
    EXPECT_EQ(vehicleLogName("WX12345"), "WX12345log.txt");
    EXPECT_EQ(vehicleLogName(""), "log.txt");
    EXPECT_EQ(vehicleLogName("../../x"), ".._.._xlog.txt");
    EXPECT_EQ(vehicleLogName(".."), "_log.txt");
    EXPECT_EQ(vehicleLogName("."), "_log.txt");
    EXPECT_EQ(vehicleLogName("..."), "...log.txt");
    // The file name is made safe, the logged text keeps the device's bytes.
    const std::string reg = "A/B\\C\x01";
    logDisconnect(reg, m_clock);
    EXPECT_EQ(ReadWholeFile(m_folder / "A_B_C_log.txt"),
              "01-03-2006 09:05:07\n" + reg + " rozlaczamy poloczenie\r\n");
    EXPECT_FALSE(fs::exists(m_folder / "A"));
}

// A regular file keeps a single O_APPEND write whole, so only a file that takes long writes in pieces
// shows whether appends are serialised: a pipe takes a write of more than PIPE_BUF bytes in pieces,
// and the pieces of other writers fall between them. Entries of 64 KiB, as large as the pipe, make
// every unserialised writer wait for room in the middle of its entry.
TEST_F(LogsTest, ConcurrentAppendsNeverInterleave) {
    ASSERT_EQ(::mkfifo("pipe.txt", 0600), 0);
    // Read and write: opens without waiting for a writer and never reads an end of file.
    const int reader = ::open("pipe.txt", O_RDWR | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    constexpr int threads = 4;
    constexpr int entries = 4;
    constexpr std::size_t length = 65536;
    const std::string head = "01-03-2006 09:05:07\n";
    const std::size_t entrySize = head.size() + length + 2;
    const std::size_t total = entrySize * threads * entries;

    std::string text;
    std::thread drain([&] {
        std::vector<char> chunk(65536);
        pollfd wait{reader, POLLIN, 0};
        while (text.size() < total && ::poll(&wait, 1, 10000) == 1) {
            const ssize_t n = ::read(reader, chunk.data(), chunk.size());
            if (n <= 0) break;
            text.append(chunk.data(), static_cast<std::size_t>(n));
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([this, t] {
            const std::string message(length, static_cast<char>('a' + t));
            for (int k = 0; k < entries; ++k)
                AppendLog(message, "pipe.txt", m_clock);
        });
    for (std::thread& w : workers)
        w.join();
    drain.join();
    ::close(reader);

    ASSERT_EQ(text.size(), total);
    std::vector<int> counts(threads, 0);
    for (std::size_t pos = 0; pos < text.size(); pos += entrySize) {
        ASSERT_EQ(text.compare(pos, head.size(), head), 0) << pos;
        const char letter = text[pos + head.size()];
        ASSERT_EQ(text.find_first_not_of(letter, pos + head.size()), pos + head.size() + length) << pos;
        ASSERT_EQ(text.compare(pos + head.size() + length, 2, "\r\n"), 0) << pos;
        ++counts[static_cast<std::size_t>(letter - 'a')];
    }
    for (int count : counts)
        EXPECT_EQ(count, entries);
}

TEST(PageNumberText, FourDigitsAtLeast) {
    EXPECT_EQ(pageNumberText(0), "0000");
    EXPECT_EQ(pageNumberText(37), "0037");
    EXPECT_EQ(pageNumberText(1003), "1003");
    EXPECT_EQ(pageNumberText(12345), "12345");
    EXPECT_EQ(pageNumberText(-1), "-0001");
}

} // namespace logs_test
} // namespace
