/*
 * Shared groundwork for the kill-and-restart runs: it starts a program as a child process, ends or
 * awaits it, looks at its port and leftover files, and tallies the results. The pid from
 * StartProgram goes to Alive, WaitForEnd and KillNow. KillNow, or a WaitForEnd that returns a
 * status, reaps the child, and its pid must not be used after that.
 */
#include "StressRun.h"

#include "FileIo.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void Tally::fail(int round, const std::string& what) {
    // Kept for the summary and also printed at once, with a flush, so the log shows a failure
    // while the run goes on.
    m_failures.push_back("round " + std::to_string(round) + ": " + what);
    std::cout << m_mode << " FAILURE round " << round << ": " << what << std::endl;
}

void Tally::print(std::chrono::steady_clock::duration took) const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(took).count();
    std::cout << m_mode << ": kills=" << m_kills << " restarts=" << m_restarts
              << " checks_passed=" << m_checks << " failures=" << m_failures.size() << " seconds=" << seconds
              << "\n";
    for (const auto& [name, count] : m_notes)
        std::cout << m_mode << ":   " << name << "=" << count << "\n";
    for (const std::string& f : m_failures)
        std::cout << m_mode << ":   failure " << f << "\n";
    std::cout.flush();
}

pid_t StartProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& folder,
                   const fs::path& outputFile) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // From here relative paths count from folder, program and outputFile included. A child
        // that cannot become the program leaves by _exit with 127, which skips the exit handlers
        // and buffered output it inherited from the parent.
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        // The folder is the program's runtime folder too: its single-instance lock is the run's own.
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (!std::freopen(outputFile.c_str(), "a", stdout) || !std::freopen(outputFile.c_str(), "a", stderr))
            ::_exit(127);
        std::vector<std::string> all{program.string()};
        all.insert(all.end(), args.begin(), args.end());
        // The pointers lead into the strings of all, so all must be complete before they are taken
        // and stay untouched until execv.
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

void KillNow(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

std::optional<int> WaitForEnd(pid_t pid, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // Asked before the clock is checked, so even a zero timeout looks once. The value is the
        // raw wait status, to be read with WIFEXITED, WIFSIGNALED and the like.
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

bool Alive(pid_t pid) {
    // Looked at, not reaped: the process is still ours to wait for or kill.
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 when nothing has ended; si_pid staying 0 tells that case
    // apart.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

bool Listening(std::uint16_t port) {
    char wanted[8];
    // The table writes ports as four upper-case hex digits after the address: 8080 becomes
    // ":1F90".
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // titles
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // 0A is the listening state, so a mere connection on the same local port does not
            // count.
            if (state == "0A" && local.ends_with(wanted)) return true;
        }
    }
    return false;
}

std::uint16_t FreePort() {
    asio::io_context io;
    // Port 0 lets the kernel choose. The acceptor closes on return, so the number is free at that
    // moment but not reserved.
    asio::ip::tcp::acceptor a(io, {asio::ip::tcp::v4(), 0});
    return a.local_endpoint().port();
}

std::set<std::string> TempFiles(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    // A folder that cannot be read gives an empty set rather than an exception.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (AtomicTempTarget(it->path().filename().string())) names.insert(it->path().filename().string());
    return names;
}

std::chrono::milliseconds Between(std::mt19937_64& random, int from, int to) {
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(from, to)(random));
}
