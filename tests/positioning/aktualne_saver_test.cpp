#include "Aktualne.h"
#include "AktualneSaver.h"
#include "FileIo.h"

#include "FileSizeLimit.h"
#include "ScratchFolder.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace {
namespace aktualne_saver_test {

namespace fs = std::filesystem;

// Sessions on one io_context, as in the server, saving through the real atomic write.
class AktualneSaves : public ::testing::Test {
  protected:
    fs::path file() const { return folder.path() / "Aktualne.txt"; }

    VehicleTable fileTable() const {
        VehicleTable t;
        ReadAktualneText(ReadWholeFile(file()), t);
        return t;
    }

    // A session's step: change its row under the lock, then wait for the save holding it.
    // Records whether its row was in the file the moment it was told the save was done.
    asio::awaitable<void> report(std::string name, std::vector<std::string>& outcome) {
        co_await lock.lock();
        VehicleRow row;
        row.NAZWA = name;
        table.post(row);
        const std::uint64_t change = saver.changed();
        lock.unlock();
        try {
            co_await saver.saved(change);
            outcome.push_back(fileTable().find(name) ? "saved" : "missing from the file");
        } catch (const std::exception&) {
            outcome.push_back("failed");
        }
    }

    ScratchFolder folder{"aktualne_saver_test"};
    asio::io_context io;
    TableLock lock{io.get_executor()};
    VehicleTable table;
    asio::thread_pool pool{1};
    std::atomic<int> writes{0};
    // Runs on the pool before each write.
    std::function<void()> beforeWrite;
    AktualneSaver saver{lock, table, pool, [this](const std::string& text) {
                            ++writes;
                            if (beforeWrite) beforeWrite();
                            WriteFileAtomically(file(), text);
                        }};
};

TEST_F(AktualneSaves, EveryConfirmedChangeIsInTheFileAndConcurrentChangesShareSaves) {
    constexpr int sessions = 60;
    std::vector<std::string> outcome;
    for (int i = 0; i < sessions; ++i)
        asio::co_spawn(io, report("CAR" + std::to_string(i), outcome), asio::detached);
    io.run();
    EXPECT_EQ(outcome, std::vector<std::string>(sessions, "saved"));
    EXPECT_EQ(fileTable().size(), std::size_t(sessions));
    EXPECT_GE(writes.load(), 1);
    EXPECT_LT(writes.load(), sessions) << "every change was saved on its own";
    EXPECT_EQ(saver.savedThrough(), std::uint64_t(sessions));
}

// Sessions that report while a save is on its way to the disk are covered by the next save, which
// follows by itself: none of them waits for yet another report.
TEST_F(AktualneSaves, ChangesMadeWhileASaveRunsGoIntoTheNextSave) {
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    beforeWrite = [&] {
        if (!first.exchange(false)) return;
        started.set_value();
        released.wait(); // the first save stays on its way until the others have reported
    };
    std::future<void> writing = started.get_future();
    std::vector<std::string> outcome;
    asio::co_spawn(io, report("CAR0", outcome), asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer poll(io);
            while (writing.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                poll.expires_after(std::chrono::milliseconds(1));
                co_await poll.async_wait(asio::use_awaitable);
            }
            for (int i = 1; i <= 3; ++i)
                asio::co_spawn(io, report("CAR" + std::to_string(i), outcome), asio::detached);
            // Their changes are made (each took the lock and waits for a save) before the first save ends.
            poll.expires_after(std::chrono::milliseconds(20));
            co_await poll.async_wait(asio::use_awaitable);
            release.set_value();
        },
        asio::detached);
    io.run_for(std::chrono::seconds(20));
    EXPECT_EQ(outcome, std::vector<std::string>(4, "saved")) << "a session was left waiting";
    EXPECT_EQ(writes.load(), 2);
    EXPECT_EQ(fileTable().size(), 4u);
}

TEST_F(AktualneSaves, FailedSaveFailsEverySessionOfItsGroupAndALaterSaveCatchesUp) {
    WriteFileAtomically(file(), "NAZWA\r\n");
    const std::string before = ReadWholeFile(file());
    std::vector<std::string> outcome;
    {
        FileSizeLimit full(64); // the disk is full: no row fits
        ASSERT_TRUE(full.set());
        for (int i = 0; i < 5; ++i)
            asio::co_spawn(io, report("CAR" + std::to_string(i), outcome), asio::detached);
        io.run();
    }
    EXPECT_EQ(outcome, std::vector<std::string>(5, "failed"));
    EXPECT_EQ(ReadWholeFile(file()), before);
    EXPECT_EQ(saver.savedThrough(), 0u);
    EXPECT_EQ(table.size(), 5u); // the positions stay in memory

    // Space is back: the next save carries the earlier changes too.
    outcome.clear();
    io.restart();
    asio::co_spawn(io, report("CAR5", outcome), asio::detached);
    io.run();
    EXPECT_EQ(outcome, std::vector<std::string>{"saved"});
    EXPECT_EQ(fileTable().size(), 6u);
    for (const auto& f : fs::directory_iterator(folder.path()))
        EXPECT_EQ(f.path().filename(), "Aktualne.txt") << "a temporary file was left";
}

} // namespace aktualne_saver_test
} // namespace
