#pragma once

// The reader `online` as a real process, as Ringwarden runs it, against a DialModem.

#include "FileIo.h"
#include "ScratchFolder.h"
#include "SerialPorts.h"
#include "TestPaths.h"
#include "online_DialModem.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

extern char** environ; // posix_spawn passes it on

// The real reader as Ringwarden runs it: a copy of the program beside a Ringwarden.ini that maps
// COM1 to the pseudo-terminal of the modem, one port log file, one vehicle folder.
class ReaderProcessTest : public ::testing::Test {
  public:
    void SetUp() override {
        if (!QCoreApplication::instance()) {
            // The test opens the port as Ringwarden's probe does, on a Qt main thread.
            static int argc = 1;
            static char name[] = "online_test";
            static char* argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
        std::filesystem::create_directories(data);
        std::filesystem::copy_file(kestaBinaryDir() + "/tools/online/online", program);
        WriteFileAtomically(folder.path() / "Ringwarden.ini",
                            "[urzadzenia]\r\nCOM1=" + modem.device() + "\r\n");
        WriteFileAtomically(driver, "# test modem\nATZ\nATE0\nconnect_timeout=20\n");
        WriteFileAtomically(log, "");
        DialModem::Device device;
        device.options.pages = 5;
        modem.play(device);
    }

    pid_t start(const std::string& telephone = "5551234", const std::string& counter = "7") {
        return startAs("WX1234", telephone, counter);
    }
    // With attributes of the start, e.g. the signals a parent may have left ignored set back.
    pid_t startAs(const std::string& vehicleName, const std::string& telephone, const std::string& counter,
                  const posix_spawnattr_t* attributes = nullptr) {
        const std::vector<std::string> args = {program.string(), vehicleName, telephone, driver.string(),
                                               log.string(),     "COM1",      counter,   "2"};
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            env.push_back(*e);
        for (std::string& e : extraEnvironment)
            env.push_back(e.data());
        env.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, attributes, argv.data(), env.data()), 0);
        return pid;
    }
    // The exit status, -1 when it did not end within the limit.
    static int wait(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(120)) {
        for (const auto until = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < until;) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    int run(const std::string& telephone = "5551234", const std::string& counter = "7") {
        return wait(start(telephone, counter));
    }

    std::vector<std::filesystem::path> archives() const {
        std::vector<std::filesystem::path> found;
        if (std::filesystem::is_directory(vehicle))
            for (const auto& entry : std::filesystem::directory_iterator(vehicle))
                if (entry.path().extension() == ".sve") found.push_back(entry.path());
        return found;
    }
    std::string logText() const { return ReadWholeFile(log); }
    std::string trace() const {
        const std::filesystem::path t = vehicle / "online.log";
        return std::filesystem::exists(t) ? ReadWholeFile(t) : std::string();
    }
    bool portFree() const {
        serialports::PortDevices devices;
        devices.set("COM1", modem.device());
        try {
            serialports::ExclusivePort port(devices, "COM1");
            return true;
        } catch (const serialports::PortError&) {
            return false;
        }
    }

    ScratchFolder folder{"online_modem"};
    std::filesystem::path program = folder.path() / "online";
    std::filesystem::path driver = folder.path() / "mc35.drv";
    std::filesystem::path data = folder.path() / "Data";
    std::filesystem::path log = data / "COM1_2024_05_24_10_00_00.txt";
    std::filesystem::path vehicle = data / "WX1234";
    DialModem modem;
    std::vector<std::string> extraEnvironment;

    void TearDown() override {
        if (HasFailure() || std::getenv("ONLINE_SHOW_TRACE")) std::cout << "trace:\n" << trace();
    }
};
