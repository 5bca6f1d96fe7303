#pragma once

#include "HistoryStore.h"
#include "Instant.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What happened to a vehicle that needs a dispatcher's eye, as the server found it in the reports.
enum class EventKind { Cisza, Predkosc, Miejsce, Paliwo, Urzadzenie };
inline constexpr std::array<EventKind, 5> AllEventKinds = {
    EventKind::Cisza, EventKind::Predkosc, EventKind::Miejsce, EventKind::Paliwo, EventKind::Urzadzenie};
// cisza, predkosc, miejsce, paliwo, urzadzenie: the settings' and the files' names.
std::string_view EventKindName(EventKind kind);
std::optional<EventKind> EventKindNamed(std::string_view name);
// "Cisza", "Prędkość", ...: how a list names them.
std::string_view EventKindTitle(EventKind kind);

// One event. Texts are UTF-8.
struct FleetEvent {
    std::int64_t id = 0; // 0: not stored yet
    std::string server;  // the server that found it
    std::string vehicle;
    EventKind kind = EventKind::Cisza;
    // Which of its kind: "przyjazd", "wyjazd" (a place), "spadek", "tankowanie" (fuel), the refusal's
    // reason of a device; empty for the rest.
    std::string detail;
    Instant start{};
    std::optional<Instant> end; // none while it lasts, or for an event of one moment
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::string place;              // the office's place it happened at, when one
    std::optional<double> speedKmh; // the greatest speed of an overspeed
    std::optional<int> limitKmh;
    std::optional<double> fuelBefore; // per cent of the tank
    std::optional<double> fuelAfter;
    std::string note; // what else it says (a refusal's words)
    std::optional<Instant> acknowledged;
    std::string acknowledgedNote;

    bool operator==(const FleetEvent&) const = default;
};

struct EventQuery {
    Instant from{};
    Instant to = Instant::max();
    std::string vehicle;   // empty: every vehicle
    std::string server;    // empty: every server's
    std::size_t limit = 0; // 0: all of them; else the newest so many
};

// The events, kept in the history's store beside the positions and as long as they are. Throws
// HistoryError.
class HistoryEvents {
  public:
    virtual ~HistoryEvents() = default;
    // All or none: an event without an id is added and given its id, one with an id gets its end,
    // figures and place as they now stand (its acknowledgement stays as it is; one deleted meanwhile
    // as old stays deleted).
    virtual void saveEvents(std::vector<FleetEvent>& events) = 0;
    // The events that started in [from, to), newest first.
    virtual std::vector<FleetEvent> events(const EventQuery& query) = 0;
    // The server's events that have not ended, oldest first.
    virtual std::vector<FleetEvent> openEvents(std::string_view server) = 0;
    // The operator has seen it: the moment and a note. False when it had been acknowledged already
    // (the first acknowledgement stays); HistoryError when there is no such event.
    virtual bool acknowledge(std::int64_t id, Instant at, const std::string& note) = 0;
    // How many of the server's events wait for an acknowledgement.
    virtual std::size_t unacknowledged(std::string_view server) = 0;
    // Deletes at most limit events that started before `before`; called again until finished.
    virtual PruneStep pruneEvents(Instant before, std::size_t limit) = 0;
};
