#include "Scheduler.h"

#include "Utilities.h"

#include <algorithm>

namespace {

constexpr int MinutesPerDay = 24 * 60;

int findRow(const std::vector<RegisterRow>& rows, const std::string& autoName) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].Auto == autoName) return int(i);
    return -1;
}

} // namespace

void ApplyFailedAttempt(RegisterRow& row, const DateTime& now, const SchedulerPeriods& periods) {
    int period = 0;
    DateTime base = row.starttime;
    switch (row.status) {
    case CycleStatus::Begun:
        base = now;
        period = periods.maly;
        break;
    case 1:
    case 2:
    case 4:
    case 5:
    case 7:
    case 8:
        period = periods.maly;
        break;
    case 3:
    case 6:
        period = periods.duzy;
        break;
    case CycleStatus::MostFailed:
        row.status = CycleStatus::NoFurtherAttempt;
        row.StatusKoncowy = Light::Red;
        row.givenUpOn = now.date();
        return;
    default: // no further attempt in this cycle
        return;
    }
    const int next = MinutesOfDay(base) + period;
    if (next >= MinutesPerDay) {
        row.status = CycleStatus::NoFurtherAttempt;
        row.StatusKoncowy = Light::Red;
        row.givenUpOn = now.date();
        return;
    }
    row.starttime = TimeFromMinutes(next);
    row.status = row.status == CycleStatus::Begun ? 1 : row.status + 1;
    row.StatusKoncowy = Light::Yellow;
}

void ApplyReadResult(RegisterRow& row, const std::optional<int>& code, const DateTime& now,
                     const SchedulerPeriods& periods) {
    if (!code || *code < 0) {
        ApplyFailedAttempt(row, now, periods);
        row.Port.clear();
    } else if (*code > 0) {
        row.CzasZdarzenia = TimeOfDay(now.secondsOfDay());
        row.DataZdarzenia = now.date();
        row.OstDobryOdczyt = now;
        row.status = CycleStatus::NoFurtherAttempt;
        row.StatusKoncowy = Light::Green;
        row.zrodlo.assign(1, 'M'); // g++ 12 warns falsely (-Wrestrict) on = "M"
        row.Port.clear();
    }
}

void Scheduler::beginTick() {
    m_startedThisTick.clear();
}

void Scheduler::ResetDailyCycle(std::vector<RegisterRow>& rows, const DateTime& now) {
    const int nowMinutes = MinutesOfDay(now);
    for (RegisterRow& row : rows) {
        const int d = MinutesOfDay(row.PoczatekOdpytywania) - nowMinutes;
        if (d >= 0 && d < m_periods.reset) {
            row.starttime = row.PoczatekOdpytywania;
            row.status = CycleStatus::Begun;
            row.StatusKoncowy = Light::Red;
        }
    }
    SortByStartTime(rows);
}

ReadAttempt Scheduler::attemptOf(size_t portIndex, const DateTime& now, int code, bool fromLine) {
    const TPortRec& port = m_ports[portIndex];
    ReadAttempt a;
    a.Auto = port.CurrentAuto;
    a.time = now;
    a.port = port.PortName;
    a.counter = port.RunCount;
    a.code = code;
    if (fromLine) a.resultLog = port.LogFile;
    if (const auto launched = m_launchedAt.find(portIndex); launched != m_launchedAt.end()) {
        // Up to the end of the reader's process when it is known, else up to now.
        DateTime end = now;
        const std::optional<DateTime> ended = m_world.readerEndedAt(portIndex);
        if (ended && *ended >= launched->second && *ended < now) end = *ended;
        a.durationSeconds = int(end.secondsSinceEpoch() - launched->second.secondsSinceEpoch());
    }
    return a;
}

void Scheduler::failRead(std::vector<RegisterRow>& rows, TPortRec& port, const DateTime& now,
                         std::vector<ReadAttempt>& attempts, int code, bool fromLine) {
    const int r = findRow(rows, port.CurrentAuto);
    if (r >= 0) {
        attempts.push_back(attemptOf(size_t(&port - m_ports.data()), now, code, fromLine));
        ApplyFailedAttempt(rows[size_t(r)], now, m_periods);
        rows[size_t(r)].Port.clear();
    }
    port.CurrentAuto.clear();
}

std::vector<ReadAttempt> Scheduler::CollectResults(std::vector<RegisterRow>& rows, const DateTime& now) {
    std::vector<ReadAttempt> attempts;
    for (size_t i = 0; i < m_ports.size(); ++i) {
        TPortRec& port = m_ports[i];
        if (port.CurrentAuto.empty()) continue;
        // Asked before the file is read: a reader that has ended wrote its line before it ended.
        const bool running = m_world.readerRunning(i);
        const std::optional<ResultLine> line = ReadResultLine(port);
        if (!line) {
            // A reader that ended without its line counts as a failed attempt, so a broken reader
            // neither blocks the vehicle for the day nor retries it without limit.
            if (!running) failRead(rows, port, now, attempts);
            continue;
        }
        if (line->vehicle != port.CurrentAuto) {
            // The line of this launch names another vehicle: once the reader has ended no other
            // line can come, and the vehicle would be dialled again at every tick.
            if (!running) failRead(rows, port, now, attempts, AttemptCode::NoResultLine, true);
            continue;
        }
        const int r = findRow(rows, port.CurrentAuto);
        if (r < 0) continue;
        attempts.push_back(attemptOf(i, now, line->code ? *line->code : AttemptCode::UnreadableResult, true));
        ApplyReadResult(rows[size_t(r)], line->code, now, m_periods);
        port.CurrentAuto.clear();
    }
    SortByStartTime(rows);
    return attempts;
}

bool Scheduler::IsAutoBeingRead(const std::string& autoName, const TextList* letters) {
    for (size_t i = 0; i < m_ports.size(); ++i) {
        const TPortRec& port = m_ports[i];
        if (port.CurrentAuto.empty() || port.CurrentAuto != autoName) continue;
        if (m_startedThisTick.count(i) > 0 || m_world.readerRunning(i)) return true;
        const bool free = letters && i < letters->size() ? (*letters)[i] != "Z" : m_world.isPortFree(port);
        if (!free) return true;
    }
    return false;
}

std::vector<size_t> Scheduler::firstOnSameDevice() {
    TextList devices;
    for (const TPortRec& port : m_ports)
        devices.push_back(m_world.deviceOf(port));
    return FirstOnSameDevice(devices);
}

std::vector<ReadAttempt> Scheduler::StartDueReads(std::vector<RegisterRow>& rows, const DateTime& now,
                                                  TextList& letters) {
    std::vector<ReadAttempt> attempts;
    SortByStartTime(rows);
    // One modem is probed once: two probes of it side by side would each find it taken by the other.
    const std::vector<size_t> first = firstOnSameDevice();
    std::vector<TPortRec> probed;
    std::vector<size_t> probedAt(m_ports.size(), 0);
    for (size_t i = 0; i < m_ports.size(); ++i)
        if (first[i] == i) {
            probedAt[i] = probed.size();
            probed.push_back(m_ports[i]);
        }
    TextList got = m_world.probeAll(probed);
    got.resize(probed.size(), "Z");
    letters.assign(m_ports.size(), "Z");
    for (size_t i = 0; i < m_ports.size(); ++i)
        letters[i] = got[probedAt[first[i]]];
    const size_t today = size_t(now.isoWeekday() - 1); // days[] begins with Monday
    const int nowSeconds = now.secondsOfDay();
    for (size_t i = 0; i < m_ports.size(); ++i) {
        // Only the first entry of a modem reads; a port whose reader still runs may yet hold the
        // line of that read, which the next launch's counter would never look at.
        if (first[i] != i || letters[i] != "M" || m_world.readerRunning(i)) continue;
        TPortRec& port = m_ports[i];
        RegisterRow* due = nullptr;
        for (RegisterRow& row : rows) {
            if (nowSeconds >= row.starttime.secondsOfDay() && row.aktualizowac && row.days[today] &&
                row.status != CycleStatus::NoFurtherAttempt && !IsAutoBeingRead(row.Auto, &letters)) {
                due = &row;
                break;
            }
        }
        if (!due) continue;
        due->CzasZdarzenia = TimeOfDay(nowSeconds);
        due->Port = port.PortName;
        port.CurrentAuto = due->Auto;
        m_startedThisTick.insert(i);
        m_launchedAt[i] = now;
        const ReaderCommand command = RunReaderCommand(due->Auto, due->Telefon, i);
        // A reader that cannot be started is a failed attempt now, not a read that never ends.
        if (!m_world.startReader(i, command)) failRead(rows, port, now, attempts, AttemptCode::CouldNotStart);
    }
    m_startedThisTick.clear(); // from here on the readers themselves tell
    SortByStartTime(rows);
    return attempts;
}

ReaderCommand Scheduler::RunReaderCommand(const std::string& autoName, const std::string& telefon,
                                          size_t portIndex) {
    TPortRec& port = m_ports.at(portIndex);
    ++port.RunCount;
    return BuildReaderCommand(m_programFolder, autoName, telefon, port.DriverFile, port.LogFile,
                              port.PortName, port.RunCount);
}

bool Scheduler::MakeFirstDue(std::vector<RegisterRow>& rows, const std::string& autoName,
                             const DateTime& now) {
    const int r = findRow(rows, autoName);
    if (r < 0) return false;
    if (IsAutoBeingRead(autoName)) return false;
    int earliest = now.secondsOfDay();
    for (const RegisterRow& row : rows)
        earliest = std::min(earliest, row.starttime.secondsOfDay());
    // One minute before the earlier of the first starttime and now; before 00:01 that is midnight.
    RegisterRow& row = rows[size_t(r)];
    row.starttime = TimeOfDay(std::max(0, earliest - 60));
    row.aktualizowac = true;
    row.days[size_t(now.isoWeekday() - 1)] = true;
    row.status = CycleStatus::Begun;
    SortByStartTime(rows);
    return true;
}
