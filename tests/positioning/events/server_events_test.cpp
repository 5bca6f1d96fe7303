// Events from real devices: devicesim reports to a real server whose clock the test moves, with short
// thresholds; the events reach the store, the watcher and a real SMTP server, and their
// acknowledgement stays over a restart.
#include "BeaconhallServer.h"
#include "FileIo.h"
#include "SqliteHistoryStore.h"

#include "ScratchFolder.h"
#include "mail_SmtpServer.h"
#include "positioning_devicesim.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

namespace {
namespace server_events_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records what the server tells its observer. The calls may come while the test's own thread is
// reading, so each access inside the class takes the mutex. The callbacks that no test here looks
// at do nothing.
class Watcher final : public ServerObserver {
  public:
    void connectionOpened(std::int32_t) override {}
    void connectionCountChanged(int) override {}
    void tableChanged(VehicleSnapshot) override {}
    void downloadEnded(const std::string&, const DownloadProgress&) override {}
    void sessionFailed(const std::string& what) override { add(failures, what); }
    void failed(const std::string& what) override { add(failures, what); }
    void note(const std::string& text) override { add(notes, text); }
    // An event is told again when it changes. Every telling is kept in told, in order, while
    // latest keeps one entry per id, overwritten each time, so a silence that ends stays one event
    // and gains its end.
    void eventsChanged(const std::vector<StoredEvent>& events) override {
        std::lock_guard g(m);
        for (const StoredEvent& e : events) {
            told.push_back(e);
            latest[e.event.id] = e.event;
        }
    }

    // Returns copies, so the caller can examine them without the lock. The map is ordered by id,
    // so the result is too, and tests that use [0] and [1] get the lower id first.
    std::vector<FleetEvent> latestOf(EventKind kind) {
        std::lock_guard g(m);
        std::vector<FleetEvent> out;
        for (const auto& [id, e] : latest)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    std::vector<std::string> notesSaid() {
        std::lock_guard g(m);
        return notes;
    }

    std::mutex m;
    std::vector<StoredEvent> told;
    std::map<std::int64_t, FleetEvent> latest;
    std::vector<std::string> failures, notes;

  private:
    // Takes the mutex itself, and std::mutex is not recursive, so it must not be called from a
    // method that already holds it.
    void add(std::vector<std::string>& v, const std::string& text) {
        std::lock_guard g(m);
        v.push_back(text);
    }
};

// A test writes the settings, starts the server, then alternates reports with steps of the fake
// clock. Time for the thresholds passes only through clock.advance, so a silence of minutes takes
// no real minutes.
class ServerEvents : public ::testing::Test {
  protected:
    // The text in extra lands after the [Zdarzenia] section, so it either continues that section
    // or opens another one, as the mail test does with [Poczta]. The thresholds are one minute
    // without a report and 30 seconds of overspeed.
    void writeIni(const std::string& extra = {}) {
        std::ofstream(folder.path() / "serwer.ini", std::ios::binary)
            << "[Ustawienia]\r\nKatalog=dane\r\n[Mapa]\r\nBezRaportuMinut=1\r\n[Historia]\r\nSerwer=test:"
               "1\r\n"
            << "[Zdarzenia]\r\nPredkoscSekund=30\r\n"
            << extra;
    }

    BeaconhallServer& start() {
        BeaconhallSetup setup;
        setup.programFolder = folder.path();
        setup.clock = &clock;
        setup.snapshots = false;
        setup.timing.closingPause = 50ms;
        // The events are looked at every 20 ms, so a test that moves the clock sees the outcome
        // soon after, well within the 20 s of waitFor.
        setup.eventTick = 20ms;
        setup.mailRetry = 200ms;
        // The new server is constructed before the assignment destroys an older one, so tests that
        // start a second time close the first server beforehand.
        server = std::make_unique<BeaconhallServer>(setup, seen);
        EXPECT_EQ(server->open().failure, "");
        // Port 0 lets the system choose a free one. It has to be asked for with listeningPort()
        // and may differ after every start.
        server->start(0);
        return *server;
    }

    // One report of WX1; the fake clock stands still meanwhile.
    void report(const std::string& args) {
        // The args come last, so a test can name another vehicle: the restart test passes
        // --registration WX2 and relies on it winning over the WX1 given here.
        const SimRun run = runDevicesim(server->listeningPort(), "--registration WX1 --limit 20000 " + args);
        ASSERT_EQ(run.devices.size(), 1u) << run.output;
        // The simulator being done does not mean the events are: without this wait, a check right
        // after report() could run before the event was made.
        settle();
    }

    // Until the events' thread has looked at everything and stored it.
    void settle() {
        // The callback fulfils the promise from the server's side, and the wait is bounded, so a
        // stuck events thread fails the test instead of hanging it. A failed ASSERT leaves this
        // helper only; the calling test goes on.
        std::promise<void> done;
        auto f = done.get_future();
        server->events()->settle([&] { done.set_value(); });
        ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    }

    // Polls by the steady clock, since the fake one stands still unless moved. The condition is
    // tried before the deadline is checked, so it runs at least once.
    template <typename F> bool waitFor(F&& ready) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!ready()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // The order of these members matters: the server holds a pointer to the clock and reports to
    // the watcher, and being declared last it is destroyed first, while both still exist.
    ScratchFolder folder{"server_events", true};
    FakeClock clock{DateTime::fromParts(2026, 3, 2, 10, 0, 0)};
    Watcher seen;
    std::unique_ptr<BeaconhallServer> server;
};

// With a limit of 60 s: the report comes at 0 s, nothing is raised at 50 s, the silence is raised
// at 70 s, and the next report at 190 s ends it.
TEST_F(ServerEvents, ASilenceAfterTheFirstMinutesEndsAtTheNextReport) {
    writeIni();
    start();
    const Instant begun = clock.instant();
    report("--speed 0");
    clock.advance(50);
    settle();
    EXPECT_TRUE(seen.latestOf(EventKind::Cisza).empty()) << "within the first minute after Start";
    clock.advance(20);
    // Moving the clock only makes the silence due. The server notices at its next tick, so the
    // test polls instead of checking at once.
    ASSERT_TRUE(waitFor([&] { return !seen.latestOf(EventKind::Cisza).empty(); }));
    auto silent = seen.latestOf(EventKind::Cisza);
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_EQ(silent[0].vehicle, "WX1");
    // The silence counts from the last report, not from the moment it was noticed 70 s later.
    EXPECT_EQ(silent[0].start, begun);
    EXPECT_FALSE(silent[0].end);
    EXPECT_EQ(silent[0].server, "test:1");
    clock.advance(120);
    report("--speed 0");
    ASSERT_TRUE(waitFor([&] { return seen.latestOf(EventKind::Cisza)[0].end.has_value(); }));
    EXPECT_EQ(seen.latestOf(EventKind::Cisza)[0].end, begun + 190s);
    // The ending updates the event under its old id. A second entry would mean that the end had
    // been stored as a new event.
    EXPECT_EQ(seen.latestOf(EventKind::Cisza).size(), 1u);
    server->close();
    // Opened after close(), so the comparison is with what really reached the database, field by
    // field, and not with what the server still held in memory.
    SqliteHistoryStore store(HistoryFile("dane"), "", StoreUse::Read);
    const auto stored = store.events().events({});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], seen.latestOf(EventKind::Cisza)[0]);
}

// Speeds are passed in hundredths of km/h. The reports come at 0, 10, 20 and 35 s with 80, 96.5,
// 88 and 40 km/h against a limit of 50, so the event runs from the first report to the one back
// under the limit and keeps 96.5, although 88 came later.
TEST_F(ServerEvents, AnOverspeedWithItsStartEndAndGreatestSpeed) {
    writeIni();
    start();
    const Instant begun = clock.instant();
    report("--speed 8000 --speed-limit 50");
    clock.advance(10);
    report("--speed 9650 --speed-limit 50");
    // Only 10 s have passed, fewer than PredkoscSekund=30, so here the second report over the
    // limit is what makes the event.
    ASSERT_EQ(seen.latestOf(EventKind::Predkosc).size(), 1u) << "two reports over the limit";
    clock.advance(10);
    report("--speed 8800 --speed-limit 50");
    clock.advance(15);
    report("--speed 4000 --speed-limit 50");
    const auto fast = seen.latestOf(EventKind::Predkosc);
    ASSERT_EQ(fast.size(), 1u);
    EXPECT_EQ(fast[0].start, begun);
    EXPECT_EQ(fast[0].end, begun + 35s);
    EXPECT_EQ(fast[0].speedKmh, 96.5);
    EXPECT_EQ(fast[0].limitKmh, 50);
    // Told once, when it became one.
    std::lock_guard g(seen.m);
    // Later tellings of the same event bring its new maximum and its end with another tell value.
    // Counting Raised alone shows that nobody would be alerted twice.
    EXPECT_EQ(std::count_if(seen.told.begin(), seen.told.end(),
                            [](const StoredEvent& e) { return e.tell == EventTell::Raised; }),
              1);
}

// The second number of --fuel is the percentage. Parked at 60 s with 60 %, the vehicle starts an
// hour later with 40 %: a drop. It parks again with 40 % and starts with 95 %: a refuelling.
TEST_F(ServerEvents, FuelThatGoesWhileParkedAndARefuelling) {
    writeIni();
    start();
    report("--engine on --speed 3000 --fuel 3,60");
    clock.advance(60);
    const Instant parked = clock.instant();
    report("--engine off --speed 0 --fuel 3,60");
    clock.advance(3600);
    report("--engine on --speed 0 --fuel 3,40");
    clock.advance(600);
    report("--engine off --speed 0 --fuel 3,40");
    clock.advance(600);
    report("--engine on --speed 0 --fuel 3,95");
    // The gaps between reports are far longer than the one-minute silence limit, so silences can
    // turn up as well. Asking by kind keeps them out of the count.
    const auto fuel = seen.latestOf(EventKind::Paliwo);
    ASSERT_EQ(fuel.size(), 2u);
    EXPECT_EQ(fuel[0].detail, "spadek");
    EXPECT_EQ(fuel[0].fuelBefore, 60);
    EXPECT_EQ(fuel[0].fuelAfter, 40);
    // The drop spans the whole stop, from the report with the engine turned off to the one with it
    // on again, since the level in between is not known.
    EXPECT_EQ(fuel[0].start, parked);
    EXPECT_EQ(fuel[0].end, parked + 3600s);
    EXPECT_EQ(fuel[1].detail, "tankowanie");
    EXPECT_EQ(fuel[1].fuelBefore, 40);
    EXPECT_EQ(fuel[1].fuelAfter, 95);
}

// Two vehicles fall silent and one event is acknowledged. The second server must read both back
// from the history and carry them on, not raise them a second time.
TEST_F(ServerEvents, AnAcknowledgementStaysOverARestartAndOpenOnesAreNotRaisedAgain) {
    writeIni();
    start();
    report("--speed 0");
    report("--registration WX2 --speed 0");
    clock.advance(70);
    ASSERT_TRUE(waitFor([&] { return seen.latestOf(EventKind::Cisza).size() == 2; }));
    const std::int64_t id = seen.latestOf(EventKind::Cisza)[0].id;
    std::promise<std::string> acknowledged;
    server->acknowledgeEvents({id}, "kierowca dzwonił: postój w garażu",
                              [&](Instant, const std::string& error) { acknowledged.set_value(error); });
    EXPECT_EQ(acknowledged.get_future().get(), "");
    server->close();

    // Emptied between close() and the new start, so whatever the watcher holds from here on was
    // told by the second server.
    seen.latest.clear();
    seen.told.clear();
    start();
    std::promise<std::pair<std::vector<FleetEvent>, std::size_t>> recent;
    server->recentEvents(100,
                         [&](std::vector<FleetEvent> events, std::size_t waiting, const std::string& error) {
                             EXPECT_EQ(error, "");
                             recent.set_value({std::move(events), waiting});
                         });
    const auto [events, waiting] = recent.get_future().get();
    ASSERT_EQ(events.size(), 2u);
    // Two events come back, but only the one without an acknowledgement is still waiting.
    EXPECT_EQ(waiting, 1u);
    // Looked up by id, because the order of the answer is not what is tested here.
    const auto first =
        std::find_if(events.begin(), events.end(), [&](const FleetEvent& e) { return e.id == id; });
    ASSERT_NE(first, events.end());
    EXPECT_TRUE(first->acknowledged);
    EXPECT_EQ(first->acknowledgedNote, "kierowca dzwonił: postój w garażu");
    // Both vehicles are still silent past the first minute: their events stay the ones they were.
    clock.advance(70);
    settle();
    // That nothing happens cannot be polled for. The pause lasts several 20 ms ticks, and the
    // second settle() waits for whatever they started.
    std::this_thread::sleep_for(100ms);
    settle();
    EXPECT_TRUE(seen.latestOf(EventKind::Cisza).empty());
    // Only WX1 reports, so its silence ends and is told, while that of WX2 stays open and
    // unmentioned. The event found next is therefore the stored one, now closed.
    report("--speed 0");
    const auto ended = seen.latestOf(EventKind::Cisza);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].vehicle, "WX1");
    EXPECT_TRUE(ended[0].end);
}

// Events are kept in the history, so Wlaczona=0 turns both off. The server still has to start, say
// so once, and answer a query with an error that names the setting.
TEST_F(ServerEvents, EventsAreOffWithTheHistoryAndSaidSo) {
    std::ofstream(folder.path() / "serwer.ini", std::ios::binary)
        << "[Ustawienia]\r\nKatalog=dane\r\n[Historia]\r\nWlaczona=0\r\n";
    BeaconhallServer& s = start();
    EXPECT_FALSE(s.eventsOn());
    const auto notes = seen.notesSaid();
    EXPECT_EQ(std::count_if(
                  notes.begin(), notes.end(),
                  [](const std::string& n) { return n.find("Zdarzenia wyłączone") != std::string::npos; }),
              1);
    std::promise<std::string> answer;
    s.recentEvents(10,
                   [&](std::vector<FleetEvent>, std::size_t, const std::string& e) { answer.set_value(e); });
    EXPECT_NE(answer.get_future().get().find("Wlaczona=0"), std::string::npos);
    // The first run ties WX1 to the simulator's own device number, so the second run with another
    // number is refused. Both bypass report(), which would wait on the events.
    const SimRun first = runDevicesim(s.listeningPort(), "--registration WX1");
    ASSERT_EQ(first.devices.size(), 1u) << first.output;
    // Refused with nothing to make an event of it.
    const SimRun other =
        runDevicesim(s.listeningPort(), "--registration WX1 --device-number DEADBEEF00000001");
    ASSERT_EQ(other.devices.size(), 1u) << other.output;
    // The refusal is still counted, though no event can be made of it.
    EXPECT_EQ(s.refusals().otherDevice, 1u);
    EXPECT_TRUE(seen.latestOf(EventKind::Urzadzenie).empty());
    // GoogleTest evaluates the streamed message only when the check fails, so front() is not
    // called on an empty list.
    EXPECT_TRUE(seen.failures.empty()) << seen.failures.front();
}

// Each refusal of the device checks, from real devices at other loopback addresses: one event, with
// the vehicle (none for a peer closed at accept) and the reason, stored; a flood is one event.
TEST_F(ServerEvents, EachRefusedDeviceIsOneEventWithItsVehicleAndReason) {
    // Each case starts its own server. A prefix is compared because in a flood any of several
    // vehicles may be the one named; an empty prefix means that the event must name none.
    struct Case {
        std::string settings;          // of [Ustawienia]
        std::vector<std::string> runs; // devicesim's arguments, one run after another
        std::string vehiclePrefix, reason, words;
    };
    const std::vector<Case> cases = {
        {"",
         {"--from 127.0.0.2 --registration WX1",
          "--from 127.0.0.3 --registration WX1 --device-number DEADBEEF00000001",
          "--from 127.0.0.3 --registration WX1 --device-number DEADBEEF00000001"},
         "WX1",
         "inne urządzenie",
         "raport z urządzenia DEADBEEF00000001 zamiast 0012A4FF00003B01 (adres 127.0.0.3) nie zapisany"},
        {"DozwoloneSieci=127.0.0.2/32\r\n",
         {"--from 127.0.0.3 --registration OUT1 --connections 3"},
         "",
         "spoza dozwolonych sieci",
         "połączenie z adresu 127.0.0.3 odrzucone"},
        {"NowePojazdyNaGodzine=2\r\n",
         {"--from 127.0.0.4 --fleet 6 --prefix FAKE"},
         "FAKE",
         "ponad limit nowych pojazdów",
         "nowy pojazd z adresu 127.0.0.4 nie zapisany"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        {
            std::lock_guard g(seen.m);
            seen.latest.clear();
        }
        // Each case needs an empty history: vehicles and events left by the previous one would
        // change what counts as new and how many events are found. The previous server was closed
        // at the end of its pass.
        fs::remove_all(folder.path() / "dane");
        // Written here and not by writeIni(), whose extra text comes after [Zdarzenia], while the
        // settings of a case belong to [Ustawienia].
        std::ofstream(folder.path() / "serwer.ini", std::ios::binary)
            << "[Ustawienia]\r\nKatalog=dane\r\nOdpytywac=0\r\n"
            << c.settings << "[Historia]\r\nSerwer=test:1\r\n";
        start();
        for (const std::string& args : c.runs) {
            const SimRun run = runDevicesim(server->listeningPort(), "--limit 20000 " + args);
            ASSERT_FALSE(run.devices.empty()) << run.output;
        }
        settle();
        const auto refused = seen.latestOf(EventKind::Urzadzenie);
        ASSERT_EQ(refused.size(), 1u) << "one line in err.txt a minute, one event";
        EXPECT_EQ(refused[0].vehicle.substr(0, c.vehiclePrefix.size()), c.vehiclePrefix);
        // Needed beside the prefix check, because an empty prefix matches every name. This line is
        // what fails if a peer closed at accept is given a vehicle.
        EXPECT_EQ(refused[0].vehicle.empty(), c.vehiclePrefix.empty()) << refused[0].vehicle;
        EXPECT_EQ(refused[0].detail, c.reason);
        EXPECT_EQ(refused[0].note, c.words);
        // The clock is not moved in this test, so all the refusals of a case share one instant and
        // fall into the same minute.
        EXPECT_EQ(refused[0].start, clock.instant());
        server->close();
        // Local to the loop body, so the database is closed again before the next pass deletes its
        // folder.
        SqliteHistoryStore store(HistoryFile("dane"), "", StoreUse::Read);
        EventQuery all;
        const auto stored = store.events().events(all);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].vehicle, refused[0].vehicle);
        EXPECT_EQ(stored[0].kind, EventKind::Urzadzenie);
        EXPECT_EQ(stored[0].detail, c.reason);
    }
    EXPECT_TRUE(seen.failures.empty()) << seen.failures.front();
}

// The mail that a silence sends: through a real SMTP server, its Polish subject encoded, the vehicle
// named in it and in the body; the server away at first, then back: the message once.
TEST_F(ServerEvents, ASilenceGoesOutByMailOnceTheMailServerIsBack) {
    if (!SmtpTestServer::available()) GTEST_SKIP() << "python3-aiosmtpd missing";
    // The port is known before the mail server is started, so the settings can name it while
    // nothing answers there yet.
    SmtpTestServer smtp(folder.path() / "smtp");
    // Rodzaje lists only cisza, so of the two events raised below only the silence may be mailed.
    writeIni("[Poczta]\r\nSerwer=127.0.0.1:" + std::to_string(smtp.port()) +
             "\r\nSzyfrowanie=brak\r\nOd=beaconhall@biuro.example\r\nDo=dyspozytor@biuro.example\r\nRodzaje="
             "cisza\r\n");
    start();
    report("--speed 0");
    report("--speed 9000 --speed-limit 50");
    clock.advance(10);
    report("--speed 9000 --speed-limit 50"); // an overspeed: not a kind mailed here
    // 70 s after the last report is past the one-minute limit. The silence is raised while the
    // mail server is still down, and the next line waits until a delivery has really failed.
    clock.advance(70);
    ASSERT_TRUE(waitFor([&] { return server->events()->mail().stats().failures >= 1; }));
    ASSERT_TRUE(smtp.start());
    // The queue's pauses run by the server's clock.
    ASSERT_TRUE(waitFor([&] {
        // Each poll moves the server's clock by a second, so a retry pause of many seconds passes
        // in a fraction of that. With the clock left alone the message would never come due.
        clock.advance(1);
        return !smtp.messages().empty();
    }));
    const auto mails = smtp.messages();
    ASSERT_EQ(mails.size(), 1u);
    // The raw header is checked for its encoding, as Polish letters may not stand there as they
    // are; the next check takes the decoded subject.
    EXPECT_NE(mails[0].headers.find("Subject: =?UTF-8?B?"), std::string::npos) << mails[0].headers;
    EXPECT_EQ(mails[0].subject.rfind("Beaconhall: WX1 – brak raportów dłużej niż 1 min", 0), 0u)
        << mails[0].subject;
    EXPECT_NE(mails[0].body.find("Pojazd: WX1\n"), std::string::npos) << mails[0].body;
    EXPECT_NE(mails[0].body.find("Zdarzenie: Cisza (cisza)\n"), std::string::npos) << mails[0].body;
    server->close();
    // Closing the server must not send the message again, so the count is taken once more
    // afterwards.
    EXPECT_EQ(smtp.messages().size(), 1u);
    const std::string err = ReadWholeFile("err.txt");
    EXPECT_NE(err.find("poczta: wiadomo"), std::string::npos) << "the mail server away, said in err.txt";
}

} // namespace server_events_test
} // namespace
