// The server without any window, driven as the window and the service drive it: start-up, frames
// and a download, Stop, the close, and the files it leaves.
#include "Aktualne.h"
#include "BeaconhallServer.h"
#include "BeaconhallService.h"
#include "FileIo.h"
#include "IniFile.h"
#include "SqliteHistoryStore.h"

#include "ScratchFolder.h"
#include "positioning_LoopbackProcess.h"
#include "positioning_QuickTiming.h"
#include "positioning_ServerInProcess.h"
#include "positioning_devicesim.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace {
namespace beaconhall_server_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects what the server reports, as short texts that a test can compare whole. Reports can
// arrive while the test's thread reads, so both sides go through m.
class Recorder final : public ServerObserver {
  public:
    void connectionOpened(std::int32_t counter) override { add(opened, std::to_string(counter)); }
    void connectionCountChanged(int) override {}
    void tableChanged(VehicleSnapshot s) override {
        std::lock_guard g(m);
        ++snapshots;
        last = std::move(s);
    }
    void downloadEnded(const std::string& nazwa, const DownloadProgress& d) override {
        // A stored download reads "WX12345 zapisany"; one that ended at another stage carries its
        // note after "nieudany: ".
        add(downloads, nazwa + (d.stage == DownloadProgress::Stage::Stored ? " zapisany" : " nieudany: " + d.note));
    }
    void sessionFailed(const std::string& what) override { add(failures, "sesja: " + what); }
    void failed(const std::string& what) override { add(failures, what); }
    void note(const std::string& text) override { add(notes, text); }

    // Takes one of the recorder's own lists by reference and copies it only once the lock is held,
    // so the caller can go on without the lock.
    std::vector<std::string> get(const std::vector<std::string>& v) {
        std::lock_guard g(m);
        return v;
    }

    std::mutex m;
    std::vector<std::string> opened, downloads, failures, notes;
    int snapshots = 0;
    VehicleSnapshot last;

  private:
    void add(std::vector<std::string>& v, std::string text) {
        std::lock_guard g(m);
        v.push_back(std::move(text));
    }
};

// Runs a server inside the test's process on a scratch folder and a fake clock. The usual order is
// writeIni, make, open, start, then settle or close before the results are read.
class Server : public ::testing::Test {
  protected:
    void writeIni(const std::string& lines) {
        std::ofstream(folder.path() / "serwer.ini") << "[Ustawienia]\r\n" << lines;
    }

    // Only builds the server; open() and start() are left to the test. The fixture owns it, and
    // another call would replace it and leave the earlier reference dangling.
    BeaconhallServer& make(bool serviceMode, bool snapshots = true) {
        BeaconhallSetup setup;
        setup.programFolder = folder.path();
        setup.clock = &clock;
        setup.serviceMode = serviceMode;
        setup.snapshots = snapshots;
        // The real pauses last seconds, so they are shortened before the server is built from the
        // setup.
        ShortenSessionTiming(setup.timing);
        server = std::make_unique<BeaconhallServer>(setup, seen);
        return *server;
    }

    // Until every session has ended.
    void settle() { SettleServer(*server); }
    std::optional<VehicleRow> row(const std::string& name) { return ServerRow(*server, name); }

    int archivesIn(const fs::path& dir) const {
        int n = 0;
        // A folder that cannot be opened gives an empty walk through ec, so a missing folder
        // counts as 0 archives.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            n += e.path().extension() == ".sve";
        return n;
    }

    std::string setting(const char* key) const {
        return IniFile(folder.path() / "serwer.ini").readString("Ustawienia", key, "-");
    }

    ScratchFolder folder{"beaconhall_server", true};
    FakeClock clock{DateTime::fromParts(2024, 5, 24, 10, 30, 0)};
    Recorder seen;
    // Declared last and so destroyed first, while the folder, the clock and the recorder it was
    // given still exist.
    std::unique_ptr<BeaconhallServer> server;
};

// What a run of the window's program leaves, without the window: a device's position and its
// download stored and deleted, positions of others, Stop, the settings, the history and the table.
TEST_F(Server, NormalModeServesDownloadsAndPositionsStopsAndClosesWithEveryFile) {
    writeIni("Odpytywac=1\r\nGodzina=8\r\nKatalog=dane\r\n");
    BeaconhallServer& s = make(false);
    const ServerStartUp& startUp = s.open();
    ASSERT_EQ(startUp.failure, "");
    EXPECT_TRUE(startUp.settings.Kasowac) << "outside service mode every download is deleted";
    EXPECT_TRUE(fs::is_directory("dane"));
    // Port 0 lets the system choose a free port, which listeningPort() then gives.
    s.start(0);
    ASSERT_TRUE(s.listening());
    EXPECT_EQ(s.packetCounter(), 1);
    const std::uint16_t port = s.listeningPort();

    const SimRun run = runDevicesim(port, "--registration WX12345 --pages 4 --limit 60000");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_EQ(run.devices[0]["commands"], "AD:0012A4FF00003B01,DC:0003");
    // From here on the positions of devices are taken but no downloads are made, so WX12345 stays
    // the only entry in the list of downloads.
    s.setOdbieraj(false);
    const SimRun positions = runDevicesim(port, "--fleet 2 --prefix PX --limit 60000");
    ASSERT_EQ(positions.devices.size(), 2u) << positions.output;
    settle();
    EXPECT_EQ(seen.get(seen.downloads), std::vector<std::string>{"WX12345 zapisany"});
    EXPECT_EQ(seen.get(seen.opened).front(), "1");
    // It began at 1, and three devices have reported since: 1 + 3 = 4.
    EXPECT_EQ(s.packetCounter(), 4);
    EXPECT_EQ(archivesIn("dane"), 1);
    ASSERT_TRUE(row("WX12345"));
    EXPECT_EQ(row("WX12345")->LICZNIK_ODCZYTOW, 1);
    EXPECT_TRUE(row("PX1"));
    {
        std::lock_guard g(seen.m);
        ASSERT_TRUE(seen.last);
        EXPECT_EQ(seen.last->size(), 3u) << "the grid's copy follows the table";
    }

    s.stop();
    EXPECT_FALSE(s.listening());
    EXPECT_FALSE(accepts(port));
    s.writeSettings(s.settings());
    s.close();
    // The file began with 1; setOdbieraj(false) changed the setting and writeSettings put it in
    // the file.
    EXPECT_EQ(setting("Odpytywac"), "0");
    EXPECT_EQ(setting("Kasowac"), "1");
    EXPECT_EQ(setting("Godzina"), "8");
    // Not the port in use, which the system chose: serwer.ini named none, and the setting's own
    // value is what gets written.
    EXPECT_EQ(setting("Port"), "4500");
    EXPECT_EQ(setting("Katalog"), "dane");
    EXPECT_EQ(ReadWholeFile("dane/Aktualne.txt"), AktualneText(s.table()));
    EXPECT_NE(ReadWholeFile("log.txt").find("Mam potwierdzenie skasowania."), std::string::npos);
    EXPECT_NE(ReadWholeFile("WX12345log.txt").find("WX12345zapisano 262144 bajtow danych w pliku sve"),
              std::string::npos);
    // The history has each position once, received when the server's clock says.
    SqliteHistoryStore history(HistoryFile("dane"), "", StoreUse::Read);
    for (const char* name : {"WX12345", "PX0", "PX1"}) {
        // No test moves the clock, so an hour either way leaves room, and the check below asks for
        // the exact instant.
        const auto points = history.route(name, clock.instant() - 1h, clock.instant() + 1h);
        ASSERT_EQ(points.size(), 1u) << name << ::testing::PrintToString(seen.get(seen.notes));
        EXPECT_EQ(points[0].received, clock.instant()) << name;
    }
    EXPECT_EQ(seen.get(seen.failures), std::vector<std::string>{});
}

// Service mode as the service runs it: the delete setting from the file, downloads in the device's
// folder, and no copies for a grid nobody looks at.
TEST_F(Server, ServiceModeKeepsTheDeviceDataAndMakesNoGridCopies) {
    writeIni("Odpytywac=1\r\nKasowac=0\r\nKatalog=dane\r\n");
    BeaconhallServer& s = make(true, false);
    ASSERT_EQ(s.open().failure, "");
    s.start(0);
    const SimRun run = runDevicesim(s.listeningPort(), "--registration WX12345 --pages 4 --limit 60000");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    // No DC command follows, because Kasowac=0 counts in service mode; the normal-mode test above
    // got DC:0003 after its download.
    EXPECT_EQ(run.devices[0]["commands"], "AD:0012A4FF00003B01");
    settle();
    EXPECT_EQ(seen.get(seen.downloads), std::vector<std::string>{"WX12345 zapisany"});
    EXPECT_EQ(archivesIn("dane/0012A4FF00003B01"), 1);
    // The walk does not go into subfolders, so this shows that the archive lies in the device's
    // folder alone.
    EXPECT_EQ(archivesIn("dane"), 0);
    s.writeSettings(s.settings());
    s.close();
    EXPECT_EQ(seen.snapshots, 0);
    EXPECT_EQ(setting("Kasowac"), "0");
}

// The watchdog's round trip: no answer while the sessions' thread is held, the counts once it is free.
TEST_F(Server, ASignOfLifeNeedsTheSessionsThreadAndTheHistoryWriter) {
    std::vector<VehicleRow> rows(2);
    rows[0].NAZWA = "WX1";
    rows[1].NAZWA = "WX2";
    fs::create_directory("dane");
    // Has to be there before open(), which loads the table: no device connects in this test, so
    // both vehicles come from this file.
    std::ofstream("dane/Aktualne.txt", std::ios::binary) << aktualne::AktualneText(rows);
    writeIni("Katalog=dane\r\n");
    BeaconhallServer& s = make(false);
    ASSERT_EQ(s.open().failure, "");
    ASSERT_TRUE(s.historyOn());
    std::promise<void> release;
    // Occupies the sessions' thread until release is set. It is posted before checkAlive, so the
    // question has to wait behind it.
    asio::post(s.sessionsThread().context(), [held = release.get_future().share()] { held.wait(); });
    std::promise<ServerCounts> answered;
    auto answer = answered.get_future();
    s.checkAlive([&](const ServerCounts& counts) { answered.set_value(counts); });
    // EXPECT and not ASSERT, so that a failure here still goes on to release the thread and hear
    // the answer.
    EXPECT_EQ(answer.wait_for(500ms), std::future_status::timeout) << "a stuck sessions' thread never answers";
    release.set_value();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    const ServerCounts counts = answer.get();
    EXPECT_EQ(counts.vehicles, 2u);
    EXPECT_EQ(counts.openConnections, 0);
    EXPECT_EQ(ServiceStatusText(counts), "pojazdów: 2, połączeń: 0, pakietów: 0, pobierań: 0");
}

// Closed in the middle of a burst: the sessions under way end first, and Aktualne.txt holds the
// table as it was left.
TEST_F(Server, ClosedDuringABurstLeavesTheTableOnDisk) {
    writeIni("Katalog=dane\r\n");
    BeaconhallServer& s = make(false);
    ASSERT_EQ(s.open().failure, "");
    s.start(0);
    // launch::async starts the devices at once on another thread; a deferred call would not run
    // before fleet.wait(), after the close.
    auto fleet = std::async(std::launch::async, [port = s.listeningPort()] {
        return runDevicesim(port, "--fleet 60 --prefix CX --connections 60 --limit 5000");
    });
    const auto until = std::chrono::steady_clock::now() + 20s;
    // The counter starts at 1, so 20 means nineteen packets counted, which is where the 19 rows
    // asked for below come from.
    while (s.packetCounter() < 20 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    s.close();
    fleet.wait();
    ASSERT_GE(s.table().size(), 19u);
    EXPECT_EQ(ReadWholeFile("dane/Aktualne.txt"), AktualneText(s.table()));
}

} // namespace beaconhall_server_test
} // namespace
