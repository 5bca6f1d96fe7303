// Who may write into the table, against the whole server and real sockets bound to other loopback
// addresses (127.0.0.2 and so on): the allowed networks, a registration bound to its device with
// the operator's decision, the quota of new vehicles per address and the removal of old rows.
#include "Aktualne.h"
#include "BeaconhallServer.h"
#include "FileIo.h"
#include "SqliteHistoryStore.h"

#include "FileText.h"
#include "ScratchFolder.h"
#include "positioning_ServerInProcess.h"
#include "positioning_devicesim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace {
namespace device_trust_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// rowOf gives rows this number by default, and the simulator reports with it unless
// --device-number says otherwise. A report without that option therefore matches the binding of
// such a row, and one with other does not.
const std::string mine = "0012A4FF00003B01"; // devicesim's own device number
const std::string other = "DEADBEEF00000001";

// Records what the server tells its observer so that a test can look at it afterwards. The
// callbacks and the test may run on different threads, so the vectors and the waiting list are
// touched only under m, and the readers hand out copies.
class Watcher final : public ServerObserver {
  public:
    void connectionOpened(std::int32_t) override {}
    void connectionCountChanged(int) override {}
    void tableChanged(VehicleSnapshot) override {}
    void downloadEnded(const std::string&, const DownloadProgress&) override {}
    void sessionFailed(const std::string&) override {}
    void failed(const std::string& what) override { add(failures, what); }
    void note(const std::string& text) override { add(notes, text); }
    void deviceRefused(const DeviceRefusal& r) override {
        std::lock_guard g(m);
        refusals.push_back(r);
    }
    void devicesWaitingChanged(WaitingSnapshot s) override {
        std::lock_guard g(m);
        waiting = std::move(s);
    }

    // Returns a copy, so the caller can loop over the refusals without holding the lock while more
    // arrive.
    std::vector<DeviceRefusal> refused() {
        std::lock_guard g(m);
        return refusals;
    }
    // The list as last told, within a few seconds of the change.
    std::vector<WaitingDevice> waitingSoon(std::size_t size) {
        // The deadline uses the real steady clock, because the fixture's own clock moves only when
        // a test advances it.
        const auto until = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            {
                std::lock_guard g(m);
                // Past the deadline the last list told is returned whatever its size, so callers
                // must still check what they get. If no list was ever told, the result is empty,
                // and waitingSoon(0) then takes the full ten seconds.
                if ((waiting && waiting->size() == size) || std::chrono::steady_clock::now() > until)
                    return waiting ? *waiting : std::vector<WaitingDevice>{};
            }
            // Sleeps with the lock released; otherwise devicesWaitingChanged could not store the
            // list this loop is waiting for.
            std::this_thread::sleep_for(10ms);
        }
    }
    // Takes the member by reference, as in get(seen.notes), so the copy is made only once the lock
    // is held.
    std::vector<std::string> get(const std::vector<std::string>& v) {
        std::lock_guard g(m);
        return v;
    }

    std::mutex m;
    std::vector<std::string> failures, notes;
    std::vector<DeviceRefusal> refusals;
    WaitingSnapshot waiting;

  private:
    // Locks for itself. A caller must not already hold m, because std::mutex cannot be locked
    // twice by one thread.
    void add(std::vector<std::string>& v, std::string text) {
        std::lock_guard g(m);
        v.push_back(std::move(text));
    }
};

// A row as an earlier run would have left it. The opis argument carries a time such as
// 2024.05.24-08:00, from which the removal test gets the age of its rows.
VehicleRow rowOf(const std::string& name, const std::string& opis, const std::string& licencja = mine) {
    VehicleRow r;
    r.NAZWA = name;
    r.OPIS = opis;
    r.LICENCJA = licencja;
    r.PREDKOSC = "0.00 Km/h";
    return r;
}

// A test writes the settings, and the table if it needs one, then calls open(), sends reports with
// report() and calls settle() before it looks at the table. The files are named relative to the
// current folder, so the scratch folder has to be the current one while a test runs.
class Trust : public ::testing::Test {
  protected:
    // Replaces the whole file, so one call must hold all the settings, each line with its own line
    // end. The stream is a temporary and closes at the end of the statement, so the file is
    // complete before the server reads it.
    void writeIni(const std::string& lines) {
        std::ofstream(folder.path() / "serwer.ini") << "[Ustawienia]\r\nKatalog=dane\r\n" << lines;
    }
    // Call it before open(), which is when the server reads the table. The file is produced by the
    // same AktualneText the tests compare against, not by hand-written text.
    void writeTable(const std::vector<VehicleRow>& rows) {
        VehicleTable table;
        for (const VehicleRow& r : rows)
            table.post(r);
        // The folder may not exist before the first open(); an existing one is no error.
        fs::create_directories("dane");
        WriteFileAtomically("dane/Aktualne.txt", AktualneText(table));
    }

    BeaconhallServer& open() {
        BeaconhallSetup setup;
        setup.programFolder = folder.path();
        setup.clock = &clock;
        setup.snapshots = false;
        setup.housekeeping = 50ms;
        auto& t = setup.timing;
        t.receiveWait = 20ms;
        t.beforeRequest = 20ms;
        t.afterRequest = 10ms;
        t.strayInputWait = 20ms;
        t.beforeDelete = 20ms;
        t.closingPause = 100ms;
        // Destroys the running server first. Without this line make_unique would build and the
        // assignment would only afterwards drop the old one, so two servers would exist on the
        // same folder during a restart.
        server.reset();
        server = std::make_unique<BeaconhallServer>(setup, seen);
        const ServerStartUp& startUp = server->open();
        EXPECT_EQ(startUp.failure, "");
        // Port 0 lets the system choose a free port, which report() then asks for through
        // listeningPort(). It can differ after each open().
        server->start(0);
        return *server;
    }

    // Runs the simulator to its end with from as its source address, which is what the network and
    // quota rules judge. The server must be open.
    SimRun report(const std::string& from, const std::string& arguments) {
        return runDevicesim(server->listeningPort(), "--from " + from + " --limit 30000 " + arguments);
    }

    // Needed between report() and any check of the table: the simulator being finished does not
    // mean that the server has finished with its sessions.
    void settle() { SettleServer(*server); }
    std::optional<VehicleRow> row(const std::string& name) { return ServerRow(*server, name); }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        // The table is read on the sessions thread, so it cannot change under the loop. The lambda
        // writes to a local by reference, which relies on run() returning only after it has
        // finished.
        server->sessionsThread().run([&] {
            for (const VehicleRow& r : server->table().rows())
                out.push_back(r.NAZWA);
        });
        return out;
    }

    // Log lines reach their file through the log writer's thread, a moment after the step.
    bool soonContains(const char* file, const std::string& part) {
        // The file is read afresh on each pass and once more at the end, so a line that never
        // comes gives false after ten seconds and not a hang.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!contains(fileText(file), part) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        return contains(fileText(file), part);
    }

    // What the bindings file holds once the server has saved it (within a second of a change).
    bool fileSoonHas(const std::string& part, bool present = true) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (contains(fileText("dane/Urzadzenia.txt"), part) != present &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        return contains(fileText("dane/Urzadzenia.txt"), part) == present;
    }

    // Reads the history through a store of its own. The tests call it after server->close(), so
    // the points are no longer being added to. The window follows the fake clock, from 400 days
    // back to an hour ahead.
    std::size_t historyPoints(const std::string& name) {
        SqliteHistoryStore history(HistoryFile("dane"), "", StoreUse::Read);
        return history.route(name, clock.instant() - 24h * 400, clock.instant() + 1h).size();
    }

    // Turns a call that answers through a callback into one that waits. The promise is a local,
    // kept alive by get() until the answer comes. The callback must run exactly once: never would
    // block the test for good, and a second set_value would throw. Answer cannot be deduced, so
    // callers name it.
    template <typename Answer, typename Call> Answer onServer(Call call) {
        std::promise<Answer> done;
        auto answer = done.get_future();
        call([&](const Answer& a) { done.set_value(a); });
        return answer.get();
    }
    CommandAnswer decide(DeviceDecision::Kind kind, const std::string& vehicle,
                         const std::string& device = {}) {
        return onServer<CommandAnswer>([&](auto done) {
            server->decideDevice({kind, vehicle, device}, done);
        });
    }

    ScratchFolder folder{"device_trust", true};
    // Stands still unless a test advances it, so times in files and lists can be compared exactly
    // and limits per minute or hour do not depend on the speed of the run.
    FakeClock clock{DateTime::fromParts(2024, 5, 24, 10, 30, 0)};
    Watcher seen;
    // Declared last and so destroyed first, since the server holds a pointer to clock and reports
    // to seen.
    std::unique_ptr<BeaconhallServer> server;
};

TEST_F(Trust, APeerOutsideTheAllowedNetworksLeavesNothingButOneLineAMinute) {
    writeIni("Odpytywac=0\r\nDozwoloneSieci=127.0.0.2/32, 10.0.0.0/8\r\n");
    open();
    const SimRun outside = report("127.0.0.3", "--registration OUT1 --connections 3");
    ASSERT_EQ(outside.devices.size(), 3u) << outside.output;
    const SimRun inside = report("127.0.0.2", "--registration IN1");
    ASSERT_EQ(inside.devices.size(), 1u) << inside.output;
    EXPECT_EQ(inside.devices[0]["closed_by"], "server");
    settle();
    EXPECT_EQ(names(), std::vector<std::string>{"IN1"});
    // The counts stand for, in order, peers outside the networks, other devices for a bound
    // registration, and new vehicles over the quota.
    EXPECT_EQ(server->refusals(), (RefusalCounts{3, 0, 0}));
    server->close();

    EXPECT_FALSE(contains(fileText("dane/Aktualne.txt"), "OUT1"));
    EXPECT_FALSE(fs::exists("OUT1log.txt"));
    EXPECT_EQ(historyPoints("OUT1"), 0u);
    EXPECT_EQ(historyPoints("IN1"), 1u);
    const std::string err = fileText("err.txt");
    EXPECT_EQ(
        count(
            err,
            "polaczenie spoza dozwolonych sieci odrzucone: adres 127.0.0.3 (zdarzen od ostatniego wpisu: 1)"),
        1u)
        << err;
    // The clock has not moved, so all three refusals fall in the same minute: the first is
    // written, with a count of 1, and the other two are only counted.
    EXPECT_EQ(count(err, "\r\n"), 1u) << "one line a minute for the address: " << err;
    EXPECT_EQ(count(fileText("log.txt"), "przychodzi pozycja"), 1u) << "no byte of the stranger's was read";
    const std::vector<DeviceRefusal> refused = seen.refused();
    ASSERT_EQ(refused.size(), 3u);
    // The observer hears of each refusal, and the logged flag marks the single one that also went
    // to err.txt.
    EXPECT_EQ(std::count_if(refused.begin(), refused.end(), [](const DeviceRefusal& r) { return r.logged; }),
              1);
    for (const DeviceRefusal& r : refused) {
        EXPECT_EQ(r.kind, DeviceRefusal::Kind::OutsideNetworks);
        EXPECT_EQ(r.address, "127.0.0.3");
    }
}

TEST_F(Trust, ListedNetworksThatCannotBeReadAreToldAndLetNobodyIn) {
    // An IPv4 prefix has at most 32 bits, so /40 cannot be read. It is the only entry, and a list
    // left without a usable network must not be taken for no list at all, which would admit
    // everybody.
    writeIni("Odpytywac=0\r\nDozwoloneSieci=127.0.0.0/40\r\n");
    open();
    const SimRun run = report("127.0.0.2", "--registration IN1");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    settle();
    EXPECT_TRUE(names().empty());
    const std::vector<std::string> notes = seen.get(seen.notes);
    ASSERT_FALSE(notes.empty());
    EXPECT_TRUE(contains(notes.front(), "127.0.0.0/40")) << notes.front();
    EXPECT_TRUE(contains(notes.front(), "serwer nie przyjmie żadnego połączenia")) << notes.front();
}

// An upgrade binds each row to its LICENCJA; a frame of that registration from another device changes
// nothing, asks for no download and waits on the list, also over a restart, until it is accepted.
TEST_F(Trust, AKnownRegistrationFromAnotherDeviceWaitsForTheOperator) {
    // Downloads are switched on here, as otherwise the empty command list expected from the other
    // device would prove nothing.
    writeIni("Odpytywac=1\r\n");
    writeTable({rowOf("WX1", "2024.05.24-08:00")});
    open();
    // The row came without a binding file, so opening the server created the binding, dated by the
    // fake clock.
    EXPECT_TRUE(
        contains(fileText("dane/Urzadzenia.txt"), "powiazanie\tWX1\t" + mine + "\t2024-05-24 10:30:00\r\n"));
    const std::string before = fileText("dane/Aktualne.txt");

    const SimRun spoof =
        report("127.0.0.3", "--registration WX1 --device-number " + other + " --position 0,0");
    ASSERT_EQ(spoof.devices.size(), 1u) << spoof.output;
    EXPECT_EQ(spoof.devices[0]["commands"], "") << "no download for another device";
    settle();
    EXPECT_EQ(fileText("dane/Aktualne.txt"), before);
    EXPECT_EQ(row("WX1")->LICENCJA, mine);
    EXPECT_FALSE(row("WX1")->PROBA_ODCZYTU);
    const std::vector<WaitingDevice> waiting = seen.waitingSoon(1);
    ASSERT_EQ(waiting.size(), 1u);
    // Both times are equal because the clock stands still, and the count is 1 after a single
    // report.
    EXPECT_EQ(waiting[0], (WaitingDevice{"WX1", mine, other, clock.now(), clock.now(), 1, "127.0.0.3"}));
    EXPECT_TRUE(contains(fileText("err.txt"),
                         "inne urzadzenie: WX1 ma zapisane urzadzenie " + mine + ", raport z urzadzenia " +
                             other + " (adres 127.0.0.3) nie zapisany; czeka na decyzje operatora"));
    // Also makes sure that the entry is on disk before the restart below, which has to read it
    // back.
    EXPECT_TRUE(fileSoonHas("oczekuje\tWX1\t" + other));
    EXPECT_EQ(server->refusals(), (RefusalCounts{0, 1, 0}));

    // Kept over a restart, then accepted: the next report from the new unit is recorded and downloads.
    open();
    ASSERT_TRUE(server->open().waiting);
    EXPECT_EQ(server->open().waiting->size(), 1u);
    const CommandAnswer accepted = decide(DeviceDecision::Kind::Accept, "WX1");
    EXPECT_EQ(accepted.status, 0) << accepted.text;
    EXPECT_EQ(accepted.text, "Zatwierdzono urządzenie " + other +
                                 " dla pojazdu WX1: jego następny raport zostanie zapisany.");
    // Read at once and not through fileSoonHas, because the decision must already be saved when
    // its answer arrives.
    EXPECT_TRUE(contains(fileText("dane/Urzadzenia.txt"), "powiazanie\tWX1\t" + other))
        << "saved before the answer";
    EXPECT_TRUE(seen.waitingSoon(0).empty());
    const SimRun replaced = report("127.0.0.3", "--registration WX1 --device-number " + other);
    ASSERT_EQ(replaced.devices.size(), 1u) << replaced.output;
    EXPECT_EQ(replaced.devices[0]["commands"], "AD:" + other + ",DC:0002");
    settle();
    EXPECT_EQ(row("WX1")->LICENCJA, other);

    // The old unit is now the stranger.
    const SimRun old = report("127.0.0.2", "--registration WX1");
    EXPECT_EQ(old.devices[0]["commands"], "");
    settle();
    EXPECT_EQ(row("WX1")->LICENCJA, other);
    server->close();
    // Three reports were sent for WX1 but only the middle one, from the accepted unit, was
    // recorded. The row written by writeTable adds no point.
    EXPECT_EQ(historyPoints("WX1"), 1u) << "only the accepted device's report";
}

TEST_F(Trust, ARefusedDeviceStaysOutAndOffTheList) {
    writeIni("Odpytywac=0\r\n");
    writeTable({rowOf("WX1", "2024.05.24-08:00")});
    open();
    report("127.0.0.3", "--registration WX1 --device-number " + other);
    // The entry has to be on the list before the operator can decide about it.
    ASSERT_EQ(seen.waitingSoon(1).size(), 1u);
    const CommandAnswer refused = decide(DeviceDecision::Kind::Refuse, "WX1");
    EXPECT_EQ(refused.status, 0) << refused.text;
    EXPECT_TRUE(seen.waitingSoon(0).empty());
    report("127.0.0.3", "--registration WX1 --device-number " + other);
    settle();
    EXPECT_EQ(row("WX1")->LICENCJA, mine);
    EXPECT_TRUE(seen.waitingSoon(0).empty());
    // Both reports are counted, the one before the decision and the one after it, although the
    // second no longer puts the device on the list.
    EXPECT_EQ(server->refusals().otherDevice, 2u);
    const CommandAnswer again = decide(DeviceDecision::Kind::Accept, "WX1");
    // Refusing took the entry off the list, so a later Accept finds nothing to accept and changes
    // nothing.
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.text, "Pojazd WX1 nie czeka na zatwierdzenie urządzenia.");
}

TEST_F(Trust, WithoutTheBindingEveryDeviceIsRecordedAsBefore) {
    writeIni("Odpytywac=0\r\nPowiazanieUrzadzen=0\r\n");
    writeTable({rowOf("WX1", "2024.05.24-08:00")});
    open();
    report("127.0.0.3", "--registration WX1 --device-number " + other);
    settle();
    // With the binding switched off the row simply takes the number of the last device that
    // reported. No bindings file is made, and a decision is answered with status 1 even when it
    // names the device.
    EXPECT_EQ(row("WX1")->LICENCJA, other);
    EXPECT_FALSE(fs::exists("dane/Urzadzenia.txt"));
    const CommandAnswer answer = decide(DeviceDecision::Kind::Accept, "WX1", other);
    EXPECT_EQ(answer.status, 1);
}

// New registrations from one address stop at the quota; a genuine new vehicle from another address
// and the known ones from the same address go on; the bucket fills again with time.
TEST_F(Trust, AFloodOfInventedRegistrationsStopsAtTheQuota) {
    writeIni("Odpytywac=0\r\nNowePojazdyNaGodzine=5\r\n");
    open();
    const SimRun flood = report("127.0.0.4", "--fleet 12 --prefix FAKE --concurrency 3");
    ASSERT_EQ(flood.devices.size(), 12u) << flood.output;
    settle();
    // Three connections run at once, so which five of the twelve get in is not fixed. The test
    // takes a known vehicle from the table, not by a name of its own choosing.
    std::vector<std::string> recorded = names();
    ASSERT_EQ(recorded.size(), 5u);
    int logs = 0;
    for (int i = 0; i < 12; ++i)
        logs += fs::exists("FAKE" + std::to_string(i) + "log.txt");
    EXPECT_EQ(logs, 5) << "no log file for a refused registration";
    const SimRun genuine = report("127.0.0.5", "--registration NEW1");
    const SimRun known = report("127.0.0.4", "--registration " + recorded[0] + " --speed 9000");
    settle();
    EXPECT_TRUE(row("NEW1"));
    EXPECT_EQ(row(recorded[0])->PREDKOSC.substr(0, 2), "90");
    const std::string err = fileText("err.txt");
    EXPECT_EQ(count(err, "limit nowych pojazdow z adresu 127.0.0.4 osiagniety (5 na godzine): nowe numery "
                         "nie sa zapisywane"),
              1u)
        << err;
    // Twelve invented registrations less the five recorded leaves seven. The report from the known
    // vehicle is not counted against the quota.
    EXPECT_EQ(server->refusals(), (RefusalCounts{0, 0, 7}));

    // Five an hour is one every 3600 / 5 = 720 seconds.
    clock.advance(720); // a fifth of an hour: room for one more
    report("127.0.0.4", "--fleet 2 --prefix LATER");
    settle();
    // Five from the flood, NEW1, and one of the two LATER vehicles: the refilled place is used up
    // by the first of them.
    EXPECT_EQ(names().size(), 7u);
    server->close();
    std::size_t points = 0;
    for (int i = 0; i < 12; ++i)
        points += historyPoints("FAKE" + std::to_string(i));
    EXPECT_EQ(points, 6u) << "the five recorded, one of them twice; nothing of the refused";
}

TEST_F(Trust, AddressesInsideTheAllowedNetworksAreExemptFromTheQuota) {
    writeIni("Odpytywac=0\r\nNowePojazdyNaGodzine=2\r\nDozwoloneSieci=127.0.0.0/8\r\n");
    open();
    const SimRun fleet = report("127.0.0.4", "--fleet 6 --prefix APN");
    ASSERT_EQ(fleet.devices.size(), 6u) << fleet.output;
    settle();
    EXPECT_EQ(names().size(), 6u);
    EXPECT_EQ(server->refusals(), (RefusalCounts{0, 0, 0}));
}

TEST_F(Trust, VehiclesSilentForDaysGoInOneStepWithTheirBindings) {
    writeIni("Odpytywac=0\r\n");
    writeTable({rowOf("OLD1", "2024.03.01-10:00"), rowOf("AHEAD", "2099.01.01-00:00"),
                rowOf("RECENT", "2024.05.23-10:00")});
    open();
    report("127.0.0.2", "--registration GONE");
    settle();
    // Moves the clock to 2024-06-24 10:30, which puts the 30 day limit at 2024-05-25 10:30. GONE,
    // last heard on 24 May, is now just too old, while RECENT is saved by the report that follows.
    clock.advance(31 * 86400);
    report("127.0.0.2", "--registration RECENT");
    settle();
    const SilentRemoval removal =
        onServer<SilentRemoval>([&](auto done) { server->removeSilentVehicles(30, done); });
    // AHEAD goes too: a time far in the future does not protect a row from removal. The names come
    // back in alphabetical order, not in the order of the table.
    EXPECT_EQ(removal.removed, (std::vector<std::string>{"AHEAD", "GONE", "OLD1"}));
    EXPECT_EQ(removal.error, "");
    EXPECT_EQ(SilentRemovalAnswer(removal).text,
              "Usunięto z tabeli pojazdów bez raportu od ponad 30 dni: 3 (AHEAD, GONE, OLD1).");
    EXPECT_EQ(names(), std::vector<std::string>{"RECENT"});
    VehicleTable saved;
    ReadAktualneText(fileText("dane/Aktualne.txt"), saved);
    EXPECT_EQ(saved.size(), 1u) << "saved before the answer";
    const std::string bindings = fileText("dane/Urzadzenia.txt");
    EXPECT_TRUE(contains(bindings, "powiazanie\tRECENT\t"));
    // The tabs on both sides make the name match as a whole field and not as part of a longer one.
    for (const char* gone : {"OLD1", "AHEAD", "GONE"})
        EXPECT_FALSE(contains(bindings, std::string("\t") + gone + "\t")) << gone;
    EXPECT_TRUE(
        soonContains("log.txt", "OLD1 usuniety z tabeli przez operatora (bez raportu od ponad 30 dni)"));

    // Gone with its binding: it comes back as a new vehicle from whatever device it reports.
    report("127.0.0.2", "--registration OLD1 --device-number " + other);
    settle();
    ASSERT_TRUE(row("OLD1"));
    EXPECT_EQ(row("OLD1")->LICENCJA, other);
    // The removal of one row takes its binding too.
    const RowRemoval one = onServer<RowRemoval>([&](auto done) { server->removeVehicle("RECENT", done); });
    EXPECT_EQ(one.outcome, RowRemoval::Outcome::Removed);
    // The removal of a single row is checked with a wait, as the bindings file may be saved a
    // moment after the answer.
    EXPECT_TRUE(fileSoonHas("powiazanie\tRECENT\t", false));
    const SilentRemoval none =
        onServer<SilentRemoval>([&](auto done) { server->removeSilentVehicles(30, done); });
    // OLD1 has just reported again and RECENT is gone, so nothing is left to remove, which gives
    // an empty list and a message of its own.
    EXPECT_TRUE(none.removed.empty());
    EXPECT_EQ(SilentRemovalAnswer(none).text, "Brak pojazdów bez raportu od ponad 30 dni do usunięcia.");
}

} // namespace device_trust_test
} // namespace
