// The reader `online` as a real process against modemsim as a real process: the outcomes a person
// meets in the result line, the vehicle's folder and the device's commands.
#include "TestPaths.h"
#include "FileIo.h"
#include "ScratchFolder.h"
#include "tools_ModemSim.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ; // posix_spawn passes it on

namespace {
namespace online_modemsim_test {

namespace fs = std::filesystem;

// Runs online to its end; its exit status, -1 when it did not end within three minutes.
int runOnline(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int archivesIn(const fs::path& folder) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        n += e.path().extension() == ".sve";
    return n;
}

TEST(OnlineWithModemSimTest, OutcomesOfACall) {
    struct Case {
        std::string number;
        std::string setup; // modemsim's answer for the number
        int code;
        bool stored;
    };
    const Case cases[] = {
        {"600000001", "device,registration=WX1,pages=4,bad-page=1", 1, true},
        {"600000002", "busy", -8, false},
        {"600000003", "no-answer", -10, false},
        {"600000004", "device,registration=WX1,pages=8,drop-after=600", -15, false},
        {"600000005", "device,registration=WX1,pages=4,bad-page=1,bad-repeats=5", -17, false},
    };
    ScratchFolder folder("online_modemsim");
    const fs::path program = folder.path() / "online";
    fs::copy_file(fs::path(kestaBinaryDir()) / "tools/online/online", program);
    const std::string link = (folder.path() / "ttyModem").string();
    std::vector<std::string> simArgs{"--link", link};
    for (const Case& c : cases)
        simArgs.insert(simArgs.end(), {"--number", c.number + "=" + c.setup});
    ModemSimProcess modem(simArgs);
    ASSERT_FALSE(modem.nextLine().empty()) << "modemsim names its port";
    std::ofstream(folder.path() / "Ringwarden.ini") << "[urzadzenia]\r\nCOM1=" << link << "\r\n";
    std::ofstream(folder.path() / "modem.drv") << "ATZ\r\n";
    const fs::path data = folder.path() / "Data";
    fs::create_directories(data);
    const std::string log = (data / "COM1_log.txt").string();
    std::ofstream(log).flush();

    int counter = 0;
    int stored = 0;
    for (const Case& c : cases) {
        ++counter;
        runOnline(program, {"WX1", c.number, (folder.path() / "modem.drv").string(), log, "COM1",
                            std::to_string(counter), "2"});
        const std::string lines = ReadWholeFile(log);
        EXPECT_NE(lines.find(std::to_string(counter) + "=WX1\t" + std::to_string(c.code) + "\r\n"),
                  std::string::npos)
            << c.setup << "\n"
            << lines;
        stored += c.stored;
        EXPECT_EQ(archivesIn(data / "WX1"), stored) << c.setup;
        const std::string call = modem.nextLine();
        EXPECT_NE(call.find("number=" + c.number), std::string::npos) << call;
        EXPECT_EQ(call.find("DC:") != std::string::npos, c.stored)
            << "delete only after a stored archive: " << call;
    }
}

} // namespace online_modemsim_test
} // namespace
