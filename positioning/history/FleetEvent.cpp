/*
 * Translates event kinds to their file names and list titles, and file names back to kinds, by
 * searching one small table. It also gives the default for stores that keep no events.
 */
#include "FleetEvent.h"

namespace {
namespace fleet_event {
struct Named {
    EventKind kind;
    std::string_view name;
    std::string_view title;
};
// A new EventKind needs a row here as well as in AllEventKinds; without one, its name and title
// come back empty.
constexpr std::array<Named, 5> kinds = {{{EventKind::Cisza, "cisza", "Cisza"},
                                         {EventKind::Predkosc, "predkosc", "Prędkość"},
                                         {EventKind::Miejsce, "miejsce", "Miejsce"},
                                         {EventKind::Paliwo, "paliwo", "Paliwo"},
                                         {EventKind::Urzadzenie, "urzadzenie", "Urządzenie"}}};
} // namespace fleet_event
} // namespace

using namespace fleet_event;

std::string_view EventKindName(EventKind kind) {
    for (const Named& k : kinds)
        if (k.kind == kind) return k.name;
    return {};
}

// The match is exact, so "Cisza" with a capital finds nothing.
std::optional<EventKind> EventKindNamed(std::string_view name) {
    for (const Named& k : kinds)
        if (k.name == name) return k.kind;
    return std::nullopt;
}

std::string_view EventKindTitle(EventKind kind) {
    for (const Named& k : kinds)
        if (k.kind == kind) return k.title;
    return {};
}

HistoryEvents& HistoryStore::events() {
    throw HistoryError("ta baza historii nie przechowuje zdarzeń");
}
