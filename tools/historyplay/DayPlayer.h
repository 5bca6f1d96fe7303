#pragma once

#include "ReadHistory.h"
#include "Scheduler.h"

#include <map>
#include <random>
#include <string>
#include <vector>

// How a vehicle answers in the days played: "modem" (mostly read, now and then busy, no answer, a
// bad page...), "gprs" (downloaded over GPRS every night, read by modem when dialled), "busy:D"
// (as modem, but busy in every call of the last D days), "flaky" (half of the calls fail).
struct VehicleKind {
    enum Kind { Modem, Gprs, BusyLately, Flaky } kind = Modem;
    int days = 0; // of BusyLately
};
// "modem", "gprs", "busy:9", "flaky"; nothing for anything else.
std::optional<VehicleKind> ParseVehicleKind(const std::string& text);

struct PlayOptions {
    std::string dataFolder;
    int days = 7;  // played: the days before today's date
    int ports = 2; // modem ports, all answering "M"
    unsigned seed = 1;
    DateTime today;                           // the first day not played
    std::map<std::string, VehicleKind> kinds; // vehicles not named are "modem"
};

// Plays a tick a minute over the days before today, as Ringwarden's tick does them: GPRS marks,
// daily reset, results collected, due reads started, and every outcome into the vehicle's read
// history. The readers are simulated; the register's state is saved into config.ini at the end.
// Returns the number of history lines written; throws std::runtime_error.
int PlayPastDays(const PlayOptions& options, std::ostream& log);
