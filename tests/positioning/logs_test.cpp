#include "FileIo.h"
#include "LogWriter.h"
#include "Logs.h"
#include "ScratchFolder.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <poll.h>
#include <sstream>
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
    DirectLog m_log{m_clock};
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
        {[&] { logPositionArrives(m_log); }, "log.txt", "przychodzi pozycja"},
        {[&] { logRepeatPhaseStart("WX12345", m_log); }, "log.txt", "WX12345 poczatek analizy"},
        {[&] { logPageRepeat("WX12345", 37, m_log); }, "log.txt", "WX12345 Repeta strony : 0037"},
        {[&] { logDeleteStart("WX12345", 2, m_log); }, "log.txt", "WX12345 0002"},
        {[&] { logDeleteStart("WX12345", 1023, m_log); }, "log.txt", "WX12345 1023"},
        {[&] { logDeleteConfirmed("WX12345", m_log); }, "log.txt", "WX12345 Mam potwierdzenie skasowania."},
        {[&] { logRegistration("WX12345", raw, m_log); }, "WX12345log.txt", "nrrej :" + raw},
        {[&] { logDataRequest("WX12345", raw, m_log); }, "WX12345log.txt", "pytamy licencj\xB9 : " + raw},
        {[&] { logArchiveSize("WX12345", 262144, m_log); }, "WX12345log.txt",
         "WX12345zapisano 262144 bajtow danych w pliku sve"},
        {[&] { logDisconnect("WX12345", m_log); }, "WX12345log.txt", "WX12345 rozlaczamy poloczenie"},
        {[&] { logDisconnect("WX12345", m_log, false); }, "log.txt", "WX12345 rozlaczamy poloczenie"},
        {[&] { logDisconnect("", m_log); }, "log.txt", " rozlaczamy poloczenie"},
        {[&] { logDownloadPostponed("WX12345", m_log); }, "WX12345log.txt",
         "WX12345 odczyt odlozony: brak wolnej pamieci na pobieranie"},
        {[&] { logBadPosition(std::string("\x01\0$", 3), m_log); }, "err.txt",
         "Bledna pozycja  : " + std::string("\x01\0$", 3)},
        {[&] { logCloseProblem("WX12345", "Socket Error", m_log); }, "err.txt",
         "WX12345Problem : Socket Error"},
        {[&] { logSessionFailure("127.0.0.1:40412", "WX12345", "Timeout 20 min na calosc", m_log); },
         "err.txt", "sesja przerwana: Timeout 20 min na calosc (adres 127.0.0.1:40412, nrrej WX12345)"},
        {[&] { logSessionFailure("[::1]:5", "", "nie doczekalismy sie pozycji", m_log); }, "err.txt",
         "sesja przerwana: nie doczekalismy sie pozycji (adres [::1]:5)"},
        {[&] { logPostFailure("Key violation", m_log); }, "err2.txt", "Key violation"},
        {[&] { logIncompleteData("WX12345", "\xAB\xCD", 2, m_log); }, "err2.txt",
         "WX12345 dane odebrane nie maja DCBA \xAB\xCD"},
        {[&] { logConnectionBroken("WX12345", m_log); }, "err2.txt", "WX12345 przerwane polaczenie "},
        {[&] { logDownloadStalled("WX12345", 120, m_log); }, "err2.txt",
         "WX12345 brak postepu odbioru danych przez 120 s, sesja przerwana"},
        {[&] { logLockEnter("WX12345", m_log); }, "lock.txt", "WX12345 wejscie do blokady"},
        {[&] { logLockLeave("WX12345", m_log); }, "lock.txt", "WX12345 wyjscie z blokady"},
        {[&] { logRawDownload("WX12345", "\x1B\x04", 2, m_log); }, "surowe.txt", "WX12345:\x1B\x04"},
        {[&] { logRepeatReply("WX12345", "\xAB\xCD\x1B\x02", m_log); }, "powtorki.txt",
         "WX12345:\xAB\xCD\x1B\x02"},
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
    logDisconnect(reg, m_log);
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

// A clock that stops its first reader until another thread has asked to log: the stamp a writer
// takes must not go out after a later one.
class StallingClock final : public Clock {
  public:
    DateTime now() const override {
        const int call = ++m_calls;
        if (call == 1) {
            m_otherStarted.wait();
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the other is at its append
        }
        return DateTime::fromParts(2006, 3, 1, 9, 5, call);
    }
    std::shared_future<void> m_otherStarted;
    mutable std::atomic<int> m_calls{0};
};

std::vector<std::string> stampsIn(const std::string& text) {
    std::vector<std::string> stamps;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("01-03-2006 ", 0) == 0) stamps.push_back(line);
    return stamps;
}

TEST_F(LogsTest, EntriesAreStampedInTheOrderTheyAreWritten) {
    for (const bool writer : {false, true}) {
        SCOPED_TRACE(writer ? "LogWriter" : "AppendLog");
        fs::remove(m_folder / "x.txt");
        std::promise<void> otherStarted;
        StallingClock clock;
        clock.m_otherStarted = otherStarted.get_future().share();
        LogWriter logs(clock);
        DirectLog direct(clock);
        LogSink& log = writer ? static_cast<LogSink&>(logs) : direct;
        std::thread first([&] { log.append("x.txt", "first"); });
        while (clock.m_calls.load() == 0)
            std::this_thread::yield();
        std::thread second([&] {
            otherStarted.set_value();
            log.append("x.txt", "second");
        });
        first.join();
        second.join();
        logs.flush();
        const std::vector<std::string> stamps = stampsIn(ReadWholeFile(m_folder / "x.txt"));
        ASSERT_EQ(stamps.size(), 2u);
        EXPECT_LT(stamps[0], stamps[1]);
    }
}

// The writer: entries as AppendLog writes them, in order, each file once opened and kept open, but
// no more files open than its limit; a file moved away or deleted is made anew; one past the size
// limit becomes <name>.1.
TEST_F(LogsTest, WriterKeepsFewFilesOpenFollowsMovesAndRotates) {
    auto openDescriptors = [] {
        int n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
            ++n;
        return n;
    };
    const int before = openDescriptors();
    LogWriter::Limits limits;
    limits.openFiles = 3;
    limits.rotateAt = 200;
    LogWriter logs(m_clock, limits);
    for (int round = 0; round < 2; ++round)
        for (int v = 0; v < 10; ++v)
            logs.append("V" + std::to_string(v) + "log.txt", "round " + std::to_string(round));
    logs.flush();
    EXPECT_LE(openDescriptors() - before, 3 + 1); // the writer's files and its own thread's nothing else
    for (int v = 0; v < 10; ++v)
        EXPECT_EQ(ReadWholeFile(m_folder / ("V" + std::to_string(v) + "log.txt")),
                  "01-03-2006 09:05:07\nround 0\r\n01-03-2006 09:05:07\nround 1\r\n");

    logs.append("log.txt", "A");
    logs.flush();
    fs::rename(m_folder / "log.txt", m_folder / "moved.txt");
    logs.append("log.txt", "B");
    logs.flush();
    fs::remove(m_folder / "log.txt");
    logs.append("log.txt", "C");
    logs.flush();
    EXPECT_EQ(ReadWholeFile(m_folder / "moved.txt"), "01-03-2006 09:05:07\nA\r\n");
    EXPECT_EQ(ReadWholeFile(m_folder / "log.txt"), "01-03-2006 09:05:07\nC\r\n");

    const std::string big(150, 'x');
    logs.append("big.txt", big); // 173 bytes
    logs.append("big.txt", big); // past 200: renamed after this entry
    logs.flush();
    logs.append("big.txt", "next");
    logs.flush();
    EXPECT_EQ(ReadWholeFile(m_folder / "big.txt.1").size(), 2 * (20 + 150 + 2));
    EXPECT_EQ(ReadWholeFile(m_folder / "big.txt"), "01-03-2006 09:05:07\nnext\r\n");
    EXPECT_EQ(logs.rotations(), 1);
}

// A file replaced under its name (an editor's save, a log tool writing a new file and renaming it
// over the old): the next entries go to the new file.
TEST_F(LogsTest, WriterFollowsAFileReplacedUnderItsName) {
    LogWriter logs(m_clock);
    logs.append("log.txt", "A");
    logs.flush();
    WriteFileAtomically(m_folder / "log.txt", "edited\r\n");
    logs.append("log.txt", "B");
    logs.flush();
    EXPECT_EQ(ReadWholeFile(m_folder / "log.txt"), "edited\r\n01-03-2006 09:05:07\nB\r\n");
}

// An awaited entry is written from the caller's bytes as one entry, and its failure reaches the caller.
TEST_F(LogsTest, AwaitedEntryIsWrittenWholeOrFailsItsCaller) {
    LogWriter logs(m_clock);
    asio::io_context io;
    const std::string text(3 << 20, 'd');
    std::vector<std::string> outcomes;
    auto write = [&](std::string file) -> asio::awaitable<void> {
        try {
            std::vector<std::string_view> parts{"WX12345:", text, " [note]"};
            co_await logs.write(file, std::move(parts));
            outcomes.push_back("written");
        } catch (const LogError&) {
            outcomes.push_back("failed");
        }
    };
    asio::co_spawn(io, write("surowe.txt"), asio::detached);
    asio::co_spawn(io, write("missing/surowe.txt"), asio::detached);
    io.run();
    EXPECT_EQ(outcomes, (std::vector<std::string>{"written", "failed"}));
    EXPECT_EQ(ReadWholeFile(m_folder / "surowe.txt"), "01-03-2006 09:05:07\nWX12345:" + text + " [note]\r\n");
}

TEST(DownloadTextEntry, TextPastOneMebibyteIsCutWithItsLengthNoted) {
    const std::string whole(LoggedDownloadLimit, 'a');
    const DownloadTextEntry kept = rawDownloadEntry("WX12345", {whole}, whole.size());
    EXPECT_EQ(kept.head, "WX12345:");
    EXPECT_EQ(kept.text, std::vector<std::string_view>{whole});
    EXPECT_EQ(kept.tail, "");
    const std::string start(LoggedDownloadLimit - 10, 'a');
    const DownloadTextEntry cut = incompleteDataEntry("WX12345", {start, "0123456789bbb", "ccc"}, 4194304);
    EXPECT_EQ(cut.head, "WX12345 dane odebrane nie maja DCBA ");
    EXPECT_EQ(cut.text, (std::vector<std::string_view>{start, "0123456789"}));
    EXPECT_EQ(cut.tail, " [obcieto, calosc 4194304 bajtow]");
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
