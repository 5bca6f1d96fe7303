#include "Aktualne.h"
#include "DeviceLink.h"
#include "DeviceSession.h"
#include "FileText.h"
#include "IniFile.h"
#include "Listener.h"

#include "FileSizeLimit.h"

#include "positioning_LoopbackServer.h"
#include "positioning_QuickTiming.h"
#include "positioning_devicesim.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <unistd.h>

namespace {
namespace device_session_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<fs::path> archivesIn(const fs::path& folder) {
    std::vector<fs::path> found;
    if (fs::is_directory(folder))
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".sve") found.push_back(e.path());
    return found;
}

std::string zipEntry(const fs::path& archive, const char* name) {
    int err = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!z) return {};
    std::string out;
    if (zip_file_t* f = zip_fopen(z, name, 0)) {
        char buf[65536];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        zip_fclose(f);
    }
    zip_close(z);
    return out;
}

// The page image of a download of pages 0 .. pages-1 as devicesim sends them; the rest stays FF.
std::string expectedImage(int pages, bool pairs) {
    std::string image(262144, '\xFF');
    for (int p = 0; p < pages; ++p)
        image.replace(static_cast<std::size_t>(p) * 256, 256, PageData(p, pairs));
    return image;
}

class Observer : public SessionObserver {
  public:
    void connectionOpened(std::int32_t counter) override {
        std::lock_guard g(m);
        counters.push_back(counter);
    }
    void connectionCountChanged(int) override {}
    void tableChanged(VehicleSnapshot s) override {
        std::lock_guard g(m);
        last = std::move(s);
    }
    void downloadEnded(const std::string&, const DownloadProgress&) override {}
    std::mutex m;
    std::vector<std::int32_t> counters;
    VehicleSnapshot last;
};

// A server on an ephemeral loopback port, its logs and data in a folder of its own, with short
// pauses and limits.
class DeviceSession : public ::testing::Test, protected LoopbackServer {
  protected:
    void SetUp() override {
        m_old = fs::current_path();
        m_dir = fs::temp_directory_path() / ("device_session_test_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "data");
        fs::current_path(m_dir);
        ctx.dataFolder = m_dir / "data";
        ctx.observer = &observer;
        auto& t = ctx.timing;
        ShortenSessionTiming(t);
        t.sessionLimit = 20s;
        t.repeatLimit = 10s;
        t.deleteLimit = 5s;
        ctx.kasuj = true;
        ctx.readHour = 9;
        listener.start(0);
    }

    void TearDown() override {
        listener.stop();
        io.stop();
        fs::current_path(m_old);
        fs::remove_all(m_dir);
    }

    // Runs the devices, then waits until the server has finished their sessions.
    SimRun sim(const std::string& args) {
        SimRun run = runDevicesim(listener.port(), args);
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (listener.openConnections() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        return run;
    }

    // Rows are read on the I/O thread, the only one that touches the table.
    std::optional<VehicleRow> row(const std::string& name) {
        std::optional<VehicleRow> out;
        io.run([&] {
            if (const VehicleRow* r = table.find(name)) out = *r;
        });
        return out;
    }

    fs::path m_old, m_dir;
    Observer observer;
};

TEST_F(DeviceSession, PositionOnlyRecordsTheRowWritesTheFileAndClosesAfterThePause) {
    ctx.odbieraj = false;
    ctx.packetCounter = 1;
    const auto run = sim("--registration WX12345 --speed 50");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_EQ(run.devices[0]["commands"], "");
    EXPECT_EQ(run.devices[0]["closed_by"], "server");
    EXPECT_GE(std::stoi(run.devices[0]["held_ms"]), 100);

    const auto r = row("WX12345");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->SILNIK, "ZA\xA3");
    EXPECT_EQ(r->PREDKOSC.substr(0, 1), "0"); // 0.50 km/h
    EXPECT_EQ(r->LICENCJA, "0012A4FF00003B01");
    EXPECT_FALSE(r->PROBA_ODCZYTU);
    EXPECT_EQ(r->LICZNIK_ODCZYTOW, 0);
    EXPECT_EQ(ctx.packetCounter.load(), 2);
    EXPECT_EQ(observer.counters, std::vector<std::int32_t>{1});
    ASSERT_TRUE(observer.last);
    EXPECT_EQ(observer.last->size(), 1u);

    VehicleTable fromFile;
    ReadAktualneText(fileText(ctx.dataFolder / "Aktualne.txt"), fromFile);
    ASSERT_EQ(fromFile.size(), 1u);
    EXPECT_EQ(fromFile.rows()[0].NAZWA, "WX12345");

    EXPECT_TRUE(contains(fileText("log.txt"), "\nprzychodzi pozycja\r\n"));
    const std::string vehicleLog = fileText("WX12345log.txt");
    EXPECT_TRUE(contains(vehicleLog, std::string("\nnrrej :WX12345\0\r\n", 18)));
    EXPECT_TRUE(contains(vehicleLog, "\nWX12345 rozlaczamy poloczenie\r\n"));
    const std::string locks = fileText("lock.txt");
    EXPECT_TRUE(contains(locks, "WX12345 wejscie do blokady"));
    EXPECT_TRUE(contains(locks, "WX12345 wyjscie z blokady"));
    EXPECT_TRUE(failures().empty());
}

TEST_F(DeviceSession, FirstReportDownloadsRepairsABadPageArchivesAndDeletes) {
    ctx.odbieraj = true;
    const auto run = sim("--registration WX12345 --pages 3 --bad-page 1");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_EQ(run.devices[0]["commands"], "AD:0012A4FF00003B01,AC:0001,DC:0002");
    EXPECT_EQ(run.devices[0]["closed_by"], "device");

    const auto archives = archivesIn(ctx.dataFolder);
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(archives[0].filename(), "WX1234510_30_00.sve");
    const std::string image = zipEntry(archives[0], "SOURCE");
    ASSERT_EQ(image.size(), 262144u);
    // devicesim fills page p with the bytes (7p + i) mod 256.
    for (unsigned p = 0; p < 3; ++p)
        for (unsigned i = 0; i < 256; ++i)
            ASSERT_EQ(static_cast<unsigned char>(image[p * 256 + i]), (p * 7 + i) & 0xFF) << p << " " << i;
    EXPECT_EQ(image.substr(768), std::string(262144 - 768, '\xFF'));

    const auto r = row("WX12345");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ODCZYT, clock.now());
    EXPECT_EQ(r->PROBA_ODCZYTU, clock.now());
    EXPECT_EQ(r->LICZNIK_ODCZYTOW, 1);
    VehicleTable fromFile;
    ReadAktualneText(fileText(ctx.dataFolder / "Aktualne.txt"), fromFile);
    ASSERT_EQ(fromFile.size(), 1u);
    EXPECT_EQ(fromFile.rows()[0].ODCZYT, clock.now());
    EXPECT_EQ(fromFile.rows()[0].LICZNIK_ODCZYTOW, 1);

    const std::string log = fileText("log.txt");
    // A download's lines name their vehicle.
    for (const char* entry : {"\nWX12345 poczatek analizy\r\n", "\nWX12345 Repeta strony : 0001\r\n",
                              "\nWX12345 0002\r\n", "\nWX12345 Mam potwierdzenie skasowania.\r\n"})
        EXPECT_TRUE(contains(log, entry)) << entry;
    const std::string vehicleLog = fileText("WX12345log.txt");
    EXPECT_TRUE(contains(vehicleLog, std::string("\npytamy licencj\xB9 : WX12345\0\r\n", 27)));
    EXPECT_TRUE(contains(vehicleLog, "WX12345zapisano 262144 bajtow danych w pliku sve"));
    EXPECT_TRUE(contains(fileText("surowe.txt"), "\nWX12345:\xAB\xCD"));
    EXPECT_TRUE(contains(fileText("powtorki.txt"), "\nWX12345:\xAB\xCD"));
    // Three short holds of the lock (position, attempt, read-out), each entered and left.
    const std::string locks = fileText("lock.txt");
    EXPECT_EQ(count(locks, "wejscie do blokady"), 3u);
    EXPECT_EQ(count(locks, "wyjscie z blokady"), 3u);
    EXPECT_TRUE(failures().empty());
}

TEST_F(DeviceSession, OneHourRuleHoldsBackARecentAttempt) {
    struct Case {
        int minutesAgo;
        std::optional<std::int32_t> counter; // before the session
        std::optional<std::int32_t> after;
    } cases[] = {{59, 4, 4}, {61, std::nullopt, 1}, {61, 4, 5}};
    ctx.odbieraj = true;
    ctx.kasuj = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutesAgo);
        const bool downloads = c.minutesAgo > 60;
        io.run([&] {
            VehicleRow r;
            r.NAZWA = "WX12345";
            r.ODCZYT = DateTime::fromParts(2024, 5, 23, 15, 0, 0);
            r.PROBA_ODCZYTU = clock.now().addSeconds(-60 * c.minutesAgo);
            r.LICZNIK_ODCZYTOW = c.counter; // empty as loaded from a file with no counter: counts as 0
            table.post(r);
        });
        const auto run = sim("--registration WX12345");
        ASSERT_EQ(run.devices.size(), 1u) << run.output;
        EXPECT_EQ(!run.devices[0]["commands"].empty(), downloads);
        const auto r = row("WX12345");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->PROBA_ODCZYTU == clock.now(), downloads);
        EXPECT_EQ(r->LICZNIK_ODCZYTOW, c.after);
    }
}

TEST_F(DeviceSession, ReadToDayIsNotDueAgainAndUnticked) {
    ctx.odbieraj = true;
    io.run([&] {
        VehicleRow r;
        r.NAZWA = "WX12345";
        r.ODCZYT = DateTime::fromParts(2024, 5, 24, 9, 30, 0);
        table.post(r);
    });
    EXPECT_EQ(sim("--registration WX12345").devices.at(0)["commands"], "");
    ctx.odbieraj = false;
    EXPECT_EQ(sim("--registration NEW1").devices.at(0)["commands"], "");
    EXPECT_FALSE(row("NEW1")->PROBA_ODCZYTU);
}

TEST_F(DeviceSession, IncompleteOrBrokenDownloadStoresNothing) {
    struct Case {
        const char* args;
        const char* err2;
    } cases[] = {
        {"--end-markers 1 --close-after-markers", "WX12345 dane odebrane nie maja DCBA "},
        {"--close-after-markers", "WX12345 przerwane polaczenie "},
    };
    ctx.odbieraj = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        io.run([&] { table.clear(); });
        fs::remove("err2.txt");
        const auto run = sim(std::string("--registration WX12345 ") + c.args);
        ASSERT_EQ(run.devices.size(), 1u) << run.output;
        EXPECT_TRUE(contains(fileText("err2.txt"), c.err2));
        EXPECT_TRUE(archivesIn(ctx.dataFolder).empty());
        const auto r = row("WX12345");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->PROBA_ODCZYTU, clock.now());
        EXPECT_FALSE(r->ODCZYT);
    }
    EXPECT_TRUE(failures().empty());
}

TEST_F(DeviceSession, SessionDeadlineEndsASilentDeviceAndANeverCompleteDownload) {
    // Settings changed after the start go through the sessions' thread, which reads them.
    io.run([&] { ctx.timing.sessionLimit = 400ms; }); // the sessions\' thread reads it
    ctx.odbieraj = true;
    struct Case {
        const char* args;
    } cases[] = {{"--no-frame"}, {"--registration WX12345 --mismatched-markers"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The device would wait 60 s: the server, not the device, ends the connection.
        const auto run = sim(std::string(c.args) + " --limit 60000");
        ASSERT_EQ(run.devices.size(), 1u) << run.output;
        EXPECT_EQ(run.devices[0]["closed_by"], "server");
    }
    const auto f = failures();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0], "Timeout 20 min na calosc");
    EXPECT_EQ(f[1], "Timeout 20 min na calosc");
    EXPECT_TRUE(archivesIn(ctx.dataFolder).empty());
}

TEST_F(DeviceSession, PageBadEveryTimeEndsTheDownloadWithNothingStoredOrDeleted) {
    ctx.odbieraj = true;
    const auto run = sim("--registration WX12345 --pages 3 --bad-page 2 --bad-repeats 5");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    // Asked for twice; needed a third time, the download fails: the device keeps its data.
    EXPECT_EQ(run.devices[0]["commands"], "AD:0012A4FF00003B01,AC:0002,AC:0002");
    EXPECT_EQ(failures(), std::vector<std::string>{"Przekroczona ilosc powtorek"});
    EXPECT_TRUE(archivesIn(ctx.dataFolder).empty());
    EXPECT_FALSE(row("WX12345")->ODCZYT);
    EXPECT_TRUE(row("WX12345")->PROBA_ODCZYTU);
    EXPECT_FALSE(lock.isLocked());
}

// Several bad pages, each asked for in turn; the count of one page asked for twice in a row starts
// again for every new page. The archive holds every page as sent and the delete follows.
TEST_F(DeviceSession, SeveralBadPagesAreEachRepeatedAndTheWholeDownloadStored) {
    struct Case {
        const char* args;
        const char* commands;
    } cases[] = {
        {"--pages 8 --bad-page 1,2,3,5,6",
         "AD:0012A4FF00003B01,AC:0001,AC:0002,AC:0003,AC:0005,AC:0006,DC:0007"},
        {"--pages 8 --bad-page 1,2,3 --bad-repeats 1",
         "AD:0012A4FF00003B01,AC:0001,AC:0001,AC:0002,AC:0002,AC:0003,AC:0003,DC:0007"},
    };
    ctx.odbieraj = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        io.run([&] { table.clear(); });
        for (const auto& a : archivesIn(ctx.dataFolder))
            fs::remove(a);
        const auto run = sim(std::string("--registration WX12345 ") + c.args);
        ASSERT_EQ(run.devices.size(), 1u) << run.output;
        EXPECT_EQ(run.devices[0]["commands"], c.commands);
        const auto archives = archivesIn(ctx.dataFolder);
        ASSERT_EQ(archives.size(), 1u);
        EXPECT_EQ(zipEntry(archives[0], "SOURCE"), expectedImage(8, false));
        EXPECT_EQ(row("WX12345")->LICZNIK_ODCZYTOW, 1);
    }
    EXPECT_TRUE(failures().empty());
}

// A page sent bad four times in the download is no longer asked for; the download must still not be
// stored with it bad, nor deleted on the device.
TEST_F(DeviceSession, PagePassedOverWhileBadFailsTheDownload) {
    ctx.odbieraj = true;
    const auto run = sim("--registration WX12345 --pages 3 --bad-page 1 --bad-copies 4");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_EQ(run.devices[0]["commands"], "AD:0012A4FF00003B01");
    EXPECT_EQ(failures(), std::vector<std::string>{"Przekroczona ilosc powtorek"});
    EXPECT_TRUE(archivesIn(ctx.dataFolder).empty());
    EXPECT_FALSE(row("WX12345")->ODCZYT);
    EXPECT_FALSE(lock.isLocked());
}

// The link escapes neither AB CD nor DC BA, so page data may hold both, even a marker and its twin.
TEST_F(DeviceSession, PagesHoldingHeaderAndMarkerPairsDownloadWhole) {
    ctx.odbieraj = true;
    const auto run = sim("--registration WX12345 --pages 6 --pairs-in-data");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_EQ(run.devices[0]["commands"], "AD:0012A4FF00003B01,DC:0005");
    const auto archives = archivesIn(ctx.dataFolder);
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(zipEntry(archives[0], "SOURCE"), expectedImage(6, true));
    EXPECT_EQ(row("WX12345")->LICZNIK_ODCZYTOW, 1);
    EXPECT_TRUE(failures().empty());
}

// One server, two downloads: the second asks for the page it lacks, whatever the first delivered.
TEST_F(DeviceSession, SecondDownloadAsksForAPageOnlyTheFirstHad) {
    ctx.odbieraj = true;
    ctx.kasuj = false;
    EXPECT_EQ(sim("--registration CAR1 --pages 3").devices.at(0)["commands"], "AD:0012A4FF00003B01");
    const auto run = sim("--registration CAR2 --pages 3 --missing-page 1");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_EQ(run.devices[0]["commands"], "AD:0012A4FF00003B01,AC:0001");
    EXPECT_EQ(archivesIn(ctx.dataFolder).size(), 2u);
    EXPECT_TRUE(failures().empty());
}

TEST_F(DeviceSession, UnansweredRepeatEndsAtTheRepeatLimitAndReleasesTheLock) {
    ctx.odbieraj = true;
    io.run([&] { ctx.timing.repeatLimit = 300ms; }); // the sessions\' thread reads it
    const auto run = sim("--registration WX12345 --pages 3 --bad-page 1 --ignore-repeats");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_EQ(run.devices[0]["commands"], "AD:0012A4FF00003B01,AC:0001");
    EXPECT_EQ(failures(), std::vector<std::string>{"Timeout 2 min na powtorke 1 strony"});
    EXPECT_TRUE(archivesIn(ctx.dataFolder).empty());
    EXPECT_FALSE(row("WX12345")->ODCZYT);
    EXPECT_FALSE(lock.isLocked());
    const std::string locks = fileText("lock.txt");
    EXPECT_GT(locks.rfind("WX12345 wyjscie z blokady"), locks.rfind("WX12345 wejscie do blokady"));
}

// A device that hangs up when a page is asked for again: the connection broke, the download ends
// there with its line, and nothing more is asked of a connection that is gone.
TEST_F(DeviceSession, HangUpDuringTheRepeatsEndsTheDownloadAsABrokenConnection) {
    ctx.odbieraj = true;
    const auto run = sim("--registration WX12345 --pages 3 --bad-page 1 --hang-up-on-repeat");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_EQ(run.devices[0]["commands"], "AD:0012A4FF00003B01,AC:0001");
    EXPECT_EQ(run.devices[0]["closed_by"], "device");
    EXPECT_TRUE(contains(fileText("err2.txt"), "WX12345 przerwane polaczenie "));
    EXPECT_TRUE(failures().empty());
    EXPECT_TRUE(archivesIn(ctx.dataFolder).empty());
    EXPECT_FALSE(row("WX12345")->ODCZYT);
    EXPECT_TRUE(row("WX12345")->PROBA_ODCZYTU);
    EXPECT_FALSE(lock.isLocked());
}

TEST_F(DeviceSession, TwoDevicesAtOnceNeverOverlapInTheLock) {
    ctx.odbieraj = true;
    ctx.kasuj = false;
    const auto run = sim("--fleet 2 --prefix CAR --pages 4 --bad-page 0 --slow 5");
    ASSERT_EQ(run.devices.size(), 2u) << run.output;
    EXPECT_TRUE(row("CAR0"));
    EXPECT_TRUE(row("CAR1"));
    EXPECT_EQ(archivesIn(ctx.dataFolder).size(), 2u);
    // Entries alternate: every enter is followed by the leave of the same vehicle.
    std::istringstream in(fileText("lock.txt"));
    std::string line, holder;
    int sections = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (contains(line, " wejscie do blokady")) {
            EXPECT_EQ(holder, "") << line;
            holder = line.substr(0, line.find(' '));
        } else if (contains(line, " wyjscie z blokady")) {
            EXPECT_EQ(holder, line.substr(0, line.find(' ')));
            holder.clear();
            ++sections;
        }
    }
    EXPECT_EQ(sections, 6);
}

TEST_F(DeviceSession, PositionIsRecordedWhileAnotherDownloadWaitsOnItsDevice) {
    ctx.odbieraj = true;
    ctx.timing.repeatLimit = 60s;
    ctx.timing.sessionLimit = 60s;
    // Read today after the read hour: this vehicle only reports its position.
    io.run([&] {
        VehicleRow read;
        read.NAZWA = "POS1";
        read.ODCZYT = clock.now().addSeconds(-600);
        table.post(read);
    });
    auto downloading = std::async(std::launch::async, [&] {
        return runDevicesim(listener.port(), "--registration DL1 --pages 3 --bad-page 1 --ignore-repeats");
    });
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!contains(fileText("log.txt"), "Repeta strony : 0001") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(contains(fileText("log.txt"), "Repeta strony : 0001"));

    const SimRun position = runDevicesim(listener.port(), "--registration POS1 --speed 70");
    ASSERT_EQ(position.devices.size(), 1u) << position.output;
    EXPECT_EQ(position.devices[0]["closed_by"], "server");
    EXPECT_EQ(downloading.wait_for(0s), std::future_status::timeout)
        << "the position waited for the other vehicle's download";
    const auto r = row("POS1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->PREDKOSC.substr(0, 1), "0");
    VehicleTable fromFile;
    ReadAktualneText(fileText(ctx.dataFolder / "Aktualne.txt"), fromFile);
    EXPECT_TRUE(fromFile.find("POS1"));

    listener.stop(); // ends the download that waits for its repeat
    downloading.wait();
}

TEST_F(DeviceSession, DeviceThatHangsUpFreesItsDescriptorBeforeTheClosingPauseEnds) {
    ctx.timing.closingPause = 60s;
    const auto run = sim("--registration WX12345 --vanish-after-frame 0");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_EQ(run.devices[0]["closed_by"], "device");
    // The device may be gone before the server has taken its connection off the listen queue:
    // the session has begun once the row is there.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!row("WX12345") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(row("WX12345"));
    while (listener.openConnections() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(listener.openConnections(), 0) << "a connection that is gone held its descriptor";
    EXPECT_FALSE(contains(fileText("WX12345log.txt"), "rozlaczamy")); // nothing was left to close
}

TEST_F(DeviceSession, TwoDownloadsAtOnceEachArchiveHoldsItsOwnPages) {
    ctx.odbieraj = true;
    ctx.kasuj = false;
    auto first = std::async(std::launch::async, [&] {
        return runDevicesim(listener.port(), "--registration AAA1 --pages 3 --bad-page 1 --slow 5");
    });
    const SimRun second = runDevicesim(listener.port(), "--registration BBB2 --pages 6 --bad-page 4");
    ASSERT_EQ(second.devices.size(), 1u) << second.output;
    ASSERT_EQ(first.get().devices.size(), 1u);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (listener.openConnections() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    const auto archives = archivesIn(ctx.dataFolder);
    ASSERT_EQ(archives.size(), 2u);
    for (const auto& archive : archives) {
        const bool isFirst = archive.filename().string().rfind("AAA1", 0) == 0;
        EXPECT_EQ(zipEntry(archive, "SOURCE"), expectedImage(isFirst ? 3 : 6, false)) << archive;
    }
    EXPECT_TRUE(failures().empty());
}

TEST_F(DeviceSession, WrongLengthFrameIsLoggedAndTouchesNoRow) {
    const auto run = sim("--registration WX12345 --wrong-length");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_TRUE(contains(fileText("err.txt"), "\nBledna pozycja  : "));
    EXPECT_FALSE(row("WX12345"));
    EXPECT_TRUE(contains(fileText("log.txt"), "\n rozlaczamy poloczenie\r\n"));
    EXPECT_EQ(ctx.packetCounter.load(), 0);
}

TEST_F(DeviceSession, FrameWithEscapesDecodesAndTheDeviceNumberTravelsBackEscaped) {
    ctx.odbieraj = true;
    const auto run = sim("--registration WX12345 --device-number 1003101B00000001");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_EQ(run.devices[0]["commands"], "AD:1003101B00000001,DC:0002");
    EXPECT_EQ(row("WX12345")->LICENCJA, "1003101B00000001");
}

TEST_F(DeviceSession, ServiceModeStoresInTheFolderOfTheDevice) {
    io.run([&] { ctx.serviceMode = true; }); // the sessions\' thread reads it
    ctx.odbieraj = true;
    sim("--registration WX12345");
    EXPECT_EQ(archivesIn(ctx.dataFolder / "0012A4FF00003B01").size(), 1u);
    EXPECT_TRUE(archivesIn(ctx.dataFolder).empty());
}

TEST_F(DeviceSession, FailedArchiveWriteLeavesTheReadTimeAndTheDeviceDataAlone) {
    // The device folder leads into /proc, where no file can be made, not even by root.
    io.run([&] { ctx.serviceMode = true; });
    ctx.odbieraj = true;
    fs::create_directory_symlink("/proc/self/fdinfo", ctx.dataFolder / "0012A4FF00003B01");
    const auto run = sim("--registration WX12345");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_EQ(run.devices[0]["commands"], "AD:0012A4FF00003B01");
    ASSERT_EQ(failures().size(), 1u);
    EXPECT_TRUE(contains(failures()[0], "WX1234510_30_00.sve")) << failures()[0];
    const auto r = row("WX12345");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ODCZYT);
    EXPECT_EQ(r->LICZNIK_ODCZYTOW, 0);
    EXPECT_EQ(r->PROBA_ODCZYTU, clock.now());
    EXPECT_FALSE(lock.isLocked());
}

TEST_F(DeviceSession, ConfirmationEndsTheDeleteWaitEvenWhenTheDeviceStays) {
    ctx.odbieraj = true;
    io.run([&] { ctx.timing.deleteLimit = 1s; }); // the sessions\' thread reads it
    const auto run = sim("--registration WX12345 --stay-after-confirm");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_EQ(run.devices[0]["closed_by"], "server");
    EXPECT_TRUE(contains(fileText("log.txt"), "Mam potwierdzenie skasowania."));
    EXPECT_TRUE(failures().empty());
}

TEST_F(DeviceSession, DownloadPastTheCapEndsWithANoteInErr2) {
    ctx.odbieraj = true;
    io.run([&] { ctx.timing.downloadLimit = 2000; }); // the sessions\' thread reads it
    sim("--registration WX12345 --pages 20");
    EXPECT_TRUE(contains(fileText("err2.txt"), "WX12345 dane odebrane przekraczaja limit 2000 bajtow"));
    EXPECT_TRUE(archivesIn(ctx.dataFolder).empty());
}

TEST_F(DeviceSession, StoppingTheListenerEndsOpenSessionsAtOnce) {
    io.run([&] { ctx.timing.closingPause = 30s; }); // the sessions\' thread reads it
    // Stopped once the session holds its connection in the closing pause.
    std::thread stopper([&] {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!(row("WX12345") && listener.openConnections() > 0) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        listener.stop();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto run = sim("--registration WX12345 --limit 60000");
    stopper.join();
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_EQ(run.devices[0]["closed_by"], "server");
    // Well before the 30 s pause would have ended.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_FALSE(listener.active());
    EXPECT_TRUE(row("WX12345"));
}

TEST_F(DeviceSession, UnansweredDeleteTimesOutAfterTheStoreAndUntickedDeleteSendsNone) {
    ctx.odbieraj = true;
    io.run([&] { ctx.timing.deleteLimit = 500ms; });
    const auto run = sim("--registration WX12345 --no-confirm");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_EQ(run.devices[0]["commands"], "AD:0012A4FF00003B01,DC:0002");
    EXPECT_EQ(failures(), std::vector<std::string>{"Timeout 2 min na kasowanie"});
    // The download was stored before the delete was asked for.
    EXPECT_EQ(archivesIn(ctx.dataFolder).size(), 1u);
    EXPECT_EQ(row("WX12345")->ODCZYT, clock.now());
    EXPECT_EQ(row("WX12345")->LICZNIK_ODCZYTOW, 1);
    EXPECT_FALSE(contains(fileText("log.txt"), "Mam potwierdzenie skasowania."));
    EXPECT_FALSE(lock.isLocked());

    ctx.kasuj = false;
    const auto second = sim("--registration OTHER1");
    ASSERT_EQ(second.devices.size(), 1u) << second.output;
    EXPECT_EQ(second.devices[0]["commands"], "AD:0012A4FF00003B01");
    EXPECT_EQ(row("OTHER1")->LICZNIK_ODCZYTOW, 1);
    EXPECT_EQ(failures().size(), 1u);
}

TEST_F(DeviceSession, ServiceModeFolderThatCannotBeMadeLosesThePosition) {
    io.run([&] { ctx.serviceMode = true; });
    ctx.odbieraj = true;
    // A file where the device's folder should be.
    std::ofstream(ctx.dataFolder / "0012A4FF00003B01") << "x";
    const auto run = sim("--registration WX12345");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_EQ(run.devices[0]["commands"], "");
    EXPECT_EQ(run.devices[0]["closed_by"], "server");
    ASSERT_EQ(failures().size(), 1u);
    EXPECT_EQ(failures()[0].rfind("Blad przy tworzeniu katalogu licencji : ", 0), 0u) << failures()[0];
    EXPECT_TRUE(contains(failures()[0], "0012A4FF00003B01")) << failures()[0];
    EXPECT_FALSE(row("WX12345"));
    EXPECT_FALSE(fs::exists(ctx.dataFolder / "Aktualne.txt"));
    EXPECT_TRUE(contains(fileText("lock.txt"), "WX12345 wyjscie z blokady"));
    EXPECT_FALSE(lock.isLocked());
}

TEST_F(DeviceSession, FailedSaveEndsTheSessionKeepingTheChangeInMemory) {
    ctx.odbieraj = true;
    // A folder in the file's place: Aktualne.txt cannot be written.
    fs::create_directories(ctx.dataFolder / "Aktualne.txt" / "in the way");
    const auto run = sim("--registration WX12345");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_EQ(run.devices[0]["commands"], "");
    EXPECT_EQ(failures().size(), 1u);
    const auto r = row("WX12345");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->LICENCJA, "0012A4FF00003B01");
    EXPECT_FALSE(r->PROBA_ODCZYTU); // the session ended before the read-out was decided
    EXPECT_TRUE(contains(fileText("lock.txt"), "WX12345 wyjscie z blokady"));
    EXPECT_FALSE(lock.isLocked());
    // The failure is in err.txt with the peer and the vehicle; nothing else is.
    const std::string err = fileText("err.txt");
    EXPECT_EQ(count(err, "\nsesja przerwana: "), 1u) << err;
    EXPECT_TRUE(contains(err, "(adres 127.0.0.1:")) << err;
    EXPECT_TRUE(contains(err, ", nrrej WX12345)\r\n")) << err;
    EXPECT_TRUE(fileText("err2.txt").empty());
}

// A disk that fills up during a download: the log of the download text cannot be written, the
// session ends reporting it, nothing is archived and the device is not told to delete. Once there is
// room again the next report downloads, stores and deletes as usual.
TEST_F(DeviceSession, FullDiskDuringADownloadStoresNothingAndDeletesNothingUntilThereIsRoomAgain) {
    ctx.odbieraj = true;
    {
        const FileSizeLimit limit(8192); // the small files fit, the download text of 64 pages not
        ASSERT_TRUE(limit.set());
        const auto run = sim("--registration WX12345 --pages 64");
        ASSERT_EQ(run.devices.size(), 1u) << run.output;
        EXPECT_EQ(run.devices[0]["commands"], "AD:0012A4FF00003B01");
    }
    ASSERT_EQ(failures().size(), 1u);
    EXPECT_TRUE(contains(failures()[0], "surowe.txt")) << failures()[0];
    EXPECT_TRUE(archivesIn(ctx.dataFolder).empty());
    EXPECT_FALSE(row("WX12345")->ODCZYT);
    EXPECT_FALSE(lock.isLocked());

    clock.advance(2 * 3600); // past the hour that holds a failed attempt back
    const auto run = sim("--registration WX12345 --pages 64");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_EQ(run.devices[0]["commands"], "AD:0012A4FF00003B01,DC:0063");
    EXPECT_EQ(archivesIn(ctx.dataFolder).size(), 1u);
    EXPECT_EQ(row("WX12345")->ODCZYT, clock.now());
    EXPECT_EQ(failures().size(), 1u);
}

// The window's view of downloads, apart from the table: how far each got and how it ended; the
// outcome stays until the vehicle's next session.
TEST_F(DeviceSession, DownloadsShowOnTheBoardUntilTheVehiclesNextDownload) {
    using Stage = DownloadProgress::Stage;
    ctx.odbieraj = true;
    io.run([&] { ctx.timing.deleteLimit = 300ms; });
    sim("--registration WX1 --pages 3 --bad-page 1");
    sim("--registration WX2 --close-after-markers");
    sim("--registration WX3 --no-confirm");
    std::uint64_t seen = 0;
    auto board = ctx.downloads.changedSince(seen);
    ASSERT_TRUE(board);
    ASSERT_EQ(board->size(), 3u);
    const DownloadProgress& stored = board->at("WX1");
    EXPECT_EQ(stored.stage, Stage::Stored);
    EXPECT_EQ(stored.repeats, 1);
    EXPECT_EQ(stored.page, 1);
    EXPECT_GT(stored.bytes, 3u * 261); // three page blocks and the end markers
    EXPECT_EQ(stored.pages, 3);
    EXPECT_EQ(stored.note, "");
    EXPECT_EQ(stored.since, clock.now());
    EXPECT_EQ(board->at("WX2").stage, Stage::Failed);
    EXPECT_EQ(board->at("WX2").note, "przerwane polaczenie");
    EXPECT_EQ(board->at("WX2").repeats, 0);
    // Stored, then the delete went unanswered: stored still, with the reason.
    EXPECT_EQ(board->at("WX3").stage, Stage::Stored);
    EXPECT_EQ(board->at("WX3").note, "Timeout 2 min na kasowanie");

    EXPECT_EQ(board->at("WX2").pages, 3);

    // WX1 reports again, read today already: every outcome stays in view.
    EXPECT_EQ(sim("--registration WX1").devices.at(0)["commands"], "");
    EXPECT_FALSE(ctx.downloads.changedSince(seen));
    // A day on, its next download replaces its outcome; the others stay.
    clock.advance(86400);
    EXPECT_NE(sim("--registration WX1 --pages 2").devices.at(0)["commands"], "");
    board = ctx.downloads.changedSince(seen);
    ASSERT_TRUE(board);
    EXPECT_EQ(board->size(), 3u);
    EXPECT_EQ(board->at("WX1").stage, Stage::Stored);
    EXPECT_EQ(board->at("WX1").pages, 2);
    EXPECT_EQ(board->at("WX1").repeats, 0);
    EXPECT_EQ(board->at("WX1").since, clock.now());
    EXPECT_EQ(board->at("WX2").note, "przerwane polaczenie");
}

TEST_F(DeviceSession, FailedDownloadTellsItsFailure) {
    ctx.odbieraj = true;
    sim("--registration WX12345 --pages 3 --bad-page 2 --bad-repeats 5");
    std::uint64_t seen = 0;
    const auto board = ctx.downloads.changedSince(seen);
    ASSERT_TRUE(board);
    const DownloadProgress& d = board->at("WX12345");
    EXPECT_EQ(d.stage, DownloadProgress::Stage::Failed);
    EXPECT_EQ(d.note, "Przekroczona ilosc powtorek");
    EXPECT_EQ(d.repeats, 2);
}

// When a frame came is the server's clock, kept beside the row: never the device's clock, never a
// column of Aktualne.txt.
TEST_F(DeviceSession, TheServersClockMarksWhenAFrameCame) {
    ctx.odbieraj = false;
    sim("--registration WX1 --date 2020-01-01-00-00");
    auto r = row("WX1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->received, clock.now());
    EXPECT_EQ(r->OPIS, "2020.01.01-01:00");
    clock.advance(300);
    sim("--registration WX1 --date 2020-01-01-00-00");
    EXPECT_EQ(row("WX1")->received, clock.now());
    VehicleTable fromFile;
    ReadAktualneText(fileText(ctx.dataFolder / "Aktualne.txt"), fromFile);
    ASSERT_EQ(fromFile.size(), 1u);
    EXPECT_FALSE(fromFile.rows()[0].received);
    const std::string text = fileText(ctx.dataFolder / "Aktualne.txt");
    const std::string second = text.substr(text.find("\r\n") + 2);
    EXPECT_EQ(count(second, ";"), 15u);
}

} // namespace device_session_test
} // namespace
