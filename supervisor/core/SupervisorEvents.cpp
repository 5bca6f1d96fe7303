/*
 * Keeps a list of events in memory and mirrors each change to a text file as one appended record.
 * Opening replays that file: a Z line creates an event, and later K and P lines fill in its end
 * and acknowledgement by number. The register comparisons turn differences into events through
 * raise, which numbers, stores, appends and announces them. Opening has to come first, since until
 * then there is no file name and changes stay in memory only. A failed append does not undo the
 * change; its message waits in m_errors.
 */
#include "SupervisorEvents.h"

#include "Cp1250.h"
#include "FileIo.h"
#include "OverdueRule.h"
#include "ReadHistory.h"
#include "Utilities.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

namespace {
namespace supervisor_events {

// In bytes, which are also characters in Windows-1250, so a cut never splits a letter.
constexpr std::size_t longestField = 300;

const std::string& fieldLine() {
    static const std::string line = ToCp1250(QStringLiteral(
        "# rekord\tnumer\tczas\trodzaj\tpojazd\topis (Z zdarzenie, K koniec, P potwierdzenie)\r\n"));
    return line;
}

// Turns separators into blanks, so a value can neither add a column nor end its record early.
// Running it on its own result changes nothing, so stored values can be written again as they are.
std::string field(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
    if (text.size() > longestField) text.resize(longestField);
    return text;
}

// Empty fields are kept, the last one too: a P line with an empty note ends in a tab and still
// gives the four fields that open demands. An empty line gives one empty field.
std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', at);
        out.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
        if (tab == std::string_view::npos) return out;
        at = tab + 1;
    }
}

// The whole text has to be a positive decimal number: "12" passes, while "12a", "0", "-3", an
// empty text or one too large for 64 bits gives nothing.
std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v <= 0) return std::nullopt;
    return v;
}

// The kind goes in as it is, so callers must pass one without tabs or line ends.
std::string eventLine(const SupervisorEvent& e) {
    return "Z\t" + std::to_string(e.id) + "\t" + e.time.isoDateTime() + "\t" + e.kind + "\t" +
           field(e.vehicle) + "\t" + field(e.text) + "\r\n";
}

// The Z line has to stand first, because open takes a K or P only for a number it has already met.
std::string recordLines(const SupervisorEvent& e) {
    std::string text = eventLine(e);
    if (e.end) text += "K\t" + std::to_string(e.id) + "\t" + e.end->isoDateTime() + "\r\n";
    if (e.acknowledged)
        text += "P\t" + std::to_string(e.id) + "\t" + e.acknowledged->isoDateTime() + "\t" + field(e.note) +
                "\r\n";
    return text;
}

bool givenUp(const RegisterRow& r) {
    return r.status == 0 && r.StatusKoncowy == 2;
}

} // namespace supervisor_events
} // namespace

using namespace supervisor_events;

// May be called again: the events are read afresh, but m_nextId only ever rises.
std::vector<std::string> SupervisorEvents::open(const std::string& dataFolder, int keepDays,
                                                const DateTime& now) {
    m_file = JoinPath(dataFolder, FileName);
    m_events.clear();
    std::vector<std::string> problems;
    std::optional<std::string> text;
    try {
        text = ReadFileIfExists(m_file);
    } catch (const std::exception& e) {
        // Leaves before the rewrite below, so a file that could not be read is not replaced by an
        // empty one.
        problems.push_back(e.what());
        return problems;
    }
    if (!text) return problems;
    std::map<std::int64_t, std::size_t> at;
    int skipped = 0;
    std::size_t pos = 0;
    while (pos < text->size()) {
        std::size_t nl = text->find('\n', pos);
        // A last line without its line end is still examined, and pos then passes the end and
        // stops the loop.
        if (nl == std::string::npos) nl = text->size();
        std::string_view line(text->data() + pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const auto f = split(line);
        const auto id = f.size() >= 2 ? number(f[1]) : std::nullopt;
        // A number seen once is never given again, even on a line cut short.
        if (id) m_nextId = std::max(m_nextId, *id + 1);
        const auto time = f.size() >= 3 ? DateTime::parseDateTime(f[2]) : std::nullopt;
        if (!id || !time) {
            ++skipped;
            continue;
        }
        // A second Z with a known number counts as damaged; the first one stands. The map holds
        // positions in m_events, which stay right while the vector grows.
        if (f[0] == "Z" && f.size() == 6 && !at.count(*id)) {
            at[*id] = m_events.size();
            m_events.push_back(
                {*id, *time, std::string(f[3]), std::string(f[4]), std::string(f[5]), {}, {}, {}});
        } else if (f[0] == "K" && f.size() == 3 && at.count(*id)) {
            m_events[at[*id]].end = *time;
        } else if (f[0] == "P" && f.size() == 4 && at.count(*id)) {
            m_events[at[*id]].acknowledged = *time;
            m_events[at[*id]].note = std::string(f[3]);
        } else {
            ++skipped;
        }
    }
    if (skipped)
        problems.push_back("Plik " + m_file + ": pominięto uszkodzone wiersze: " + std::to_string(skipped));
    // What is older than the history keeps goes, but an overdue recorder still overdue stays known.
    const DateTime cutoff = now.date().addDays(-keepDays);
    // With keepDays 30 on 31 March the cutoff is 1 March: an event of 28 February goes, unless it
    // is a "zalegly" without an end. Dropping that one would make overdue raise it again.
    const auto old = [&](const SupervisorEvent& e) {
        return e.time < cutoff && (e.end || e.kind != "zalegly");
    };
    // Rewriting also removes the damaged lines, so the next start does not report them again. If
    // the write fails, the old events are still gone from memory.
    if (std::any_of(m_events.begin(), m_events.end(), old) || skipped) {
        m_events.erase(std::remove_if(m_events.begin(), m_events.end(), old), m_events.end());
        std::string whole = fieldLine();
        for (const SupervisorEvent& e : m_events)
            whole += recordLines(e);
        try {
            WriteFileAtomically(m_file, whole);
        } catch (const std::exception& e) {
            problems.push_back(e.what());
        }
    }
    return problems;
}

int SupervisorEvents::unacknowledged() const {
    return int(std::count_if(m_events.begin(), m_events.end(),
                             [](const SupervisorEvent& e) { return !e.acknowledged; }));
}

void SupervisorEvents::append(const std::string& line) {
    if (m_file.empty()) return;
    try {
        AppendLine(m_file, fieldLine(), line);
    } catch (const std::exception& e) {
        m_errors.push_back("Plik " + m_file + ": " + e.what());
    }
}

SupervisorEvent* SupervisorEvents::find(std::int64_t id) {
    for (SupervisorEvent& e : m_events)
        if (e.id == id) return &e;
    return nullptr;
}

SupervisorEvent SupervisorEvents::raise(const std::string& kind, const std::string& vehicle,
                                        const std::string& text, const DateTime& now) {
    // The cleaned values are stored, so memory holds what a restart would read back.
    SupervisorEvent e{m_nextId++, now, kind, field(vehicle), field(text), {}, {}, {}};
    m_events.push_back(e);
    append(eventLine(e));
    if (onRaised) onRaised(e);
    return e;
}

std::vector<SupervisorEvent> SupervisorEvents::overdue(const std::vector<RegisterRow>& rows,
                                                       const DateTime& now, int thresholdDays) {
    std::vector<SupervisorEvent> changed;
    std::map<std::string, SupervisorEvent*> open;
    for (SupervisorEvent& e : m_events)
        if (e.kind == "zalegly" && !e.end) open[e.vehicle] = &e;
    std::set<std::string> inRegister;
    for (const RegisterRow& r : rows) {
        // Stored vehicle names went through field, so the register's name must too, or the lookups
        // would miss it.
        inRegister.insert(field(r.Auto));
        const bool late = IsOverdue(r.OstDobryOdczyt, r.addedOn, now, thresholdDays);
        const auto it = open.find(field(r.Auto));
        // An event still open blocks a second one, so a recorder late for many calls is raised
        // once.
        if (late && it == open.end()) {
            const auto days = DaysSinceRead(r.OstDobryOdczyt, now);
            const std::string text =
                days ? "brak dobrego odczytu od " + std::to_string(*days) + " dni (ostatni " +
                           r.OstDobryOdczyt->isoDate() + ", dopuszczalne " + std::to_string(thresholdDays) +
                           ")"
                     : ToCp1250(QStringLiteral("rejestrator nie został jeszcze dobrze odczytany"));
            changed.push_back(raise("zalegly", r.Auto, text, now));
        } else if (!late && it != open.end()) {
            it->second->end = now;
            append("K\t" + std::to_string(it->second->id) + "\t" + now.isoDateTime() + "\r\n");
            changed.push_back(*it->second);
        }
    }
    // A vehicle taken out of the register is no longer overdue.
    for (auto& [vehicle, e] : open)
        if (!inRegister.count(vehicle) && !e->end) {
            e->end = now;
            append("K\t" + std::to_string(e->id) + "\t" + now.isoDateTime() + "\r\n");
            changed.push_back(*e);
        }
    return changed;
}

std::vector<SupervisorEvent> SupervisorEvents::cycles(const std::vector<RegisterRow>& before,
                                                      const std::vector<RegisterRow>& after,
                                                      const DateTime& now) {
    std::map<std::string, const RegisterRow*> was;
    for (const RegisterRow& r : before)
        was[r.Auto] = &r;
    std::vector<SupervisorEvent> raised;
    for (const RegisterRow& r : after) {
        const auto it = was.find(r.Auto);
        // A vehicle just added has no earlier state to compare with.
        if (it == was.end()) continue;
        const RegisterRow& b = *it->second;
        std::string text;
        // The earlier status lacks the attempt that closed the cycle, hence the one added: 9
        // before gives "po 10 próbach". Requiring that the earlier row was not given up yet keeps
        // later ticks from repeating the event.
        if (givenUp(r) && !givenUp(b) && b.status >= 1)
            text = "cykl odczytów zakończony bez sukcesu po " + std::to_string(b.status + 1) + " próbach";
        else if (givenUp(r) && !givenUp(b))
            text = "cykl odczytów zakończony bez sukcesu";
        else if (b.status >= 1 && b.status <= 9 && r.status == -1)
            text = "cykl odczytów zakończony bez sukcesu po " + std::to_string(b.status) +
                   " próbach (zaczął się nowy cykl)";
        if (text.empty()) continue;
        raised.push_back(raise("odczyt", r.Auto, ToCp1250(QString::fromUtf8(text.c_str())), now));
    }
    return raised;
}

std::vector<SupervisorEvent> SupervisorEvents::acknowledge(const std::vector<std::int64_t>& ids,
                                                           const std::string& note, const DateTime& now) {
    std::vector<SupervisorEvent> done;
    for (const std::int64_t id : ids) {
        SupervisorEvent* e = find(id);
        // The first acknowledgement stands; unknown numbers and a number listed twice are passed
        // over.
        if (!e || e->acknowledged) continue;
        e->acknowledged = now;
        e->note = field(note);
        append("P\t" + std::to_string(id) + "\t" + now.isoDateTime() + "\t" + e->note + "\r\n");
        done.push_back(*e);
    }
    return done;
}
