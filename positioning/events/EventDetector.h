#pragma once

#include "DeviceRefusal.h"
#include "EventSettings.h"
#include "FleetEvent.h"
#include "HistoryRecord.h"
#include "PlaceIndex.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// What a change of an event means for those who watch: a new event, the end of a visit (the
// vehicle left the place), or a change they need not be told (an end, a greater speed).
enum class EventTell { Nothing, Raised, Left };

// A new event, or an event already made that changed. The key names the event for its later changes,
// before and after the store gives it an id.
struct EventChange {
    std::uint64_t key = 0;
    FleetEvent event;
    EventTell tell = EventTell::Nothing;
};

// Finds the events in the reports as they arrive, one vehicle at a time, and in the clock for
// silences; keeps what it needs of each vehicle in memory. Pure: no thread, no store, no clock of its
// own.
class EventDetector {
  public:
    EventDetector(EventRules rules, std::string server);

    void setPlaces(std::vector<Place> places);
    // The listener started or stopped. No silence is raised while it is stopped, nor in the first
    // silentMinutes after it starts: an outage of the server is not the vehicles'.
    void listening(bool on, Instant at);
    // A vehicle the server knew before it reported (a row of its table at start), last heard at that
    // moment, there.
    void known(const std::string& vehicle, Instant lastReport, std::optional<double> latitude,
               std::optional<double> longitude);
    // An event that had not ended when the server last stopped: taken up again, so a vehicle that is
    // still silent, fast or inside a place is not told of twice. Returns its key.
    std::uint64_t resume(const FleetEvent& open);
    // The operator took the vehicle out of the table: it is no longer watched.
    void forget(const std::string& vehicle);

    void position(const HistoryRecord& report, std::vector<EventChange>& out);
    void tick(Instant now, std::vector<EventChange>& out);
    // A device the server refused at that moment: an event of the vehicle (none for a peer outside
    // the allowed networks, closed before it named one) with the refusal's kind and address.
    void refusal(const DeviceRefusal& refusal, Instant at, std::vector<EventChange>& out);

    std::size_t vehicles() const { return m_vehicles.size(); }

  private:
    struct Open {
        std::uint64_t key = 0;
        FleetEvent event;
    };
    struct Speeding {
        Instant start{};
        int reportsOver = 0;
        std::optional<Open> raised;
        FleetEvent event;
    };
    struct Inside {
        Instant arrival{};
        Instant lastInside{};
        bool stopped = false;
        std::optional<Open> raised;
        double latitude = 0, longitude = 0;
    };
    struct Vehicle {
        Instant last{};
        std::optional<double> latitude, longitude;
        std::optional<Open> silence;
        std::optional<Speeding> speeding;
        // Fuel: the last level while the engine ran, and the level a parked vehicle is compared with.
        std::optional<double> runningLevel;
        std::optional<Instant> offSince;
        std::optional<double> parkedLevel;
        bool probe = false;
        std::map<std::int64_t, Inside> inside; // by place id
    };

    FleetEvent newEvent(const std::string& vehicle, EventKind kind, Instant start, const Vehicle& v) const;
    void tellChange(std::vector<EventChange>& out, std::uint64_t key, const FleetEvent& e, EventTell tell);
    std::uint64_t raise(std::vector<EventChange>& out, const FleetEvent& e);
    void speed(const HistoryRecord& r, Vehicle& v, std::vector<EventChange>& out);
    void fuel(const HistoryRecord& r, Vehicle& v, std::vector<EventChange>& out);
    void places(const HistoryRecord& r, Vehicle& v, std::vector<EventChange>& out);
    void fuelChange(const HistoryRecord& r, Vehicle& v, double before, double after,
                    std::vector<EventChange>& out);
    std::string placeAt(std::optional<double> lat, std::optional<double> lon) const;

    EventRules m_rules;
    std::string m_server;
    PlaceIndex m_places;
    std::unordered_map<std::string, Vehicle> m_vehicles;
    bool m_listening = false;
    Instant m_listeningSince{};
    std::uint64_t m_nextKey = 1;
    std::vector<std::size_t> m_holding;
};

// The events as the list, the mail and the files tell them (Polish, UTF-8): what happened, with its
// figures and place ("96 km/h przy ograniczeniu 50 km/h", "przyjazd: Baza Żerań").
std::string EventDescription(const FleetEvent& event);
