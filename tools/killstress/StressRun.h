#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

// What one mode of the stress run is given.
struct StressOptions {
    int rounds = 10;
    std::uint64_t seed = 0;
    std::filesystem::path work;    // a folder of the run's own, emptied first
    std::filesystem::path program; // the program under test
};

// Kills, restarts, checks and failures of one mode, printed at the end.
class Tally {
  public:
    explicit Tally(std::string mode) : m_mode(std::move(mode)) {}
    void kill() { ++m_kills; }
    void restart() { ++m_restarts; }
    void passed() { ++m_checks; }
    void note(const std::string& name, int count = 1) { m_notes[name] += count; }
    void fail(int round, const std::string& what);
    bool ok() const { return m_failures.empty(); }
    // The summary lines; the figures come first so a log shows them at a glance.
    void print(std::chrono::steady_clock::duration took) const;

  private:
    std::string m_mode;
    int m_kills = 0, m_restarts = 0, m_checks = 0;
    std::vector<std::string> m_failures;
    std::map<std::string, int> m_notes;
};

// Starts program with args in folder as its own process (its copy's folder is its program folder),
// without a display; its output is appended to outputFile.
pid_t StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& folder, const std::filesystem::path& outputFile);
// SIGKILL and reap.
void KillNow(pid_t pid);
// Waits up to timeout for the process to end; its wait status, or nothing while it still runs.
std::optional<int> WaitForEnd(pid_t pid, std::chrono::milliseconds timeout);
// Whether the process still runs; an ended one is left to be reaped.
bool Alive(pid_t pid);
// Whether something listens on the TCP port (read from the kernel's table, so no connection is made).
bool Listening(std::uint16_t port);
std::uint16_t FreePort();
// Names of the temporary files of interrupted atomic writes in folder.
std::set<std::string> TempFiles(const std::filesystem::path& folder);
// A time drawn evenly from [from, to] milliseconds.
std::chrono::milliseconds Between(std::mt19937_64& random, int from, int to);
