#pragma once

#include "Ports.h"
#include "ReadAttempt.h"
#include "ReaderLaunch.h"
#include "Register.h"

#include <map>
#include <set>
#include <string>
#include <vector>

// The periods of section okresy, in minutes.
struct SchedulerPeriods {
    int maly = 30;
    int duzy = 360;
    int reset = 5;
};

// What the schedule needs from outside the register: the serial ports and the reader processes.
// The program uses the real ones; tests play whole days without ports or processes.
class PollingPorts {
  public:
    virtual ~PollingPorts() = default;
    // One state letter per port, in table order ("Z", "W" or "M").
    virtual TextList probeAll(const std::vector<TPortRec>& ports) = 0;
    virtual bool isPortFree(const TPortRec& port) = 0;
    // Starts one reader for the port of that index; false when it could not be started.
    virtual bool startReader(size_t portIndex, const ReaderCommand& command) = 0;
    // The reader last started on the port of that index has not ended yet.
    virtual bool readerRunning(size_t portIndex) = 0;
    // The device behind the entry, as compared to find entries that name one modem; empty when the
    // name maps to none. Unless told otherwise, the port name is the device.
    virtual std::string deviceOf(const TPortRec& port) { return port.PortName; }
    // When the reader last started on the port of that index was seen to end; nothing when unknown.
    virtual std::optional<DateTime> readerEndedAt(size_t /*portIndex*/) { return std::nullopt; }
};

// A failed attempt by the retry table: starttime, status and StatusKoncowy. A next attempt that would
// fall past midnight gives the cycle up instead, since a cycle lives within one day.
void ApplyFailedAttempt(RegisterRow& row, const DateTime& now, const SchedulerPeriods& periods);
// What a collected result does to its vehicle: above 0 it was read by modem now, below 0 (or no
// whole number) the attempt failed, 0 changes nothing.
void ApplyReadResult(RegisterRow& row, const std::optional<int>& code, const DateTime& now,
                     const SchedulerPeriods& periods);

// The polling scheduler over the port table: each step takes the register rows it works on and
// leaves them sorted by starttime; the steps that learn an attempt's outcome (or count it as failed)
// return those attempts.
class Scheduler {
  public:
    Scheduler(std::vector<TPortRec>& ports, PollingPorts& world, std::string programFolder)
        : m_ports(ports), m_world(world), m_programFolder(std::move(programFolder)) {}

    void setPeriods(const SchedulerPeriods& periods) { m_periods = periods; }
    const SchedulerPeriods& periods() const { return m_periods; }

    // The steps of a tick after the GPRS step, in this order. StartDueReads leaves the letters of this
    // tick's probes in letters (one per port).
    void beginTick();
    void ResetDailyCycle(std::vector<RegisterRow>& rows, const DateTime& now);
    std::vector<ReadAttempt> CollectResults(std::vector<RegisterRow>& rows, const DateTime& now);
    std::vector<ReadAttempt> StartDueReads(std::vector<RegisterRow>& rows, const DateTime& now,
                                           TextList& letters);

    // For each port entry, the first entry on the same device (see FirstOnSameDevice).
    std::vector<size_t> firstOnSameDevice();

    // A read of the vehicle counts as in progress: its port was given to it in this tick, its reader
    // still runs, or its port cannot be opened. letters are this tick's probes; without them the
    // port is opened now.
    bool IsAutoBeingRead(const std::string& autoName, const TextList* letters = nullptr);

    // The quick read's change of the vehicle; false when it is being read (nothing changes then).
    bool MakeFirstDue(std::vector<RegisterRow>& rows, const std::string& autoName, const DateTime& now);

    // Builds the reader's command for the port entry of that index and raises its RunCount. By
    // index, not by name: two entries may carry one name, and the counter keys the entry's own line.
    ReaderCommand RunReaderCommand(const std::string& autoName, const std::string& telefon, size_t portIndex);

  private:
    // fromLine: a result line told it, and is marked taken once the history holds the attempt.
    void failRead(std::vector<RegisterRow>& rows, TPortRec& port, const DateTime& now,
                  std::vector<ReadAttempt>& attempts, int code = AttemptCode::NoResultLine,
                  bool fromLine = false);
    ReadAttempt attemptOf(size_t portIndex, const DateTime& now, int code, bool fromLine);

    std::vector<TPortRec>& m_ports;
    PollingPorts& m_world;
    std::string m_programFolder;
    SchedulerPeriods m_periods;
    std::set<size_t> m_startedThisTick;      // port indices
    std::map<size_t, DateTime> m_launchedAt; // port index -> its last launch
};
