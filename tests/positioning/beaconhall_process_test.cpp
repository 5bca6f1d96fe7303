// The real program, started as an operator or the Supervisor would start it, served by devicesim.
#include "Aktualne.h"
#include "IniFile.h"
#include "TestPaths.h"

#include "positioning_LoopbackProcess.h"
#include "positioning_QuickTiming.h"
#include "positioning_devicesim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
namespace beaconhall_process_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path program = fs::path(kestaBinaryDir()) / "positioning/ui/Beaconhall";

pid_t start(const fs::path& folder, const std::vector<std::string>& args) {
    std::vector<std::string> all{"./Beaconhall"};
    all.insert(all.end(), args.begin(), args.end());
    return spawnInFolder(all, folder, "beaconhall.out", "beaconhall.out");
}

class BeaconhallProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(program)) GTEST_SKIP() << "built without windows";
        dir = fs::temp_directory_path() / ("beaconhall_process_test_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(program, dir / "Beaconhall");
        port = freePort();
        std::ofstream(dir / "serwer.ini")
            << "[Ustawienia]\r\nPort=" << port << "\r\nOdpytywac=1\r\nKatalog=dane\r\n[Mapa]\r\nKafelki=\r\n";
    }

    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        fs::remove_all(dir);
    }

    fs::path dir;
    std::uint16_t port = 0;
    pid_t pid = -1;
};

TEST_F(BeaconhallProcess, StartedWithStartServesADeviceEndToEndAndASecondCopyEndsAtOnce) {
    pid = start(dir, {"start", "-platform", "offscreen"});
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!accepts(port) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(accepts(port));

    // A second copy reads nothing, writes nothing and ends.
    const pid_t second = start(dir, {"start", "-platform", "offscreen"});
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (::waitpid(second, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Real pauses: 1 s before the request, 10 s before the delete command.
    const SimRun run = runDevicesim(port, "--registration WX12345 --pages 4 --limit 60000");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_EQ(run.devices[0]["commands"], "AD:0012A4FF00003B01,DC:0003");
    EXPECT_EQ(run.devices[0]["closed_by"], "device");

    VehicleTable table;
    ReadAktualneText(ReadWholeFile(dir / "dane/Aktualne.txt"), table);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.rows()[0].NAZWA, "WX12345");
    EXPECT_EQ(table.rows()[0].LICZNIK_ODCZYTOW, 1);
    EXPECT_TRUE(table.rows()[0].ODCZYT);
    int archives = 0;
    for (const auto& e : fs::directory_iterator(dir / "dane"))
        archives += e.path().extension() == ".sve";
    EXPECT_EQ(archives, 1);
    // The device leaves as soon as it has confirmed; the server logs the confirmation after that.
    const auto logged = [&] {
        std::error_code ec;
        return fs::exists(dir / "log.txt", ec) &&
               ReadWholeFile(dir / "log.txt").find("Mam potwierdzenie skasowania.") != std::string::npos;
    };
    const auto logDeadline = std::chrono::steady_clock::now() + 30s;
    while (!logged() && std::chrono::steady_clock::now() < logDeadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(logged());
}

// Under a file-size limit (as a shell's ulimit -f sets it) a write that does not fit fails instead of
// killing the server by its signal: the session that wrote it ends, reported on standard error, with
// nothing deleted on the device, and the next device is served.
TEST_F(BeaconhallProcess, FileSizeLimitEndsTheSessionNotTheServer) {
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    limited.rlim_cur = 16384; // the download text of 200 pages does not fit in surowe.txt
    std::ofstream(dir / "serwer.ini", std::ios::app) << PausesSection();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    pid = start(dir, {"start", "-platform", "offscreen"});
    ::setrlimit(RLIMIT_FSIZE, &old);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!accepts(port) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(accepts(port));

    const auto alive = [&] {
        if (::waitpid(pid, nullptr, WNOHANG) == 0) return true;
        pid = -1; // reaped: nothing left to stop
        return false;
    };

    const SimRun run = runDevicesim(port, "--registration WX12345 --pages 200 --limit 60000");
    ASSERT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_EQ(run.devices[0]["commands"], "AD:0012A4FF00003B01");
    ASSERT_TRUE(alive());

    // The next device's position is all this needs: it leaves 2 s after its frame.
    const SimRun next = runDevicesim(port, "--registration WX2 --vanish-after-frame 2000 --limit 60000");
    ASSERT_EQ(next.devices.size(), 1u) << next.output;
    ASSERT_TRUE(alive());
    VehicleTable table;
    ReadAktualneText(ReadWholeFile(dir / "dane/Aktualne.txt"), table);
    EXPECT_TRUE(table.find("WX2"));
    EXPECT_FALSE(table.find("WX12345")->ODCZYT);
    const std::string output = ReadWholeFile(dir / "beaconhall.out");
    EXPECT_NE(output.find("Beaconhall: session: Cannot write file \"surowe.txt\". File too large"),
              std::string::npos)
        << output;
}

// The first-frame limit from serwer.ini: a connection that sends nothing is closed with a line in
// err.txt while a device is served beside it.
TEST_F(BeaconhallProcess, SilentConnectionEndsAtTheFirstFrameLimitOfTheSettings) {
    std::ofstream(dir / "serwer.ini", std::ios::trunc)
        << "[Ustawienia]\r\nPort=" << port << "\r\nOdpytywac=0\r\nKatalog=dane\r\nCzasNaPozycje=1\r\n"
        << "[Mapa]\r\nKafelki=\r\n" << PausesSection();
    pid = start(dir, {"start", "-platform", "offscreen"});
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!accepts(port) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(accepts(port));

    // Both at once: devicesim runs its devices side by side.
    std::thread device([&] {
        const SimRun run = runDevicesim(port, "--registration WX12345 --limit 60000");
        ASSERT_EQ(run.devices.size(), 1u) << run.output;
        EXPECT_EQ(run.devices[0]["closed_by"], "server");
        EXPECT_LT(std::stoi(run.devices[0]["held_ms"]), 5000) << "the closing pause of [Pauzy], not 10 s";
    });
    // The device would wait a minute; the server, after 1 s and its closing pause, ends it.
    const SimRun silent = runDevicesim(port, "--no-frame --limit 60000");
    device.join();
    ASSERT_EQ(silent.devices.size(), 1u) << silent.output;
    EXPECT_EQ(silent.devices[0]["closed_by"], "server");

    const std::string err = ReadWholeFile(dir / "err.txt");
    EXPECT_NE(err.find("\nbrak pozycji po 1 s od polaczenia (odebrano 0 bajtow), rozlaczamy\r\n"),
              std::string::npos)
        << err;
    VehicleTable table;
    ReadAktualneText(ReadWholeFile(dir / "dane/Aktualne.txt"), table);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.rows()[0].NAZWA, "WX12345");
}

} // namespace beaconhall_process_test
} // namespace
