#include "RingwardenStress.h"

#include "FileIo.h"

#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
constexpr int Vehicles = 120;
// Every so often the close runs to its end: then every file is new and no temporary file is left.
constexpr int RoundsPerWholeClose = 25;

// Only a day's success survives a restart, so the close rewrites this state as a new cycle, and the
// day choice 9 is saved as 7: old and new content differ in every file.
std::string oldConfig(int vehicle) {
    std::ostringstream s;
    s << "[config]\r\ntelefon=6001" << 10000 + vehicle << "\r\nstarttime=" << 10 + vehicle % 10
      << ":30:00\r\nponiedzialek=T\r\nwtorek=T\r\nsroda=T\r\nczwartek=T\r\npiatek=T\r\nsobota=N\r\n"
         "niedziela=N\r\naktualizowac=N\r\n[status]\r\nstan=5\r\ndata=2001-02-03\r\nczas=10:11:12\r\n"
         "ostakt=2001-02-03 10:11:12\r\nzrodlo=M\r\n";
    return s.str();
}

const std::string OldSettings = "[database]\r\ninit=x\r\n[gprs]\r\ndni=9\r\n";

// Whether the process has its own SIGTERM handler in place (a signal before it would just end it).
bool catchesTerm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("SigCgt:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
    return false;
}

// Tells when the first file of a save is created in any of the folders: the save has begun.
class SaveWatch {
  public:
    explicit SaveWatch(const std::vector<fs::path>& folders)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const fs::path& folder : folders)
            ::inotify_add_watch(m_fd, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    ~SaveWatch() { ::close(m_fd); }
    SaveWatch(const SaveWatch&) = delete;
    SaveWatch& operator=(const SaveWatch&) = delete;

    void forget() {
        char buf[4096];
        while (::read(m_fd, buf, sizeof buf) > 0) {
        }
    }
    // Whether a temporary file of a save appeared before the process ended or the time ran out.
    bool waitForSave(pid_t pid, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        alignas(inotify_event) char buf[8192];
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 5) > 0) {
                const ssize_t n = ::read(m_fd, buf, sizeof buf);
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
                    if (event->len > 0 && AtomicTempTarget(event->name)) return true;
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            if (!Alive(pid)) return false;
        }
        return false;
    }

  private:
    int m_fd;
};

class RingwardenStress {
  public:
    explicit RingwardenStress(const StressOptions& options)
        : m_opt(options), m_random(options.seed), m_program(options.work / "Ringwarden"),
          m_data(options.work / "Data") {}

    bool run() {
        const auto began = std::chrono::steady_clock::now();
        prepare();
        if (calibrate()) {
            for (int round = 1; round <= m_opt.rounds; ++round)
                if (!playRound(round)) break;
        }
        m_tally.print(std::chrono::steady_clock::now() - began);
        return m_tally.ok();
    }

  private:
    void prepare() {
        fs::remove_all(m_opt.work);
        fs::create_directories(m_data);
        fs::permissions(m_opt.work, fs::perms::owner_all); // also the program's runtime folder
        fs::copy_file(m_opt.program, m_program);
        m_old[m_opt.work / "Ringwarden.ini"] = OldSettings;
        for (int v = 0; v < Vehicles; ++v) {
            const fs::path folder = m_data / ("KR" + std::to_string(1000 + v));
            fs::create_directory(folder);
            m_old[folder / "config.ini"] = oldConfig(v);
            m_folders.push_back(folder);
        }
        m_folders.push_back(m_opt.work);
        m_watch = std::make_unique<SaveWatch>(m_folders);
    }

    void restoreOld() {
        for (const auto& [path, bytes] : m_old)
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    // Started and told to close; nothing once it could not be told.
    std::optional<pid_t> startAndTerminate(int round) {
        const pid_t pid = StartProgram(m_program, {}, m_opt.work, m_opt.work / "ringwarden.out");
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!catchesTerm(pid)) {
            if (!Alive(pid) || std::chrono::steady_clock::now() > until) {
                m_tally.fail(round, "Ringwarden ended or hung before it could be told to close");
                KillNow(pid);
                return std::nullopt;
            }
            std::this_thread::sleep_for(1ms);
        }
        ::kill(pid, SIGTERM);
        return pid;
    }

    // A close run to its end gives the new content of every file and how long the save takes.
    bool calibrate() {
        restoreOld();
        m_watch->forget();
        const std::optional<pid_t> pid = startAndTerminate(0);
        if (!pid) return false;
        const bool saving = m_watch->waitForSave(*pid, 120s);
        const auto saveBegan = std::chrono::steady_clock::now();
        const std::optional<int> status = WaitForEnd(*pid, 120s);
        if (!saving || !status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            if (!status) KillNow(*pid);
            m_tally.fail(0, "Ringwarden did not save and close by itself after SIGTERM");
            return false;
        }
        m_saveTime = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                           saveBegan);
        for (const auto& [path, bytes] : m_old) {
            m_new[path] = ReadWholeFile(path);
            if (m_new[path] == bytes) {
                m_tally.fail(0,
                             "the close does not change " + path.string() + ", so a kill could not be seen");
                return false;
            }
        }
        std::cout << "ringwarden: a whole save takes " << m_saveTime.count() << " ms" << std::endl;
        return true;
    }

    bool playRound(int round) {
        restoreOld();
        m_watch->forget();
        const bool wholeClose = round % RoundsPerWholeClose == 0 || round == m_opt.rounds;
        // Most kills fall in the save; one round in ten anywhere from the start on, start-up included.
        const bool anywhere = std::uniform_int_distribution<int>(0, 9)(m_random) == 0;
        const auto killAfter = Between(m_random, 0, static_cast<int>(m_saveTime.count() * 11 / 10));
        const std::optional<pid_t> pid = startAndTerminate(round);
        if (!pid) return false;
        m_tally.restart();
        bool exited = false;
        if (wholeClose) {
            const std::optional<int> status = WaitForEnd(*pid, 120s);
            exited = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
            if (!status) KillNow(*pid);
            if (!exited) m_tally.fail(round, "Ringwarden did not close by itself after SIGTERM");
        } else {
            if (anywhere)
                std::this_thread::sleep_for(Between(m_random, 0, 300));
            else if (m_watch->waitForSave(*pid, 120s))
                std::this_thread::sleep_for(killAfter);
            if (const std::optional<int> status = WaitForEnd(*pid, 0ms)) {
                exited = WIFEXITED(*status);
                m_tally.note("closed_before_the_kill");
            } else {
                KillNow(*pid);
                m_tally.kill();
            }
        }
        check(round, exited, wholeClose);
        return true;
    }

    void check(int round, bool exited, bool wholeClose) {
        bool whole = true;
        auto fail = [&](const std::string& what) {
            m_tally.fail(round, what);
            whole = false;
        };
        int newFiles = 0;
        for (const auto& [path, old] : m_old) {
            std::string now;
            try {
                now = ReadWholeFile(path);
            } catch (const std::exception& e) {
                fail(e.what());
                continue;
            }
            if (now == m_new[path])
                ++newFiles;
            else if (now != old)
                fail(path.string() + " is neither the old nor the new content (" +
                     std::to_string(now.size()) + " bytes)");
        }
        if (wholeClose && newFiles != static_cast<int>(m_old.size()))
            fail("a whole close left " + std::to_string(m_old.size() - newFiles) + " files unsaved");
        if (newFiles > 0 && newFiles < static_cast<int>(m_old.size()))
            m_tally.note("kills_during_the_save");
        else if (newFiles == 0)
            m_tally.note("kills_before_the_save");

        // Once it saves, its start-up is over, and with it the clean-up of earlier leftovers.
        const bool startedUp = exited || newFiles > 0;
        if (startedUp) {
            for (const fs::path& leftover : m_leftovers)
                if (fs::exists(fs::symlink_status(leftover)))
                    fail("temporary file left after start-up: " + leftover.string());
            m_tally.note("temp_files_removed_at_start", static_cast<int>(m_leftovers.size()));
            m_leftovers.clear();
        }
        for (const fs::path& folder : m_folders)
            for (const std::string& name : TempFiles(folder))
                m_leftovers.insert(folder / name);
        if (wholeClose && !m_leftovers.empty())
            fail(std::to_string(m_leftovers.size()) + " temporary files after a whole close, e.g. " +
                 m_leftovers.begin()->string());
        m_tally.note("temp_files_left_by_kills", static_cast<int>(m_leftovers.size()));
        if (whole) m_tally.passed();
    }

    const StressOptions& m_opt;
    std::mt19937_64 m_random;
    Tally m_tally{"ringwarden"};
    fs::path m_program, m_data;
    std::vector<fs::path> m_folders; // where its temporary files can be
    std::map<fs::path, std::string> m_old, m_new;
    std::chrono::milliseconds m_saveTime{0}; // from the first file written to the end of a whole close
    std::unique_ptr<SaveWatch> m_watch;
    std::set<fs::path> m_leftovers;
};
} // namespace

bool RunRingwardenStress(const StressOptions& options) {
    return RingwardenStress(options).run();
}
