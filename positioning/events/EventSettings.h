#pragma once

#include "FleetEvent.h"
#include "TripRules.h"

#include <filesystem>
#include <string>
#include <vector>

// When the reports make an event. The section Zdarzenia of serwer.ini, with the silence of the map
// ([Mapa] BezRaportuMinut) and a stop's time of the trips ([Przejazdy] PostojSekund); read at
// start, never written.
struct EventRules {
    // Wlaczone: look for events at all (only while the history is on, which keeps them).
    bool enabled = true;
    // No report for longer is a silence.
    int silentMinutes = 60;
    // PredkoscTolerancja: km/h over the frame's limit that start an overspeed.
    double speedToleranceKmh = 5;
    // PredkoscSekund: an overspeed that lasted this long, or held two reports over, is an event.
    Duration speedFor = std::chrono::seconds(30);
    // PaliwoSpadek, PaliwoTankowanie: per cent of the tank between the level before the engine went
    // off and the level after it came on (a probe: also while parked).
    double fuelDropPercent = 10;
    double fuelRisePercent = 15;
    // A place is arrived at by a stop in it, or by a stop's time inside; a drive through is none.
    TripRules trips;
};

struct EventSettings {
    EventRules rules;
    // Powiadomienia: the kinds the window tells in its tray notice; empty: all.
    std::vector<EventKind> notify;
    // Dzwiek: a sound with each notice.
    bool sound = false;
    // Values that are not what their key takes, in Polish; their defaults are used.
    std::vector<std::string> problems;

    bool notifies(EventKind kind) const;
};

EventSettings ReadEventSettings(const std::filesystem::path& serwerIni);
// "cisza, paliwo": the kinds named; a name that is none goes to problems.
std::vector<EventKind> EventKindsNamed(const std::string& list, std::vector<std::string>& problems);
