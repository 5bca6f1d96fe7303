/*
 * Keeps, per vehicle, the bound device, the devices waiting for a decision and the refused ones,
 * and converts all three to and from tab-separated text. A report from another device enters
 * through otherDevice; accept and refuse then move it out of the waiting list, and forget drops
 * the vehicle from all three. The waiting and refused maps are ordered by vehicle and then device,
 * so lower_bound on a vehicle with an empty device finds its first entry. Operations that alter a
 * table count the change, so comparing changes() tells whether the text needs saving again.
 * Start-up loading parses first and sets the file aside only when something was unreadable.
 */
#include "DeviceBindings.h"

#include "FileIo.h"
#include "SetAside.h"
#include "TabFields.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace {
namespace device_bindings {

const char* const header = "# Beaconhall: urzadzenia pojazdow. powiazanie POJAZD URZADZENIE OD; "
                           "oczekuje POJAZD URZADZENIE PIERWSZY OSTATNI RAPORTOW ADRES; "
                           "odrzucone POJAZD URZADZENIE KIEDY (pola oddzielone tabulatorem)";

// The same layout that parse hands to DateTime::parseDateTime as one field; the space inside it
// does not split it, because fields are separated by tabs.
std::string timeText(const DateTime& t) {
    return t.isoDate() + " " + t.isoTime();
}

} // namespace device_bindings
} // namespace

using namespace device_bindings;

// Both letter cases pass, so a caller that stores or compares the number must put it through
// DeviceNumberText first.
bool IsDeviceNumberText(std::string_view text) {
    return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
           });
}

// Checks nothing: other characters pass unchanged and an empty text stays empty, which accept and
// refuse rely on to recognise that no device was named.
std::string DeviceNumberText(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The pointer goes straight into the map: a later bind of the vehicle changes the text behind it,
// and forget leaves it dangling.
const std::string* DeviceBindings::boundDevice(std::string_view vehicle) const {
    const auto it = m_bound.find(std::string(vehicle));
    return it == m_bound.end() ? nullptr : &it->second.device;
}

void DeviceBindings::bind(const std::string& vehicle, const std::string& device, const DateTime& since) {
    Bound& b = m_bound[vehicle];
    // Binding the same device again keeps the original date and does not count as a change.
    if (b.device == device) return;
    b = {device, since};
    changed();
}

// Drops the entries with the oldest lastSeen until at most MaxWaiting remain. Each round scans the
// whole map, which stays cheap because otherDevice calls this after adding a single entry.
void DeviceBindings::keepWithin(std::map<Key, WaitingDevice>& waiting) {
    while (waiting.size() > MaxWaiting) {
        auto oldest = std::min_element(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
            return a.second.lastSeen < b.second.lastSeen;
        });
        waiting.erase(oldest);
    }
}

DeviceBindings::Other DeviceBindings::otherDevice(const std::string& vehicle, const std::string& device,
                                                  const std::string& address, const DateTime& now) {
    const Key key{vehicle, device};
    // Checked before the list is touched, so a refused device neither reappears there nor counts
    // as a change, however often it reports.
    if (m_refused.count(key)) return Other::Refused;
    auto [it, fresh] = m_waiting.try_emplace(key);
    WaitingDevice& w = it->second;
    if (fresh) {
        w.vehicle = vehicle;
        w.device = device;
        w.firstSeen = now;
    }
    w.lastSeen = now;
    ++w.reports;
    w.address = address;
    // Must follow the setting of lastSeen, since that decides who is dropped. The erased entry may
    // be any one, so w is not used afterwards.
    if (fresh) keepWithin(m_waiting);
    changed();
    return Other::Waiting;
}

// Works in two stages: it settles on one device without changing anything, then updates all three
// tables together. Every outcome other than Done leaves the tables as they were.
DeviceBindings::Decision DeviceBindings::accept(const std::string& vehicle, const std::string& device,
                                                const DateTime& now) {
    Decision d;
    if (!device.empty() && !IsDeviceNumberText(device)) {
        d.outcome = Decision::Outcome::BadDevice;
        return d;
    }
    std::string chosen = DeviceNumberText(device);
    if (chosen.empty()) {
        // With no device named, the waiting ones decide: none gives NotWaiting, exactly one is
        // chosen, and two or more give Ambiguous with the candidates returned for the operator to
        // pick from.
        for (auto it = m_waiting.lower_bound({vehicle, ""});
             it != m_waiting.end() && it->first.first == vehicle; ++it)
            d.candidates.push_back(it->first.second);
        if (d.candidates.size() != 1) {
            d.outcome = d.candidates.empty() ? Decision::Outcome::NotWaiting : Decision::Outcome::Ambiguous;
            return d;
        }
        chosen = d.candidates.front();
    }
    m_bound[vehicle] = {chosen, now};
    // All waiting devices of the vehicle go, not just the chosen one. One that reports again can
    // be listed afresh, with its count starting from one.
    for (auto it = m_waiting.lower_bound({vehicle, ""}); it != m_waiting.end() && it->first.first == vehicle;)
        it = m_waiting.erase(it);
    // Without this the chosen device would be bound and refused at once. Refusals of the vehicle's
    // other devices stand.
    m_refused.erase({vehicle, chosen});
    changed();
    d.outcome = Decision::Outcome::Done;
    d.device = chosen;
    return d;
}

// Acts only on waiting devices: a named one that is not on the list gives NotWaiting, and an
// existing binding is left alone.
DeviceBindings::Decision DeviceBindings::refuse(const std::string& vehicle, const std::string& device,
                                                const DateTime& now) {
    Decision d;
    if (!device.empty() && !IsDeviceNumberText(device)) {
        d.outcome = Decision::Outcome::BadDevice;
        return d;
    }
    const std::string named = DeviceNumberText(device);
    for (auto it = m_waiting.lower_bound({vehicle, named});
         it != m_waiting.end() && it->first.first == vehicle;) {
        // A named device is either the first entry found or absent. If the number ending in 0A is
        // asked for and only the one ending in 0B waits, lower_bound lands on 0B and the loop
        // stops with nothing refused.
        if (!named.empty() && it->first.second != named) break;
        d.candidates.push_back(it->first.second);
        // Copied before the erase, because the key lives in the entry being removed.
        m_refused[it->first] = now;
        it = m_waiting.erase(it);
    }
    if (d.candidates.empty()) return d;
    // A refusal pushed out here is forgotten, so that device can come back to the waiting list
    // with its next report.
    while (m_refused.size() > MaxRefused)
        m_refused.erase(std::min_element(m_refused.begin(), m_refused.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; }));
    changed();
    d.outcome = Decision::Outcome::Done;
    // Empty when all waiting devices were refused together; candidates then holds their numbers.
    d.device = named;
    return d;
}

bool DeviceBindings::forget(const std::string& vehicle) {
    bool any = m_bound.erase(vehicle) > 0;
    // Generic because the two maps hold different value types.
    const auto dropOf = [&](auto& list) {
        auto it = list.lower_bound({vehicle, ""});
        while (it != list.end() && it->first.first == vehicle) {
            it = list.erase(it);
            any = true;
        }
    };
    dropOf(m_waiting);
    dropOf(m_refused);
    if (any) changed();
    return any;
}

std::size_t DeviceBindings::seed(const VehicleTable& table, const DateTime& now) {
    std::size_t n = 0;
    for (const VehicleRow& row : table.rows()) {
        // An existing binding wins over the table, so seeding again changes nothing for vehicles
        // already bound. Rows whose LICENCJA is not a full device number stay unbound.
        if (m_bound.count(row.NAZWA) || !IsDeviceNumberText(row.LICENCJA)) continue;
        m_bound[row.NAZWA] = {DeviceNumberText(row.LICENCJA), now};
        ++n;
    }
    if (n) changed();
    return n;
}

std::vector<WaitingDevice> DeviceBindings::waiting() const {
    std::vector<WaitingDevice> out;
    out.reserve(m_waiting.size());
    for (const auto& [key, w] : m_waiting) {
        out.push_back(w);
        // The bound device is looked up at listing time rather than stored with the entry, so it
        // reflects the binding as it is now.
        if (const std::string* bound = boundDevice(key.first)) out.back().bound = *bound;
    }
    return out;
}

std::string DeviceBindings::text() const {
    std::string out = std::string(header) + "\r\n";
    // Sorted, so the file reads the same for the same contents.
    std::vector<const std::pair<const std::string, Bound>*> bound;
    bound.reserve(m_bound.size());
    for (const auto& b : m_bound)
        bound.push_back(&b);
    std::sort(bound.begin(), bound.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* b : bound)
        out += "powiazanie\t" + EscapedField(b->first) + "\t" + b->second.device + "\t" +
               timeText(b->second.since) + "\r\n";
    for (const auto& [key, w] : m_waiting)
        out += "oczekuje\t" + EscapedField(w.vehicle) + "\t" + w.device + "\t" + timeText(w.firstSeen) +
               "\t" + timeText(w.lastSeen) + "\t" + std::to_string(w.reports) + "\t" +
               EscapedField(w.address) + "\r\n";
    for (const auto& [key, when] : m_refused)
        out += "odrzucone\t" + EscapedField(key.first) + "\t" + key.second + "\t" + timeText(when) + "\r\n";
    return out;
}

// Each line stands alone: the first failed check records the problem and moves on, so the rest of
// the file is still read. The change counter stays at zero, because loading is not a change.
DeviceBindings::Read DeviceBindings::parse(std::string_view bytes) {
    Read read;
    DeviceBindings& b = read.bindings;
    int number = 0;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        // Comments and blank lines are counted too, so the reported number matches what a text
        // editor shows.
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const std::vector<std::string_view> f = TabFieldsOf(line);
        const auto bad = [&](const char* why) {
            read.problems.push_back("wiersz " + std::to_string(number) + ": " + why);
        };
        const std::string_view kind = f[0];
        // The field count includes the kind itself: a binding has kind, vehicle, device and date,
        // which makes 4. Zero marks an unknown kind.
        const std::size_t wanted = kind == "powiazanie"  ? 4
                                   : kind == "oczekuje"  ? 7
                                   : kind == "odrzucone" ? 4
                                                         : 0;
        if (wanted == 0) {
            bad("nieznany rodzaj wiersza");
            continue;
        }
        if (f.size() != wanted) {
            bad("zła liczba pól");
            continue;
        }
        const auto vehicle = UnescapedField(f[1]);
        if (!vehicle || vehicle->empty() || vehicle->find('\0') != std::string::npos) {
            bad("zły numer pojazdu");
            continue;
        }
        if (!IsDeviceNumberText(f[2])) {
            bad("zły numer urządzenia");
            continue;
        }
        const std::string device = DeviceNumberText(f[2]);
        const auto first = DateTime::parseDateTime(f[3]);
        if (!first) {
            bad("zła data");
            continue;
        }
        if (kind == "powiazanie") {
            // The first binding of a vehicle is kept and the second reported. For waiting and
            // refused lines, a later one with the same vehicle and device replaces the earlier.
            if (b.m_bound.count(*vehicle)) {
                bad("drugie powiązanie tego samego pojazdu");
                continue;
            }
            b.m_bound[*vehicle] = {device, *first};
        } else if (kind == "odrzucone") {
            b.m_refused[{*vehicle, device}] = *first;
        } else {
            const auto last = DateTime::parseDateTime(f[4]);
            long long reports = 0;
            const auto [ptr, ec] = std::from_chars(f[5].data(), f[5].data() + f[5].size(), reports);
            const auto address = UnescapedField(f[6]);
            // The number must fill its whole field, so "12x" is rejected although from_chars reads
            // 12 from it, and so is a count of 0, since an entry exists only after a report.
            if (!last || ec != std::errc() || ptr != f[5].data() + f[5].size() || reports < 1 || !address) {
                bad("złe pola oczekującego urządzenia");
                continue;
            }
            b.m_waiting[{*vehicle, device}] = {*vehicle, {}, device, *first, *last, reports, *address};
        }
    }
    b.keepWithin(b.m_waiting);
    return read;
}

std::filesystem::path DeviceBindingsPath(const std::filesystem::path& dataFolder) {
    return dataFolder / "Urzadzenia.txt";
}

BindingsAtStartUp LoadBindingsAtStartUp(const std::filesystem::path& dataFolder, const DateTime& now) {
    const std::filesystem::path path = DeviceBindingsPath(dataFolder);
    BindingsAtStartUp result;
    std::vector<std::string> problems;
    try {
        const std::optional<std::string> bytes = ReadFileIfExists(path);
        if (!bytes) return result;
        DeviceBindings::Read read = DeviceBindings::parse(*bytes);
        result.bindings = std::move(read.bindings);
        problems = std::move(read.problems);
    } catch (const std::exception& e) {
        // A file that could not be read at all is treated like a damaged one, with the bindings
        // left empty.
        problems.push_back(e.what());
    }
    if (problems.empty()) return result;
    std::string why;
    // At most five reasons are quoted: with seven problems the note lists the first five and ends
    // with the total of 7.
    for (std::size_t i = 0; i < problems.size() && i < 5; ++i)
        why += (why.empty() ? "" : "; ") + problems[i];
    if (problems.size() > 5) why += "; ... (" + std::to_string(problems.size()) + " w sumie)";
    result.note = SetAsideNote(path, why, now);
    return result;
}

void SaveDeviceBindings(const DeviceBindings& bindings, const std::filesystem::path& dataFolder) {
    WriteFileAtomically(DeviceBindingsPath(dataFolder), bindings.text());
}
