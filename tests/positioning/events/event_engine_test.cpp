// The events' thread beside the history's writer at start: it opens the store only once the writer
// has (so a new file is made by one connection), or after its wait, and nothing it was handed
// meanwhile is lost.
#include "EventEngine.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {
namespace event_engine_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(EventEngine, OpensTheStoreOnceTheHistorysWriterHasOrAfterItsWait) {
    struct Case {
        const char* what;
        bool writerOpens;
        std::chrono::milliseconds wait;
    };
    for (const Case& c : {Case{"the writer opens", true, 20s}, Case{"the writer never does", false, 600ms}}) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder{"event_engine"};
        std::atomic<bool> writerOpened{false};
        std::atomic<int> told{0};
        EventEngine::Setup setup;
        setup.history.dataFolder = folder.path();
        setup.history.serverName = "test:1";
        setup.storeOpened = [&] { return writerOpened.load(); };
        setup.firstOpenWait = c.wait;
        EventEngine::Listeners listeners;
        listeners.changed = [&](std::vector<StoredEvent> events) { told += int(events.size()); };
        const auto start = std::chrono::steady_clock::now();
        EventEngine engine(setup, listeners);
        DeviceRefusal refused{DeviceRefusal::Kind::OutsideNetworks, {}, "10.1.2.3", "", true};
        engine.refused(refused);
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(fs::exists(HistoryFile(folder.path()))) << "the store is not made beside the writer";
        EXPECT_EQ(told.load(), 0);
        if (c.writerOpens) writerOpened = true;
        std::promise<void> settled;
        engine.settle([&] { settled.set_value(); });
        ASSERT_EQ(settled.get_future().wait_for(20s), std::future_status::ready);
        EXPECT_EQ(told.load(), 1) << "the refusal handed over meanwhile";
        EXPECT_TRUE(fs::exists(HistoryFile(folder.path())));
        if (!c.writerOpens) EXPECT_GE(std::chrono::steady_clock::now() - start, c.wait);
    }
}

} // namespace event_engine_test
} // namespace
