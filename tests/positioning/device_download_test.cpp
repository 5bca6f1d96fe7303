// The download protocol alone, as the server and the reader both run it: over an in-memory byte
// source whose time passes only while the protocol waits, with the simulator's device behind it.
#include "DeviceDownload.h"
#include "DeviceLink.h"
#include "LinkCommands.h"
#include "LinkEscaping.h"
#include "PageTable.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {
namespace device_download_test {

using namespace std::chrono_literals;
using Clock = DeviceConnection::Clock;

const std::string DeviceNumber("\x00\x12\xA4\xFF\x00\x00\x3B\x01", 8);

// The bytes between the protocol and a device, on a fake clock. What the device sends reaches the
// link `latency` after the command that asked for it, `chunk` bytes every `every`; waits move the
// clock on to the next arrival or by their whole limit. Like a socket, a pause takes nothing in.
class FakeLink final : public DeviceConnection {
  public:
    explicit FakeLink(DeviceOptions options) : m_device(std::move(options), "WX12345") {}

    std::chrono::milliseconds latency = 20ms;
    std::size_t chunk = 4096;
    std::chrono::milliseconds every = 10ms;
    // Junk bytes that keep coming from the download request on, this many every `every`.
    std::size_t flood = 0;
    // What the device sends for the download request instead of its pages.
    std::optional<std::string> download;

    Clock::time_point start() const { return m_start; }
    // Milliseconds since the start, on the link's clock.
    long long elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_now - m_start).count();
    }
    const std::vector<std::string>& commands() const { return m_device.Commands(); }
    // When each command was sent, in milliseconds since the start.
    const std::vector<long long>& sentAt() const { return m_sentAt; }
    void setDeadline(Clock::time_point deadline) { m_deadline = deadline; }
    // The bytes taken off the link so far, and when the first of them were.
    std::uint64_t pulled() const { return m_pulled; }
    std::optional<long long> firstPulledAt() const { return m_firstPulledAt; }
    std::size_t writesAfterHangUp() const { return m_writesAfterHangUp; }

    // From now on the device sends stray bytes, a piece every `every` for `duration`, until it hears
    // the next command.
    void strayBytes(std::chrono::milliseconds duration) {
        for (auto t = m_now; t < m_now + duration; t += every)
            m_arrivals.push_back({t, "\x55\x55", false, true});
    }
    // The device hangs up now, and hears nothing more.
    void hangUp() {
        m_arrivals.push_back({m_now, {}, true, false});
        m_gone = true;
    }

    Clock::time_point now() const override { return m_now; }
    Clock::time_point deadline() const override { return m_deadline; }
    asio::awaitable<std::string> readExactly(std::size_t) override { throw std::logic_error("not here"); }
    asio::awaitable<char> readByte() override { throw std::logic_error("not here"); }

    asio::awaitable<void> waitForInput(std::chrono::milliseconds limit) override {
        pull();
        if (m_input.empty() && !m_closed) {
            const auto until = m_now + limit;
            const auto next = nextArrival();
            m_now = next && *next <= until ? std::max(m_now, *next) : until;
            pull();
        }
        co_return;
    }
    std::string takeInput() override { return std::exchange(m_input, {}); }
    void discardInput() override { m_input.clear(); }
    std::size_t buffered() const override { return m_input.size(); }
    bool isOpen() override {
        pull();
        return !m_closed || !m_input.empty();
    }
    asio::awaitable<void> write(std::string_view bytes) override {
        // As into a socket whose peer has just gone: the bytes go nowhere, and nothing says so.
        if (m_gone) {
            ++m_writesAfterHangUp;
            co_return;
        }
        std::erase_if(m_arrivals, [](const Arrival& a) { return a.stray; });
        const std::size_t before = m_device.Commands().size();
        DeviceAnswer answer = m_device.Receive(bytes);
        for (std::size_t i = before; i < m_device.Commands().size(); ++i) {
            m_sentAt.push_back(elapsed());
            if (!m_device.Commands()[i].starts_with("AD:")) continue;
            if (flood) m_floodFrom = m_now + latency;
            if (download) answer.bytes = *download;
        }
        send(answer.bytes, answer.hangUp);
        co_return;
    }
    asio::awaitable<void> pause(std::chrono::milliseconds duration) override {
        m_now += duration;
        co_return;
    }

  private:
    struct Arrival {
        Clock::time_point at;
        std::string bytes;
        bool close;
        bool stray;
    };
    void send(const std::string& bytes, bool hangUp) {
        auto at = m_now + latency;
        if (!m_arrivals.empty()) at = std::max(at, m_arrivals.back().at);
        for (std::size_t i = 0; i < bytes.size(); i += chunk, at += every)
            m_arrivals.push_back({at, bytes.substr(i, chunk), false, false});
        if (hangUp) m_arrivals.push_back({at, {}, true, false});
    }
    std::optional<Clock::time_point> nextArrival() {
        std::optional<Clock::time_point> next;
        if (!m_arrivals.empty()) next = m_arrivals.front().at;
        if (m_floodFrom && (!next || *m_floodFrom < *next)) next = m_floodFrom;
        return next;
    }
    void pull() {
        const std::size_t before = m_input.size();
        for (; m_floodFrom && *m_floodFrom <= m_now; *m_floodFrom += every)
            m_input.append(flood, 'x');
        while (!m_arrivals.empty() && m_arrivals.front().at <= m_now) {
            m_input += m_arrivals.front().bytes;
            if (m_arrivals.front().close) {
                m_closed = true;
                m_floodFrom.reset();
            }
            m_arrivals.pop_front();
        }
        if (m_input.size() > before && !m_firstPulledAt) m_firstPulledAt = elapsed();
        m_pulled += m_input.size() - before;
    }

    DeviceLink m_device;
    Clock::time_point m_start = Clock::time_point() + std::chrono::hours(1000);
    Clock::time_point m_now = m_start;
    Clock::time_point m_deadline = m_start + 20min;
    std::deque<Arrival> m_arrivals;
    std::optional<Clock::time_point> m_floodFrom;
    std::string m_input;
    bool m_closed = false;
    bool m_gone = false;
    std::vector<long long> m_sentAt;
    std::uint64_t m_pulled = 0;
    std::optional<long long> m_firstPulledAt;
    std::size_t m_writesAfterHangUp = 0;
};

// What the caller's steps saw, and the pages it was given to store.
class Recorder : public DownloadSteps {
  public:
    explicit Recorder(FakeLink& link, bool deleteAfter = true) : m_link(link), m_delete(deleteAfter) {}

    void requested() override { events.push_back("requested"); }
    asio::awaitable<void> received(const ReceivedDownload& d) override {
        events.push_back(d.complete() ? "received" : "received incomplete");
        receivedAt = m_link.elapsed();
        co_return;
    }
    void repeatsBegin() override { events.push_back("repeats"); }
    void askingAgain(int page) override { events.push_back("again " + std::to_string(page)); }
    void repeatReply(std::string_view reply) override { replies.emplace_back(reply); }
    asio::awaitable<bool> store(std::unique_ptr<ReceivedDownload> d) override {
        events.push_back("store");
        stored = d->pages().table();
        co_return m_delete;
    }
    void deleteBegins(int last) override { events.push_back("delete " + std::to_string(last)); }
    void deleteEnded(bool confirmed) override { events.push_back(confirmed ? "confirmed" : "not confirmed"); }

    std::vector<std::string> events;
    std::vector<std::string> replies;
    std::optional<PageTable> stored;
    long long receivedAt = -1;

  protected:
    FakeLink& m_link;
    bool m_delete;
};

// Runs the protocol to its end; the failure it ended with, if any.
std::exception_ptr download(FakeLink& link, const DownloadTiming& timing, DownloadSteps& steps) {
    asio::io_context io;
    auto done = asio::co_spawn(
        io, DownloadDeviceData(link, timing, DeviceNumber, std::make_unique<ReceivedDownload>(), steps),
        asio::use_future);
    io.run();
    try {
        done.get();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

std::optional<DownloadEnd> endOf(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const DownloadFailure& f) {
        return f.end;
    } catch (...) {
    }
    return std::nullopt;
}

// The reader's pauses and limits on its modem line, as tools/online sets them.
DownloadTiming readerTiming() {
    return {.beforeRequest = 200ms,
            .afterRequest = 0ms,
            .strayInputWait = 500ms,
            .strayInputLimit = 2000ms,
            .beforeDelete = 1000ms,
            .deleteLimit = 31000ms,
            .downloadStall = std::nullopt,
            .progressLimit = 60000ms,
            .minDownloadRate = 0,
            .downloadLimit = SIZE_MAX};
}

struct Timings {
    const char* name;
    DownloadTiming timing;
};
const Timings BothTimings[] = {{"server", DownloadTiming{}}, {"reader", readerTiming()}};

// A device of that many pages, the bad ones sent with a wrong checksum.
DeviceOptions device(int pages, std::set<int> bad = {}) {
    DeviceOptions o;
    o.pages = pages;
    o.badPages = std::move(bad);
    return o;
}

std::string dataOf(const PageRec& record) {
    return {record.Data.begin(), record.Data.end()};
}

// Each of the first pages good and holding the device's data, with or without the pairs in them.
bool allGood(const PageTable& table, int pages, bool pairs = false) {
    for (int p = 0; p < pages; ++p)
        if (!table.record(p).ChecksumOk || dataOf(table.record(p)) != PageData(p, pairs)) return false;
    return true;
}

// Bad and missing pages are asked for again, each reply taking the page's place, and marker pairs in
// the data are data; the archive gets every page good, then the delete of the last page announced.
TEST(DeviceDownload, BadAndMissingPagesAreAskedAgainAndTheWholeDownloadStoredAndDeleted) {
    struct Case {
        const char* name;
        DeviceOptions options;
        std::vector<std::string> commands;
    };
    auto options = [](auto change) {
        DeviceOptions o;
        o.pages = 4;
        change(o);
        return o;
    };
    const Case cases[] = {
        {"all good", options([](DeviceOptions&) {}), {"AD:0012A4FF00003B01", "DC:0003"}},
        {"marker pairs in the data",
         options([](DeviceOptions& o) { o.pairsInData = true; }),
         {"AD:0012A4FF00003B01", "DC:0003"}},
        {"a bad and a missing page",
         options([](DeviceOptions& o) {
             o.badPages = {1};
             o.missingPages = {2};
         }),
         {"AD:0012A4FF00003B01", "AC:0001", "AC:0002", "DC:0003"}},
        {"a repeat bad once",
         options([](DeviceOptions& o) {
             o.badPages = {3};
             o.badRepeats = 1;
         }),
         {"AD:0012A4FF00003B01", "AC:0003", "AC:0003", "DC:0003"}},
    };
    for (const Timings& t : BothTimings)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(t.name) + ": " + c.name);
            FakeLink link(c.options);
            Recorder steps(link);
            ASSERT_FALSE(download(link, t.timing, steps));
            EXPECT_EQ(link.commands(), c.commands);
            ASSERT_TRUE(steps.stored);
            EXPECT_TRUE(allGood(*steps.stored, 4, c.options.pairsInData));
            EXPECT_EQ(steps.events.front(), "requested");
            EXPECT_EQ(steps.events.back(), "confirmed");
            EXPECT_EQ(steps.replies.size(), c.commands.size() - 2);
        }
}

// The request waits its pause; each repeat request waits until the link has settled: the server
// once for its whole wait or up to the first stray byte, the reader while stray bytes keep coming,
// up to its limit.
TEST(DeviceDownload, RequestsGoOutAfterTheirPausesAndOnceTheLinkHasSettled) {
    struct Strays final : Recorder {
        Strays(FakeLink& link, std::chrono::milliseconds strayFor) : Recorder(link, false), m_for(strayFor) {}
        void askingAgain(int page) override {
            Recorder::askingAgain(page);
            m_link.strayBytes(m_for);
        }
        std::chrono::milliseconds m_for;
    };
    struct Case {
        const char* name;
        DownloadTiming timing;
        std::chrono::milliseconds strayFor;
        long long requestAt;
        long long repeatAfter; // from the end of the download's receipt to the repeat request
    };
    const Case cases[] = {
        {"server, quiet link", DownloadTiming{}, 0ms, 1000, 10000},
        {"server, stray bytes", DownloadTiming{}, 5000ms, 1000, 0},
        {"reader, quiet link", readerTiming(), 0ms, 200, 500},
        {"reader, stray bytes", readerTiming(), 5000ms, 200, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLink link(device(2, {0}));
        Strays steps(link, c.strayFor);
        ASSERT_FALSE(download(link, c.timing, steps));
        EXPECT_EQ(link.commands(), (std::vector<std::string>{"AD:0012A4FF00003B01", "AC:0000"}));
        ASSERT_EQ(link.sentAt().size(), 2u);
        EXPECT_EQ(link.sentAt()[0], c.requestAt);
        EXPECT_EQ(link.sentAt()[1] - steps.receivedAt, c.repeatAfter);
        ASSERT_TRUE(steps.stored);
        EXPECT_TRUE(allGood(*steps.stored, 2));
    }
}

// Every way a download ends without its pages stored, and then nothing is deleted either; each ends
// when its rule says, on the link's clock.
TEST(DeviceDownload, FailedDownloadsStoreAndDeleteNothing) {
    struct Case {
        const char* name;
        DeviceOptions options;
        std::function<void(FakeLink&, DownloadTiming&)> set;
        std::optional<DownloadEnd> end; // none: a failure of another type, with this text
        const char* what;
        long long endsFrom; // milliseconds since the start, on the link's clock
        long long endsBefore;
    };
    auto with = [](auto change) {
        DeviceOptions o;
        o.pages = 3;
        change(o);
        return o;
    };
    const auto asIs = [](FakeLink&, DownloadTiming&) {};
    const std::string block = EscapeText(PageBlock(0, true));
    const std::string noBcd = EscapeText(std::string("\xDC\xBA\x00\x1F", 4));
    const Case cases[] = {
        {"the same page asked for a third time", with([](DeviceOptions& o) {
             o.badPages = {1};
             o.badRepeats = 5;
         }),
         asIs, std::nullopt, "Przekroczona ilosc powtorek", 1100, 30000},
        {"a repeat never answered", with([](DeviceOptions& o) {
             o.badPages = {1};
             o.answerRepeats = false;
         }),
         asIs, DownloadEnd::RepeatLimit, "Timeout 2 min na powtorke 1 strony", 121100, 121400},
        {"an end marker whose page number is no BCD", with([](DeviceOptions&) {}),
         [&](FakeLink& l, DownloadTiming&) { l.download = block + noBcd + noBcd; }, std::nullopt,
         "'001F' is not a valid integer value", 1000, 1200},
        {"the link closes before the second marker", with([](DeviceOptions& o) {
             o.endMarkers = 1;
             o.closeAfterMarkers = true;
         }),
         asIs, DownloadEnd::Incomplete, "dane odebrane nie maja DCBA", 1000, 1200},
        {"the link closes with the markers", with([](DeviceOptions& o) { o.closeAfterMarkers = true; }), asIs,
         DownloadEnd::LinkClosed, "przerwane polaczenie", 1000, 1200},
        {"markers that never agree", with([](DeviceOptions& o) { o.mismatchedMarkers = true; }),
         [](FakeLink& l, DownloadTiming& t) {
             l.setDeadline(l.start() + 5min);
             t.minDownloadRate = 0;
             t.downloadStall.reset();
         },
         DownloadEnd::SessionLimit, "Timeout 20 min na calosc", 300000, 300300},
        {"a silent device", with([](DeviceOptions& o) { o.answerDownload = false; }), asIs,
         DownloadEnd::Stalled, "brak postepu odbioru danych", 121100, 121400},
        {"a flood without pages", with([](DeviceOptions& o) { o.answerDownload = false; }),
         [](FakeLink& l, DownloadTiming& t) {
             l.flood = 100;
             t.progressLimit = 60s;
         },
         DownloadEnd::NoPageProgress, "brak nowej strony", 61100, 61400},
        {"a trickle below the least rate", with([](DeviceOptions& o) { o.pages = 20; }),
         [](FakeLink& l, DownloadTiming&) {
             l.chunk = 40;
             l.every = 1s;
         },
         DownloadEnd::TooSlow, "pobieranie zbyt wolne", 31100, 33100},
        {"more than the limit", with([](DeviceOptions& o) { o.pages = 20; }),
         [](FakeLink&, DownloadTiming& t) { t.downloadLimit = 2000; }, DownloadEnd::TooLarge,
         "dane odebrane przekraczaja limit", 1000, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLink link(c.options);
        DownloadTiming timing;
        c.set(link, timing);
        Recorder steps(link);
        const std::exception_ptr failure = download(link, timing, steps);
        ASSERT_TRUE(failure);
        EXPECT_EQ(endOf(failure), c.end);
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
        }
        EXPECT_FALSE(steps.stored);
        for (const std::string& command : link.commands())
            EXPECT_FALSE(command.starts_with("DC:")) << command;
        EXPECT_GE(link.elapsed(), c.endsFrom);
        EXPECT_LT(link.elapsed(), c.endsBefore);
    }
}

// Below the least rate by its grace, the failure tells how far the download got: every byte the link
// gave and the seconds from the first of them.
TEST(DeviceDownload, TheRateFloorTellsTheBytesAndTheSecondsRead) {
    const struct { std::size_t chunk; } cases[] = {{40}, {700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunk);
        FakeLink link(device(300));
        link.chunk = c.chunk;
        link.every = 1s;
        DownloadTiming timing;
        Recorder steps(link);
        const std::exception_ptr failure = download(link, timing, steps);
        ASSERT_EQ(endOf(failure), DownloadEnd::TooSlow);
        try {
            std::rethrow_exception(failure);
        } catch (const DownloadFailure& f) {
            EXPECT_EQ(f.bytes, link.pulled());
            ASSERT_TRUE(link.firstPulledAt());
            EXPECT_EQ(f.seconds, (link.elapsed() - *link.firstPulledAt()) / 1000);
            EXPECT_GT(f.seconds, 30);
            // Behind the rate by more than the grace.
            EXPECT_LT(f.bytes, timing.minDownloadRate * std::uint64_t(f.seconds + 1 - 30));
        }
    }
}

// A device that hangs up while its pages are asked for again has delivered nothing whole: the
// download ends on the broken link at once, without asking on into a link that is gone.
TEST(DeviceDownload, AHangUpDuringTheRepeatsEndsOnTheBrokenLink) {
    struct HangsUp final : Recorder {
        using Recorder::Recorder;
        void askingAgain(int page) override {
            Recorder::askingAgain(page);
            m_link.hangUp();
        }
    };
    for (const Timings& t : BothTimings) {
        SCOPED_TRACE(t.name);
        FakeLink link(device(3, {1}));
        HangsUp steps(link);
        const std::exception_ptr failure = download(link, t.timing, steps);
        EXPECT_EQ(endOf(failure), DownloadEnd::LinkClosed);
        EXPECT_EQ(link.writesAfterHangUp(), 1u);
        EXPECT_FALSE(steps.stored);
        EXPECT_LT(link.elapsed(), steps.receivedAt + t.timing.receiveWait.count() + 1);
    }
}

// The delete's wait counts from the start of its pause; a device that never confirms ends it
// unconfirmed, with its pages stored.
TEST(DeviceDownload, AnUnconfirmedDeleteEndsAtItsLimitAfterTheStore) {
    for (const Timings& t : BothTimings) {
        SCOPED_TRACE(t.name);
        DeviceOptions o = device(2);
        o.confirmDelete = false;
        FakeLink link(o);
        Recorder steps(link);
        const std::exception_ptr failure = download(link, t.timing, steps);
        EXPECT_EQ(endOf(failure), DownloadEnd::DeleteLimit);
        EXPECT_TRUE(steps.stored);
        ASSERT_EQ(link.sentAt().size(), 2u);
        EXPECT_EQ(link.commands().back(), "DC:0001");
        const long long deleteStart = link.sentAt()[1] - t.timing.beforeDelete.count();
        EXPECT_GT(link.elapsed() - deleteStart, t.timing.deleteLimit.count());
        EXPECT_LE(link.elapsed() - deleteStart, t.timing.deleteLimit.count() + t.timing.receiveWait.count());
        EXPECT_EQ(steps.events.back(), "delete 1");
    }
}

// Without a delete asked for, the protocol ends with the store.
TEST(DeviceDownload, NoDeleteWithoutTheCallersWord) {
    FakeLink link(DeviceOptions{});
    Recorder steps(link, false);
    ASSERT_FALSE(download(link, DownloadTiming{}, steps));
    EXPECT_EQ(link.commands(), std::vector<std::string>{"AD:0012A4FF00003B01"});
    EXPECT_EQ(steps.events, (std::vector<std::string>{"requested", "received", "repeats", "store"}));
}

} // namespace device_download_test
} // namespace
