#pragma once

#include "DateTime.h"
#include "Register.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One of Ringwarden's events. Texts are Windows-1250 bytes.
struct SupervisorEvent {
    std::int64_t id = 0;
    DateTime time;
    std::string kind; // zalegly, odczyt, poczta
    std::string vehicle;
    std::string text;
    std::optional<DateTime> end; // an overdue recorder read again
    std::optional<DateTime> acknowledged;
    std::string note;
};

// Ringwarden's events, kept in zdarzenia.txt in its data folder: a recorder that becomes overdue
// (zalegly, ended when it is read again; the file holds which are overdue, so a restart raises each
// once), a vehicle's daily cycle that ends without a good read (odczyt), the mail server away
// (poczta). Windows-1250 text, CR LF line ends, a first line starting with '#' naming the fields, then
// one line a record, each appended with one write, fields separated by tabs:
//   Z  number  time  kind  vehicle  what          an event
//   K  number  time                               its end
//   P  number  time  note                         its acknowledgement
// A line that is none of these is skipped. Events older than the read history's days are dropped at
// start (the file rewritten whole).
class SupervisorEvents {
  public:
    static constexpr const char* FileName = "zdarzenia.txt";

    // Reads the file; returns what could not be read (UTF-8), the rest taken.
    std::vector<std::string> open(const std::string& dataFolder, int keepDays, const DateTime& now);
    const std::vector<SupervisorEvent>& events() const { return m_events; }
    int unacknowledged() const;

    // Recorders that became overdue get an event, those no longer overdue (read, or out of the
    // register) have theirs ended. Returns the events raised or ended.
    std::vector<SupervisorEvent> overdue(const std::vector<RegisterRow>& rows, const DateTime& now,
                                         int thresholdDays);
    // The cycles a tick ended without a good read: given up (ten attempts, or the next one past
    // midnight), or begun anew while attempts were still planned.
    std::vector<SupervisorEvent> cycles(const std::vector<RegisterRow>& before,
                                        const std::vector<RegisterRow>& after, const DateTime& now);
    SupervisorEvent raise(const std::string& kind, const std::string& vehicle, const std::string& text,
                          const DateTime& now);
    // Those not acknowledged yet get the moment and the note. Returns them.
    std::vector<SupervisorEvent> acknowledge(const std::vector<std::int64_t>& ids, const std::string& note,
                                             const DateTime& now);
    // What could not be written since the last call (UTF-8).
    std::vector<std::string> takeErrors() { return std::exchange(m_errors, {}); }

    // Told of each event raised (the mail).
    std::function<void(const SupervisorEvent&)> onRaised;

  private:
    void append(const std::string& line);
    SupervisorEvent* find(std::int64_t id);

    std::string m_file;
    std::vector<SupervisorEvent> m_events;
    std::int64_t m_nextId = 1;
    std::vector<std::string> m_errors;
};
