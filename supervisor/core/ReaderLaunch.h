#pragma once

#include "DateTime.h"
#include "ResultLine.h"

#include <sys/types.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class Clock;
struct TPortRec;

// One start of the reader: the program and its argument vector, started without a shell, so no
// text of the register can change what runs. commandLine is the quoted form, for display and logs.
struct ReaderCommand {
    std::string program;
    std::vector<std::string> arguments;
    std::string commandLine;
};

// The reader `online` in the program folder with vehicle, telephone, driver file, log file, port
// name, launch counter and the final 2.
ReaderCommand BuildReaderCommand(const std::string& programFolder, const std::string& autoName,
                                 const std::string& telefon, const std::string& driverFile,
                                 const std::string& logFile, const std::string& portName, int counter);

// The result line of the port's last launch in its log file; nothing when the file cannot be read.
std::optional<ResultLine> ReadResultLine(const TPortRec& port);

// Programs started as children of this process, each under a key (a port name). They are reaped
// without blocking whenever one is asked about, and by reapAll; nothing here waits for them, and
// they are neither stopped nor waited for when this object goes away.
class ChildProcesses {
  public:
    // Starts program with arguments (no shell) in its own session, in workingFolder when one is
    // given. Descriptors of this process are not passed on. False when it could not be started.
    bool start(const std::string& key, const std::string& program, const std::vector<std::string>& arguments,
               const std::string& workingFolder = {});
    bool running(const std::string& key);
    void reapAll();
    // The process id of the last start under the key, 0 when none.
    pid_t pid(const std::string& key) const;
    // With a clock, the moment each child is reaped is kept for endedAt.
    void setClock(const Clock* clock) { m_clock = clock; }
    // When the last start under the key was reaped; nothing while it runs or without a clock.
    std::optional<DateTime> endedAt(const std::string& key) const;

  private:
    std::set<pid_t> m_unreaped;
    std::map<std::string, pid_t> m_last; // key -> the last start under it
    const Clock* m_clock = nullptr;
    std::map<pid_t, DateTime> m_endedAt; // only for the last start under each key
};
