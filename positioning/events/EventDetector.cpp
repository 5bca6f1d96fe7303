#include "EventDetector.h"

#include "Cp1250.h"
#include "Odometer.h"
#include "ReportFiles.h"
#include "RouteExport.h"

#include <algorithm>
#include <cmath>

namespace {
namespace event_detector {

std::string percentText(double v) {
    return DecimalText(v, std::abs(v - std::round(v)) < 0.05 ? 0 : 1, ',') + " %";
}

std::string speedText(double v) {
    return DecimalText(v, std::abs(v - std::round(v)) < 0.05 ? 0 : 1, ',') + " km/h";
}

bool isProbe(const std::string& fuel) {
    return fuel.rfind("Sonda-", 0) == 0;
}

} // namespace event_detector
} // namespace

using namespace event_detector;

EventDetector::EventDetector(EventRules rules, std::string server)
    : m_rules(std::move(rules)), m_server(std::move(server)) {}

void EventDetector::setPlaces(std::vector<Place> places) {
    m_places = PlaceIndex(std::move(places));
}

void EventDetector::listening(bool on, Instant at) {
    if (on && !m_listening) m_listeningSince = at;
    m_listening = on;
}

void EventDetector::known(const std::string& vehicle, Instant lastReport, std::optional<double> latitude,
                          std::optional<double> longitude) {
    auto [it, added] = m_vehicles.try_emplace(vehicle);
    if (!added) return;
    it->second.last = lastReport;
    it->second.latitude = latitude;
    it->second.longitude = longitude;
}

std::uint64_t EventDetector::resume(const FleetEvent& e) {
    const std::uint64_t key = m_nextKey++;
    Vehicle& v = m_vehicles[e.vehicle];
    switch (e.kind) {
    case EventKind::Cisza:
        v.silence = Open{key, e};
        v.last = std::max(v.last, e.start);
        break;
    case EventKind::Predkosc: {
        Speeding s;
        s.start = e.start;
        s.reportsOver = 2;
        s.raised = Open{key, e};
        s.event = e;
        v.speeding = s;
        break;
    }
    case EventKind::Miejsce:
        for (const Place& p : m_places.places())
            if (p.name == e.place) {
                Inside in;
                in.arrival = in.lastInside = e.start;
                in.stopped = true;
                in.raised = Open{key, e};
                v.inside[p.id] = in;
            }
        break;
    default:
        break;
    }
    return key;
}

void EventDetector::forget(const std::string& vehicle) {
    m_vehicles.erase(vehicle);
}

FleetEvent EventDetector::newEvent(const std::string& vehicle, EventKind kind, Instant start,
                                   const Vehicle& v) const {
    FleetEvent e;
    e.server = m_server;
    e.vehicle = vehicle;
    e.kind = kind;
    e.start = start;
    e.latitude = v.latitude;
    e.longitude = v.longitude;
    e.place = placeAt(v.latitude, v.longitude);
    return e;
}

std::string EventDetector::placeAt(std::optional<double> lat, std::optional<double> lon) const {
    if (!lat || !lon) return {};
    const Place* p = m_places.at(*lat, *lon);
    return p ? p->name : std::string();
}

void EventDetector::tellChange(std::vector<EventChange>& out, std::uint64_t key, const FleetEvent& e,
                               EventTell tell) {
    out.push_back({key, e, tell});
}

std::uint64_t EventDetector::raise(std::vector<EventChange>& out, const FleetEvent& e) {
    const std::uint64_t key = m_nextKey++;
    tellChange(out, key, e, EventTell::Raised);
    return key;
}

void EventDetector::position(const HistoryRecord& r, std::vector<EventChange>& out) {
    Vehicle& v = m_vehicles[r.vehicle];
    // A report older than one already taken (two sessions of one vehicle) tells nothing new.
    if (r.received < v.last) return;
    v.last = r.received;
    if (r.latitude && r.longitude && r.gpsFix.value_or(true)) {
        v.latitude = r.latitude;
        v.longitude = r.longitude;
    }
    if (v.silence) {
        v.silence->event.end = r.received;
        tellChange(out, v.silence->key, v.silence->event, EventTell::Nothing);
        v.silence.reset();
    }
    speed(r, v, out);
    fuel(r, v, out);
    places(r, v, out);
}

void EventDetector::speed(const HistoryRecord& r, Vehicle& v, std::vector<EventChange>& out) {
    if (!r.speedKmh) return;
    const int limit = r.speedLimitKmh.value_or(0);
    const bool over = limit > 0 && *r.speedKmh > limit + m_rules.speedToleranceKmh;
    if (over) {
        if (!v.speeding) {
            Speeding s;
            s.start = r.received;
            s.event = newEvent(r.vehicle, EventKind::Predkosc, r.received, v);
            v.speeding = s;
        }
        Speeding& s = *v.speeding;
        ++s.reportsOver;
        const bool greater = !s.event.speedKmh || *r.speedKmh > *s.event.speedKmh;
        if (greater) {
            s.event.speedKmh = *r.speedKmh;
            s.event.limitKmh = limit;
        }
        if (!s.raised && (s.reportsOver >= 2 || r.received - s.start >= m_rules.speedFor)) {
            s.raised = Open{raise(out, s.event), s.event};
        } else if (s.raised && greater) {
            s.raised->event.speedKmh = s.event.speedKmh;
            s.raised->event.limitKmh = s.event.limitKmh;
            tellChange(out, s.raised->key, s.raised->event, EventTell::Nothing);
        }
        return;
    }
    if (!v.speeding) return;
    Speeding s = std::move(*v.speeding);
    v.speeding.reset();
    // The episode lasts until this first report under the limit.
    if (s.raised) {
        s.raised->event.end = r.received;
        tellChange(out, s.raised->key, s.raised->event, EventTell::Nothing);
    } else if (r.received - s.start >= m_rules.speedFor) {
        s.event.end = r.received;
        raise(out, s.event);
    }
}

void EventDetector::fuelChange(const HistoryRecord& r, Vehicle& v, double before, double after,
                               std::vector<EventChange>& out) {
    const double change = after - before;
    const bool drop = -change > m_rules.fuelDropPercent;
    if (!drop && change <= m_rules.fuelRisePercent) return;
    FleetEvent e = newEvent(r.vehicle, EventKind::Paliwo, v.offSince.value_or(r.received), v);
    e.end = r.received;
    e.detail = drop ? "spadek" : "tankowanie";
    e.fuelBefore = before;
    e.fuelAfter = after;
    raise(out, e);
}

void EventDetector::fuel(const HistoryRecord& r, Vehicle& v, std::vector<EventChange>& out) {
    if (!r.engineOn || r.fuel.empty()) return;
    const std::optional<int> level = FuelPercent(r.fuel);
    v.probe = isProbe(r.fuel);
    if (*r.engineOn) {
        if (v.offSince && level && v.parkedLevel) fuelChange(r, v, *v.parkedLevel, *level, out);
        if (level || !v.offSince) {
            v.offSince.reset();
            v.parkedLevel.reset();
        }
        if (level) v.runningLevel = *level;
        return;
    }
    if (!v.offSince) {
        // The level before the engine went off: the last while it ran, or this report's (a probe's).
        v.offSince = r.received;
        v.parkedLevel = v.runningLevel;
        if (!v.parkedLevel && level) v.parkedLevel = *level;
        return;
    }
    // A probe reads while parked: a change then is told at once, and the level it came to is what the
    // rest of the stop is compared with.
    if (!v.probe || !level || !v.parkedLevel) return;
    const double before = *v.parkedLevel;
    if (before - *level > m_rules.fuelDropPercent || *level - before > m_rules.fuelRisePercent) {
        fuelChange(r, v, before, *level, out);
        v.parkedLevel = *level;
        v.offSince = r.received;
    }
}

void EventDetector::places(const HistoryRecord& r, Vehicle& v, std::vector<EventChange>& out) {
    if (m_places.places().empty() && v.inside.empty()) return;
    if (!r.latitude || !r.longitude || !r.gpsFix.value_or(true)) return;
    m_places.holding(*r.latitude, *r.longitude, m_holding);
    const auto& all = m_places.places();
    // Left: the places the vehicle was inside and no longer is.
    for (auto it = v.inside.begin(); it != v.inside.end();) {
        const bool still = std::any_of(m_holding.begin(), m_holding.end(),
                                       [&](std::size_t i) { return all[i].id == it->first; });
        if (still) {
            ++it;
            continue;
        }
        Inside& in = it->second;
        if (in.raised) {
            // Unless a silence hides when it left, it left at this report.
            in.raised->event.end =
                r.received - in.lastInside <= m_rules.trips.longestGap ? r.received : in.lastInside;
            tellChange(out, in.raised->key, in.raised->event, EventTell::Left);
        }
        it = v.inside.erase(it);
    }
    const bool standing =
        (r.speedKmh && *r.speedKmh <= m_rules.trips.movingKmh) || (r.engineOn && !*r.engineOn);
    for (std::size_t i : m_holding) {
        const Place& p = all[i];
        auto [it, arrived] = v.inside.try_emplace(p.id);
        Inside& in = it->second;
        if (arrived) {
            in.arrival = r.received;
            in.latitude = *r.latitude;
            in.longitude = *r.longitude;
        }
        in.lastInside = r.received;
        in.stopped = in.stopped || standing;
        if (!in.raised && (in.stopped || r.received - in.arrival >= m_rules.trips.stopAfter)) {
            FleetEvent e = newEvent(r.vehicle, EventKind::Miejsce, in.arrival, v);
            e.latitude = in.latitude;
            e.longitude = in.longitude;
            e.place = p.name;
            in.raised = Open{raise(out, e), e};
        }
    }
}

void EventDetector::tick(Instant now, std::vector<EventChange>& out) {
    const Duration limit = std::chrono::minutes(m_rules.silentMinutes);
    if (!m_listening || now - m_listeningSince < limit) return;
    for (auto& [name, v] : m_vehicles) {
        if (v.silence || now - v.last <= limit) continue;
        FleetEvent e = newEvent(name, EventKind::Cisza, v.last, v);
        e.note = "brak raportów dłużej niż " + std::to_string(m_rules.silentMinutes) + " min";
        v.silence = Open{raise(out, e), e};
    }
}

void EventDetector::refusal(const DeviceRefusal& refusal, Instant at, std::vector<EventChange>& out) {
    const std::string vehicle = Utf8FromCp1250(refusal.vehicle);
    const auto it = m_vehicles.find(vehicle);
    FleetEvent e;
    if (it != m_vehicles.end()) e = newEvent(vehicle, EventKind::Urzadzenie, at, it->second);
    e.server = m_server;
    e.vehicle = vehicle;
    e.kind = EventKind::Urzadzenie;
    e.start = at;
    e.end = at;
    switch (refusal.kind) {
    case DeviceRefusal::Kind::OutsideNetworks:
        e.detail = "spoza dozwolonych sieci";
        e.note = "połączenie z adresu " + refusal.address + " odrzucone";
        break;
    case DeviceRefusal::Kind::OtherDevice:
        e.detail = "inne urządzenie";
        e.note = "raport z urządzenia " + refusal.device + " zamiast " + refusal.bound + " (adres " +
                 refusal.address + ") nie zapisany";
        break;
    case DeviceRefusal::Kind::OverQuota:
        e.detail = "ponad limit nowych pojazdów";
        e.note = "nowy pojazd z adresu " + refusal.address + " nie zapisany";
        break;
    }
    raise(out, e);
}

std::string EventDescription(const FleetEvent& e) {
    switch (e.kind) {
    case EventKind::Cisza:
        return e.note.empty() ? std::string("brak raportów") : e.note;
    case EventKind::Predkosc: {
        std::string text = e.speedKmh ? speedText(*e.speedKmh) : std::string("?");
        if (e.limitKmh) text += " przy ograniczeniu " + speedText(*e.limitKmh);
        if (e.end) text += ", przez " + SpanText(*e.end - e.start);
        return text;
    }
    case EventKind::Miejsce:
        if (e.end) return "wyjazd: " + e.place + " (po " + SpanText(*e.end - e.start) + ")";
        return "przyjazd: " + e.place;
    case EventKind::Paliwo: {
        const std::string from = e.fuelBefore ? percentText(*e.fuelBefore) : "?";
        const std::string to = e.fuelAfter ? percentText(*e.fuelAfter) : "?";
        if (e.detail == "spadek")
            return "spadek paliwa z " + from + " do " + to + " na postoju (możliwa kradzież)";
        return "tankowanie: z " + from + " do " + to;
    }
    case EventKind::Urzadzenie:
        return e.note.empty() ? e.detail : e.detail + ": " + e.note;
    }
    return {};
}
