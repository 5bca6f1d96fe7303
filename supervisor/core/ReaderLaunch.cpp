#include "ReaderLaunch.h"

#include "Clock.h"
#include "FileIo.h"
#include "Ports.h"
#include "Utilities.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

ReaderCommand BuildReaderCommand(const std::string& programFolder, const std::string& autoName,
                                 const std::string& telefon, const std::string& driverFile,
                                 const std::string& logFile, const std::string& portName, int counter) {
    ReaderCommand c;
    c.program = JoinPath(programFolder, "online");
    c.arguments = {autoName, telefon, driverFile, logFile, portName, std::to_string(counter), "2"};
    c.commandLine = "\"" + JoinPath(programFolder, "online ") + "\"";
    // Stops before the last argument, which is added unquoted below: with counter 7 the text ends
    // in "7" 2.
    for (size_t i = 0; i + 1 < c.arguments.size(); ++i)
        c.commandLine += " \"" + c.arguments[i] + "\"";
    c.commandLine += " 2";
    return c;
}

std::optional<ResultLine> ReadResultLine(const TPortRec& port) {
    // A port without a log file, an unreadable file and a file without the line look the same to
    // the caller.
    if (port.LogFile.empty()) return std::nullopt;
    try {
        return FindResultLine(ReadWholeFile(port.LogFile), port.RunCount);
    } catch (const std::exception&) {
        return std::nullopt; // read again at the next tick
    }
}

bool ChildProcesses::start(const std::string& key, const std::string& program,
                           const std::vector<std::string>& arguments, const std::string& workingFolder) {
    std::vector<char*> argv;
    // argv[0] is the program itself. The casts only satisfy the signature of posix_spawn; the
    // strings must outlive the call, as argv holds pointers into them.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child must not keep our locks (the single-instance lock, a probed port) after we end.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session: closing the Supervisor or its terminal does not end a read.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    m_unreaped.insert(pid);
    // Must run before m_last is overwritten, as it needs the pid of the previous start to forget
    // its end time.
    if (const auto before = m_last.find(key); before != m_last.end()) m_endedAt.erase(before->second);
    m_last[key] = pid;
    return true;
}

void ChildProcesses::reapAll() {
    for (auto it = m_unreaped.begin(); it != m_unreaped.end();) {
        int status = 0;
        const pid_t r = ::waitpid(*it, &status, WNOHANG);
        // With WNOHANG a child that still runs gives 0 and stays in the set. ECHILD means there is
        // nothing left to wait for; without that case the pid would count as running for good.
        if (r == *it || (r < 0 && errno == ECHILD)) {
            const pid_t ended = *it;
            // A child replaced by a newer start under its key gets no end time, so m_endedAt does
            // not grow with the number of launches.
            if (m_clock &&
                std::any_of(m_last.begin(), m_last.end(), [&](const auto& l) { return l.second == ended; }))
                m_endedAt[ended] = m_clock->now();
            it = m_unreaped.erase(it);
        } else {
            ++it;
        }
    }
}

bool ChildProcesses::running(const std::string& key) {
    reapAll();
    const auto it = m_last.find(key);
    return it != m_last.end() && m_unreaped.count(it->second) > 0;
}

pid_t ChildProcesses::pid(const std::string& key) const {
    const auto it = m_last.find(key);
    return it == m_last.end() ? 0 : it->second;
}

// Does not reap by itself: a child that has ended but was not yet reaped still gives nothing.
std::optional<DateTime> ChildProcesses::endedAt(const std::string& key) const {
    const auto last = m_last.find(key);
    if (last == m_last.end()) return std::nullopt;
    const auto ended = m_endedAt.find(last->second);
    if (ended == m_endedAt.end()) return std::nullopt;
    return ended->second;
}
