// What one vehicle or one peer may make the server do, against a real loopback server: a download is
// deleted on the device only once it is durable, one download per vehicle, a bound on rows, the
// operator's removal of a row, and a budget of download bytes that holds back downloads, never
// positions.
#include "Aktualne.h"
#include "DeviceLink.h"
#include "FileIo.h"
#include "FileText.h"
#include "LinkEscaping.h"
#include "RowRemoval.h"
#include "ScratchFolder.h"
#include "ServerSettings.h"

#include "positioning_LoopbackServer.h"
#include "positioning_QuickTiming.h"
#include "positioning_devicesim.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
namespace session_bounds_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Log lines reach their file through the log writer's thread, a moment after the step that wrote them.
bool soonContains(const char* file, const std::string& part) {
    for (const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !contains(fileText(file), part) && std::chrono::steady_clock::now() < by;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return contains(fileText(file), part);
}

int archivesIn(const fs::path& folder) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        n += e.path().extension() == ".sve";
    return n;
}

// A device played in this process over a real socket: what it is told is seen the moment its bytes
// arrive, in the same order as anything else the test records.
class Device {
  public:
    // from: the loopback address the device connects from (any of 127.0.0.0/8).
    Device(std::uint16_t port, DeviceOptions options, const std::string& registration,
           std::function<void(const std::string& command)> onCommand = {}, const char* from = "127.0.0.1")
        : m_link(std::move(options), registration), m_onCommand(std::move(onCommand)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) send(m_link.Opening());
        m_thread = std::thread([this] { serve(); });
    }
    ~Device() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }

    void send(const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // No more bytes from the device: the server sees the end of the stream.
    void hangUp() { ::shutdown(m_fd, SHUT_WR); }
    // Until the server closes the connection (or the device hangs up).
    bool waitForEnd(SteadyClock::duration limit = 30s) {
        const auto until = SteadyClock::now() + limit;
        while (!m_ended && SteadyClock::now() < until)
            std::this_thread::sleep_for(5ms);
        return m_ended;
    }
    std::vector<std::string> commands() {
        std::lock_guard g(m_mutex);
        return m_link.Commands();
    }

  private:
    void serve() {
        char buf[4096];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            DeviceAnswer answer;
            std::vector<std::string> fresh;
            {
                std::lock_guard g(m_mutex);
                const std::size_t before = m_link.Commands().size();
                answer = m_link.Receive(std::string_view(buf, static_cast<std::size_t>(n)));
                fresh.assign(m_link.Commands().begin() + static_cast<std::ptrdiff_t>(before),
                             m_link.Commands().end());
            }
            for (const std::string& c : fresh)
                if (m_onCommand) m_onCommand(c);
            send(answer.bytes);
            if (answer.hangUp) break;
        }
        m_ended = true;
    }

    DeviceLink m_link;
    std::function<void(const std::string&)> m_onCommand;
    std::mutex m_mutex;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};

class SessionBounds : public ::testing::Test, protected LoopbackServer {
  protected:
    void SetUp() override {
        fs::create_directories(m_scratch.path() / "data");
        ctx.dataFolder = m_scratch.path() / "data";
        auto& t = ctx.timing;
        ShortenSessionTiming(t);
        t.sessionLimit = 60s;
        t.receiveWait = 20ms;
        t.strayInputWait = 20ms;
        ctx.odbieraj = true;
        ctx.kasuj = true;
        ctx.readHour = 9;
        listener.start(0);
    }
    void TearDown() override {
        SetDurableStepWatcher({});
        listener.stop();
        io.stop();
    }

    // Changes the sessions read are made on their thread.
    void onSessionsThread(const std::function<void()>& change) { io.run(change); }

    std::optional<VehicleRow> row(const std::string& name) {
        std::optional<VehicleRow> out;
        io.run([&] {
            if (const VehicleRow* r = table.find(name)) out = *r;
        });
        return out;
    }

    bool allClosed(SteadyClock::duration limit = 30s) {
        const auto until = SteadyClock::now() + limit;
        while (listener.openConnections() > 0 && SteadyClock::now() < until)
            std::this_thread::sleep_for(10ms);
        return listener.openConnections() == 0;
    }

    // A download held in its repeat phase (a second each), so it is under way while the test goes on.
    std::unique_ptr<Device> downloadWaitingForItsRepeat(const std::string& registration) {
        onSessionsThread([&] { ctx.timing.strayInputWait = 1s; });
        DeviceOptions slow;
        slow.pages = 4;
        slow.badPages = {1};
        auto device = std::make_unique<Device>(listener.port(), slow, registration);
        const auto until = SteadyClock::now() + 20s;
        while (!contains(fileText("log.txt"), registration + " Repeta strony") && SteadyClock::now() < until)
            std::this_thread::sleep_for(10ms);
        return device;
    }

    // A vehicle due reports while a download holds what it would need: its position is recorded, no
    // download is asked for, its PROBA_ODCZYTU stays empty, and the lines tell why.
    void expectPostponed(const std::string& registration, const std::string& vehicleLine,
                         const std::string& errLine) {
        const SimRun postponed = runDevicesim(listener.port(), "--registration " + registration);
        ASSERT_EQ(postponed.devices.size(), 1u) << postponed.output;
        EXPECT_EQ(postponed.devices[0]["commands"], "");
        ASSERT_TRUE(row(registration));
        EXPECT_FALSE(row(registration)->PROBA_ODCZYTU);
        EXPECT_TRUE(contains(fileText(registration + "log.txt"), vehicleLine));
        EXPECT_TRUE(soonContains("err.txt", errLine));
    }

    ScratchFolder m_scratch{"session_bounds_test", true};
};

// The delete command reaches the device only after the archive's name, and then Aktualne.txt with
// the new ODCZYT, are on disk: each link and rename followed by a sync of the folder.
TEST_F(SessionBounds, DeleteGoesOutOnlyAfterTheArchiveAndTheReadTimeAreDurable) {
    std::mutex m;
    std::vector<std::string> events;
    auto record = [&](const std::string& e) {
        std::lock_guard g(m);
        events.push_back(e);
    };
    const fs::path data = ctx.dataFolder;
    SetDurableStepWatcher([&](DurableStep step, const fs::path& path) {
        if (step == DurableStep::FolderSync) {
            record(fs::equivalent(path, data) ? "sync data" : "sync " + path.string());
        } else if (step == DurableStep::Link) {
            record("link " + path.extension().string());
        } else {
            VehicleTable saved;
            ReadAktualneText(ReadWholeFile(path), saved);
            const VehicleRow* r = saved.find("WX12345");
            record("rename " + path.filename().string() + (r && r->ODCZYT ? " with ODCZYT" : ""));
        }
    });
    DeviceOptions options;
    options.pages = 4;
    options.badPages = {2};
    Device device(listener.port(), options, "WX12345", [&](const std::string& c) {
        if (c.rfind("DC:", 0) == 0) record("delete on the socket");
    });
    ASSERT_TRUE(device.waitForEnd());
    ASSERT_TRUE(allClosed());
    SetDurableStepWatcher({});
    EXPECT_EQ(events, (std::vector<std::string>{"rename Aktualne.txt", "sync data", "link .sve", "sync data",
                                                "rename Aktualne.txt with ODCZYT", "sync data",
                                                "delete on the socket"}));
    EXPECT_TRUE(failures().empty());
}

// Two connections of one vehicle at once, and a read-all reset while its download runs: one
// download, one archive, one delete, the counter up by one.
TEST_F(SessionBounds, OneVehicleDownloadsOnceWhateverConnectsMeanwhile) {
    onSessionsThread([&] { ctx.timing.strayInputWait = 300ms; });
    const SimRun twice =
        runDevicesim(listener.port(), "--registration WX12345 --connections 2 --pages 4 --bad-page 1");
    ASSERT_EQ(twice.devices.size(), 2u) << twice.output;
    ASSERT_TRUE(allClosed());
    int requests = 0;
    for (const auto& d : twice.devices)
        requests += contains(d["commands"], "AD:");
    EXPECT_EQ(requests, 1) << twice.output;
    EXPECT_EQ(archivesIn(ctx.dataFolder), 1);
    EXPECT_EQ(row("WX12345")->LICZNIK_ODCZYTOW, 1);

    // The reset empties the attempt while a download waits for its repeat; a second session of the
    // vehicle still finds it downloading.
    clock.advance(24 * 3600); // the next day's read hour has passed
    onSessionsThread([&] { ctx.timing.strayInputWait = 2s; });
    DeviceOptions slow;
    slow.pages = 4;
    slow.badPages = {1};
    const std::string repeat = "WX12345 Repeta strony : 0001";
    const std::size_t repeatsBefore = count(fileText("log.txt"), repeat);
    Device downloading(listener.port(), slow, "WX12345");
    const auto until = SteadyClock::now() + 20s;
    while (count(fileText("log.txt"), repeat) == repeatsBefore && SteadyClock::now() < until)
        std::this_thread::sleep_for(10ms);
    auto reset = asio::co_spawn(io.context(), ResetReadOutsUnderLock(lock, table, {}), asio::use_future);
    EXPECT_EQ(reset.get(), "");
    const SimRun meanwhile = runDevicesim(listener.port(), "--registration WX12345");
    ASSERT_EQ(meanwhile.devices.size(), 1u) << meanwhile.output;
    EXPECT_EQ(meanwhile.devices[0]["commands"], "");
    ASSERT_TRUE(downloading.waitForEnd());
    ASSERT_TRUE(allClosed());
    EXPECT_EQ(archivesIn(ctx.dataFolder), 2);
    EXPECT_TRUE(failures().empty());
}

// Past the bound a new registration gets no row and no log of its own, with one line in err.txt;
// known vehicles go on.
TEST_F(SessionBounds, NewRegistrationsPastTheRowBoundAreNotRecorded) {
    ctx.odbieraj = false;
    onSessionsThread([&] { ctx.maxRows = 3; });
    const SimRun first = runDevicesim(listener.port(), "--fleet 3 --prefix OLD");
    ASSERT_EQ(first.devices.size(), 3u) << first.output;
    const SimRun more = runDevicesim(listener.port(), "--fleet 4 --prefix NEW");
    ASSERT_EQ(more.devices.size(), 4u) << more.output;
    const SimRun known = runDevicesim(listener.port(), "--registration OLD1 --speed 90");
    ASSERT_TRUE(allClosed());
    for (const auto& d : more.devices)
        EXPECT_EQ(d["closed_by"], "server"); // as for a vehicle not due: the closing pause, then the close
    io.run([&] {
        std::vector<std::string> names;
        for (const VehicleRow& r : table.rows())
            names.push_back(r.NAZWA);
        EXPECT_EQ(names, (std::vector<std::string>{"OLD0", "OLD1", "OLD2"}));
    });
    EXPECT_EQ(row("OLD1")->PREDKOSC.substr(0, 1), "0"); // 0.90 km/h: the known vehicle's new position
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(fs::exists("NEW" + std::to_string(i) + "log.txt")) << i;
    const std::string err = fileText("err.txt");
    EXPECT_EQ(count(err, "limit 3 pojazdow osiagniety"), 1u) << err;
    EXPECT_EQ(count(fileText("log.txt"), "rozlaczamy poloczenie"), 4u);
    VehicleTable saved;
    ReadAktualneText(fileText(AktualnePath(ctx.dataFolder)), saved);
    EXPECT_EQ(saved.size(), 3u);
}

TEST_F(SessionBounds, RemovingARowIsRefusedWhileTheVehicleIsConnectedAndSavedAtOnce) {
    ctx.odbieraj = false;
    onSessionsThread([&] { ctx.timing.closingPause = 3s; });
    auto remove = [&](const std::string& name) {
        return asio::co_spawn(io.context(), RemoveVehicleRow(ctx, name), asio::use_future).get();
    };
    Device connected(listener.port(), DeviceOptions{}, "WX12345");
    const auto until = SteadyClock::now() + 20s;
    while (!row("WX12345") && SteadyClock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(remove("WX12345").outcome, RowRemoval::Outcome::Active);
    EXPECT_TRUE(row("WX12345"));
    ASSERT_TRUE(connected.waitForEnd());
    ASSERT_TRUE(allClosed());

    // A download's outcome goes with the row: a vehicle that comes back starts without it.
    ctx.downloads.set("WX12345", DownloadProgress{DownloadProgress::Stage::Failed, 0, 0, 0, -1, {}, "x"});
    EXPECT_EQ(remove("WX12345").outcome, RowRemoval::Outcome::Removed);
    EXPECT_FALSE(row("WX12345"));
    std::uint64_t seen = 0;
    EXPECT_EQ(ctx.downloads.changedSince(seen)->count("WX12345"), 0u);
    VehicleTable saved;
    ReadAktualneText(fileText(AktualnePath(ctx.dataFolder)), saved);
    EXPECT_EQ(saved.size(), 0u) << "the file still holds the row";
    EXPECT_EQ(remove("WX12345").outcome, RowRemoval::Outcome::Missing);
    EXPECT_TRUE(soonContains("log.txt", "\nWX12345 usuniety z tabeli przez operatora\r\n"));
}

// A budget with room for one download: a second vehicle due meanwhile reports its position at once
// and waits, connected, for the room the first gives back, then downloads in the same session; past
// its wait it is put off with its old PROBA_ODCZYTU back and downloads at its next report.
TEST_F(SessionBounds, DownloadPastTheBudgetWaitsInLineAndIsPutOffOnlyPastItsWait) {
    for (const bool waitsLongEnough : {true, false}) {
        SCOPED_TRACE(waitsLongEnough ? "waits long enough" : "waits too short");
        const std::string second = waitsLongEnough ? "CAR2" : "CAR4";
        onSessionsThread([&] {
            ctx.budget.setLimit(DownloadBudget::Share + DownloadBudget::Share / 2);
            ctx.timing.admissionWait = waitsLongEnough ? 30s : 200ms;
        });
        const auto first = downloadWaitingForItsRepeat(waitsLongEnough ? "CAR1" : "CAR3");
        if (waitsLongEnough) {
            Device waiting(listener.port(), DeviceOptions{}, second);
            const auto until = SteadyClock::now() + 20s;
            while (!row(second) && SteadyClock::now() < until)
                std::this_thread::sleep_for(5ms);
            ASSERT_TRUE(row(second)) << "the position waited for the download's room";
            EXPECT_TRUE(waiting.commands().empty());
            EXPECT_TRUE(soonContains("err.txt", "pamiec pobieran: czeka na miejsce (w kolejce 1)"));
            ASSERT_TRUE(first->waitForEnd());
            ASSERT_TRUE(waiting.waitForEnd());
            EXPECT_EQ(waiting.commands(), (std::vector<std::string>{"AD:0012A4FF00003B01", "DC:0002"}));
            EXPECT_TRUE(row(second)->PROBA_ODCZYTU);
            EXPECT_FALSE(contains(fileText(second + "log.txt"), "odczyt odlozony"));
        } else {
            expectPostponed(second, second + " odczyt odlozony: brak wolnej pamieci na pobieranie",
                            "pamiec pobieran: odczyt odlozony");
            ASSERT_TRUE(first->waitForEnd());
            ASSERT_TRUE(allClosed());
            const SimRun again = runDevicesim(listener.port(), "--registration " + second);
            ASSERT_EQ(again.devices.size(), 1u) << again.output;
            EXPECT_EQ(again.devices[0]["commands"], "AD:0012A4FF00003B01,DC:0002");
        }
        ASSERT_TRUE(allClosed());
        io.run([&] {
            EXPECT_EQ(ctx.budget.held(), 0u);
            EXPECT_EQ(ctx.budget.waiting(), 0u);
        });
    }
    EXPECT_EQ(archivesIn(ctx.dataFolder), 4);
}

// Downloads at once from one address are bounded: another vehicle from that address reports, keeps
// its PROBA_ODCZYTU and downloads at its next report; a vehicle from another address downloads
// meanwhile.
TEST_F(SessionBounds, DownloadsFromOneAddressAreBounded) {
    onSessionsThread([&] { ctx.addressDownloads.setLimit(1); });
    const auto first = downloadWaitingForItsRepeat("CAR1");
    expectPostponed("CAR2", "CAR2 odczyt odlozony: zbyt wiele pobieran z adresu 127.0.0.1",
                    "pobierania z jednego adresu: odczyt odlozony; adres 127.0.0.1 ma 1 pobieran naraz, "
                    "najwiecej 1");
    Device elsewhere(listener.port(), DeviceOptions{}, "CAR3", {}, "127.0.0.2");
    ASSERT_TRUE(elsewhere.waitForEnd());
    EXPECT_EQ(elsewhere.commands(), (std::vector<std::string>{"AD:0012A4FF00003B01", "DC:0002"}));

    ASSERT_TRUE(first->waitForEnd());
    ASSERT_TRUE(allClosed());
    const SimRun again = runDevicesim(listener.port(), "--registration CAR2");
    ASSERT_EQ(again.devices.size(), 1u) << again.output;
    EXPECT_EQ(again.devices[0]["commands"], "AD:0012A4FF00003B01,DC:0002");
    EXPECT_EQ(archivesIn(ctx.dataFolder), 3);
}

// Inside the allowed networks one address may carry a whole fleet (a private APN behind one
// address): its downloads are not bounded by the address.
TEST_F(SessionBounds, DownloadsFromInsideTheAllowedNetworksAreNotBoundedByAddress) {
    onSessionsThread([&] {
        ctx.addressDownloads.setLimit(1);
        ctx.networks = AllowedNetworks::parse("127.0.0.0/8").networks;
    });
    const auto first = downloadWaitingForItsRepeat("CAR1");
    const SimRun second = runDevicesim(listener.port(), "--registration CAR2");
    ASSERT_EQ(second.devices.size(), 1u) << second.output;
    EXPECT_EQ(second.devices[0]["commands"], "AD:0012A4FF00003B01,DC:0002");
    ASSERT_TRUE(first->waitForEnd());
    ASSERT_TRUE(allClosed());
    EXPECT_EQ(archivesIn(ctx.dataFolder), 2);
    EXPECT_FALSE(contains(fileText("err.txt"), "pobierania z jednego adresu"));
}

// The stall limit counts from the last bytes received: a slow, steady download that takes several
// times the limit in all is stored.
TEST_F(SessionBounds, ASteadyDownloadLongerThanTheStallLimitIsStored) {
    onSessionsThread([&] {
        ctx.timing.downloadStall = 1s;
        ctx.timing.downloadRateGrace = 5s;
    });
    const auto start = SteadyClock::now();
    // 40 pages in 512-byte pieces a quarter of a second apart: about 2 kB a second for 5 s.
    const SimRun run = runDevicesim(listener.port(), "--registration SLOW1 --pages 40 --slow 250");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_GT(SteadyClock::now() - start, 3s) << "the download was not slow";
    EXPECT_EQ(run.devices[0]["commands"], "AD:0012A4FF00003B01,DC:0039") << run.output;
    EXPECT_EQ(archivesIn(ctx.dataFolder), 1);
    EXPECT_FALSE(contains(fileText("err2.txt"), "SLOW1")) << fileText("err2.txt");
}

// A download that would pass the budget is no longer read (its device waits) and ends when it has
// made no progress for the stall limit; positions of other vehicles go on meanwhile.
TEST_F(SessionBounds, BudgetHoldsBackADownloadsBytesButNoPosition) {
    const std::size_t limit = DownloadBudget::Share + (256 << 10);
    onSessionsThread([&] {
        ctx.budget.setLimit(limit);
        ctx.timing.downloadStall = 1500ms;
    });
    // Junk where the download belongs, more than the budget holds.
    DeviceOptions junk;
    junk.answerDownload = false;
    Device flood(listener.port(), junk, "JUNK1", {});
    const auto until = SteadyClock::now() + 20s;
    while (!contains(fileText("JUNK1log.txt"), "pytamy licencj") && SteadyClock::now() < until)
        std::this_thread::sleep_for(10ms);
    std::thread sender([&] { flood.send(std::string(3 << 20, 'x')); });
    while (!contains(fileText("err.txt"), "pamiec pobieran: odbior wstrzymany") && SteadyClock::now() < until)
        std::this_thread::sleep_for(10ms);

    ctx.odbieraj = false;
    const auto start = SteadyClock::now();
    const SimRun position = runDevicesim(listener.port(), "--registration POS1 --vanish-after-frame 0");
    ASSERT_EQ(position.devices.size(), 1u) << position.output;
    while (!row("POS1") && SteadyClock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(row("POS1"));
    EXPECT_LT(SteadyClock::now() - start, 1s) << "the position waited";

    ASSERT_TRUE(flood.waitForEnd());
    sender.join();
    ASSERT_TRUE(allClosed());
    EXPECT_TRUE(
        contains(fileText("err2.txt"), "JUNK1 brak postepu odbioru danych przez 1 s, sesja przerwana"));
    io.run([&] {
        EXPECT_LE(ctx.budget.highWater(), limit);
        EXPECT_GT(ctx.budget.highWater(), DownloadBudget::Share);
        EXPECT_EQ(ctx.budget.held(), 0u);
    });
}

// A download's text in surowe.txt and err2.txt is kept to its first mebibyte, its full length noted.
TEST_F(SessionBounds, LongDownloadTextIsLoggedCutWithItsLength) {
    DeviceOptions silent;
    silent.answerDownload = false;
    Device device(listener.port(), silent, "WX12345");
    const auto until = SteadyClock::now() + 20s;
    while (!contains(fileText("WX12345log.txt"), "pytamy licencj") && SteadyClock::now() < until)
        std::this_thread::sleep_for(10ms);
    const std::size_t length = (3 << 20) / 2;
    device.send(std::string(length, 'x'));
    device.hangUp();
    ASSERT_TRUE(device.waitForEnd());
    ASSERT_TRUE(allClosed());
    const std::string kept(LoggedDownloadLimit, 'x');
    const std::string note = " [obcieto, calosc " + std::to_string(length) + " bajtow]\r\n";
    EXPECT_TRUE(contains(fileText("surowe.txt"), "\nWX12345:" + kept + note));
    EXPECT_TRUE(contains(fileText("err2.txt"), "\nWX12345 dane odebrane nie maja DCBA " + kept + note));
}

} // namespace session_bounds_test
} // namespace
