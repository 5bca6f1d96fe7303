// The operator's decisions on devices from the command line, as real processes: beside a running
// `Beaconhall --usluga`, which takes each command within a few seconds, and on the files alone
// when no server runs.
#include "Aktualne.h"
#include "FileIo.h"
#include "TestPaths.h"

#include "FileText.h"
#include "ScratchFolder.h"
#include "positioning_LoopbackProcess.h"
#include "positioning_devicesim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>
#include <thread>

namespace {
namespace device_command_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The tests are skipped when this program was not built.
const fs::path beaconhall = fs::path(kestaBinaryDir()) / "positioning/ui/Beaconhall";
const std::string other = "DEADBEEF00000001";

// The status stays -1 unless the command ended by exiting; took covers the whole run, the shell's
// start included.
struct Ran {
    int status = -1;
    std::string output;
    SteadyClock::duration took{};
};

// Gives each test its own folder with a copy of the program, a serwer.ini on a free port and a
// table of two vehicles. Server and commands both run in that folder, so they share its settings
// and its data folder dane. A test starts the server itself; TearDown stops it before the folder
// member is destroyed.
class Commands : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(beaconhall)) GTEST_SKIP() << "built without windows";
        port = freePort();
        fs::copy_file(beaconhall, folder.path() / "Beaconhall");
        std::ofstream(folder.path() / "serwer.ini")
            << "[Ustawienia]\r\nPort=" << port
            << "\r\nKatalog=dane\r\nOdpytywac=0\r\n[Historia]\r\nWlaczona=0\r\n";
        VehicleTable table;
        for (const char* name : {"WX1", "OLD1"}) {
            VehicleRow r;
            r.NAZWA = name;
            // The report times lie far on either side of the present, so any day limit used here
            // removes OLD1, last heard in 2020, and spares WX1, dated 2099.
            r.OPIS = std::string(name) == "OLD1" ? "2020.01.01-10:00" : "2099.01.01-10:00";
            r.LICENCJA = "0012A4FF00003B01";
            table.post(r);
        }
        fs::create_directories(folder.path() / "dane");
        WriteFileAtomically(folder.path() / "dane/Aktualne.txt", AktualneText(table));
    }
    void TearDown() override { stopServer(); }

    void startServer() {
        server =
            spawnInFolder({(folder.path() / "Beaconhall").string(), "--usluga"}, folder.path(),
                          (folder.path() / "service.out").string(), (folder.path() / "service.err").string());
        // A server that accepts connections counts as started; the 30 s leave room for a loaded
        // machine.
        const auto until = SteadyClock::now() + 30s;
        while (!accepts(port) && SteadyClock::now() < until)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(accepts(port)) << fileText(folder.path() / "service.err");
    }
    // Can be called twice, by a test and again by TearDown, since server goes back to -1. SIGCONT
    // is sent first because a test may have left the process held by SIGSTOP; it would then not
    // act on SIGTERM, and waitpid would block.
    void stopServer() {
        if (server < 0) return;
        ::kill(server, SIGCONT);
        ::kill(server, SIGTERM);
        int status = 0;
        ::waitpid(server, &status, 0);
        server = -1;
    }

    // The program run in its folder as an administrator runs it there; its output and error together.
    Ran run(const std::string& arguments) {
        Ran r;
        const auto start = SteadyClock::now();
        const std::string command =
            "cd " + folder.path().string() + " && ./Beaconhall " + arguments + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[4096];
        // Reads to the end of output before pclose, so a command that prints much can't block on a
        // full pipe.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            r.output.append(buffer, n);
        const int status = ::pclose(pipe);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.took = SteadyClock::now() - start;
        return r;
    }

    // The server writes the file in its own time, so it is polled for up to 10 s; the last reading
    // decides, even when the text appears just at the limit.
    bool bindingsSoonHave(const std::string& part) {
        const auto until = SteadyClock::now() + 10s;
        while (!contains(fileText(folder.path() / "dane/Urzadzenia.txt"), part) && SteadyClock::now() < until)
            std::this_thread::sleep_for(20ms);
        return contains(fileText(folder.path() / "dane/Urzadzenia.txt"), part);
    }

    bool tableSoonHas(const std::string& registration, const std::string& licence) {
        const auto until = SteadyClock::now() + 10s;
        for (;;) {
            const VehicleTable t = table();
            const auto* row = t.find(registration);
            if (row && row->LICENCJA == licence) return true;
            // Checked only after a reading, so the table is read at least once and once more when
            // the time has run out.
            if (SteadyClock::now() >= until) return false;
            std::this_thread::sleep_for(20ms);
        }
    }

    VehicleTable table() {
        VehicleTable t;
        ReadAktualneText(fileText(folder.path() / "dane/Aktualne.txt"), t);
        return t;
    }

    ScratchFolder folder{"device_command"};
    std::uint16_t port = 0;
    // -1 while no server runs.
    pid_t server = -1;
};

TEST_F(Commands, BesideARunningServerEachCommandIsCarriedOutWithinSeconds) {
    startServer();
    // At its start the server bound WX1 to the number in its table row, so a device with another
    // number is put on the waiting list instead of being recorded.
    const SimRun spoof = runDevicesim(port, "--from 127.0.0.3 --registration WX1 --device-number " + other +
                                                " --limit 30000 --vanish-after-frame 300");
    ASSERT_EQ(spoof.devices.size(), 1u) << spoof.output;
    ASSERT_TRUE(bindingsSoonHave("oczekuje\tWX1\t" + other));

    const Ran listed = run("--urzadzenia");
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_TRUE(contains(listed.output, "Urządzenia do zatwierdzenia (1):\n")) << listed.output;
    // The fields are vehicle, bound device, waiting device and number of attempts.
    EXPECT_TRUE(contains(listed.output, "\nWX1\t0012A4FF00003B01\t" + other + "\t1\t")) << listed.output;
    EXPECT_TRUE(contains(listed.output, "\t127.0.0.3\n")) << listed.output;

    // No device number is given, which is enough while just one waits for WX1.
    const Ran accepted = run("--zatwierdz WX1");
    EXPECT_EQ(accepted.status, 0) << accepted.output;
    EXPECT_EQ(accepted.output, "Zatwierdzono urządzenie " + other +
                                   " dla pojazdu WX1: jego następny raport zostanie zapisany.\n");
    EXPECT_LT(accepted.took, 5s);
    EXPECT_EQ(run("--urzadzenia").output, "Brak urządzeń do zatwierdzenia.\n");
    const SimRun replaced = runDevicesim(port, "--from 127.0.0.3 --registration WX1 --device-number " +
                                                   other + " --limit 30000 --vanish-after-frame 300");
    ASSERT_EQ(replaced.devices.size(), 1u) << replaced.output;
    // The table file is written beside the session, so it may lag the device's last frame a little.
    EXPECT_TRUE(tableSoonHas("WX1", other)) << "the next report is recorded";

    const Ran notWaiting = run("--odrzuc WX1");
    EXPECT_EQ(notWaiting.status, 1);
    EXPECT_EQ(notWaiting.output, "Pojazd WX1 nie czeka na zatwierdzenie urządzenia.\n");

    const Ran removed = run("--usun-bez-raportu 30");
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_EQ(removed.output, "Usunięto z tabeli pojazdów bez raportu od ponad 30 dni: 1 (OLD1).\n");
    // Read at once, with no polling: the command may report success only after the table file has
    // been saved.
    EXPECT_FALSE(table().find("OLD1")) << "saved before the answer";
    EXPECT_TRUE(table().find("WX1"));

    // A server that does not take the command: it is taken back, nothing is changed.
    runDevicesim(port, "--from 127.0.0.4 --registration WX1 --limit 30000 --vanish-after-frame 300");
    // The accepted device is now the bound one, so the number WX1 had at first becomes the
    // stranger and waits in its turn.
    ASSERT_TRUE(bindingsSoonHave("oczekuje\tWX1\t0012A4FF00003B01"));
    ::kill(server, SIGSTOP);
    // The stopped process still exists, so the command finds a server and hands over its request,
    // but no one takes it within 10 s.
    const Ran stuck = run("--odrzuc WX1");
    ::kill(server, SIGCONT);
    EXPECT_EQ(stuck.status, 1);
    EXPECT_TRUE(contains(stuck.output, "nie odebrał polecenia w ciągu 10 s; nic nie zmieniono."))
        << stuck.output;
    // Gives the resumed server time to act on a request left behind. WX1 must still be listed as
    // waiting afterwards; a refusal carried out late would have removed it.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(contains(run("--urzadzenia").output, "\nWX1\t" + other + "\t0012A4FF00003B01\t1\t"))
        << "the command taken back was never carried out";
}

TEST_F(Commands, WithoutAServerTheFilesAreChangedDirectly) {
    startServer(); // binds the table's rows, then leaves
    runDevicesim(port, "--from 127.0.0.3 --registration WX1 --device-number " + other +
                           " --limit 30000 --vanish-after-frame 300");
    // The entry must be in the file before the server stops, because the commands below have only
    // the files to go by.
    ASSERT_TRUE(bindingsSoonHave("oczekuje\tWX1\t" + other));
    stopServer();

    // The number is typed in lower case, while the binding checked below is stored in upper case.
    const Ran accepted = run("--zatwierdz WX1 deadbeef00000001");
    EXPECT_EQ(accepted.status, 0) << accepted.output;
    const std::string bindings = fileText(folder.path() / "dane/Urzadzenia.txt");
    EXPECT_TRUE(contains(bindings, "powiazanie\tWX1\t" + other)) << bindings;
    // The leading line break ties the match to the start of a record.
    EXPECT_FALSE(contains(bindings, "\noczekuje\t")) << bindings;

    const Ran removed = run("--usun-bez-raportu 365");
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_FALSE(table().find("OLD1"));
    // The server had bound OLD1 from its table row, so removing the vehicle must clear it from the
    // bindings file as well as from the table.
    EXPECT_FALSE(contains(fileText(folder.path() / "dane/Urzadzenia.txt"), "OLD1"));

    // Wrong usage ends with status 2 and the usage text: a missing registration, one argument too
    // many, a limit of 0 days, a limit that is no number, and an argument where none belongs.
    for (const char* bad : {"--zatwierdz", "--odrzuc WX1 12 34", "--usun-bez-raportu 0",
                            "--usun-bez-raportu x", "--urzadzenia WX1"}) {
        const Ran r = run(bad);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_TRUE(contains(r.output, "Użycie:")) << bad;
    }
    // The form of this command is right and only the value is bad, so it ends with status 1 and a
    // reason, not with the usage text.
    const Ran badDevice = run("--zatwierdz WX1 XYZ");
    EXPECT_EQ(badDevice.status, 1);
    EXPECT_TRUE(contains(badDevice.output, "nie jest numerem urządzenia")) << badDevice.output;
}

} // namespace device_command_test
} // namespace
