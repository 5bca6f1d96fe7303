#pragma once

#include "DeviceSession.h"
#include "ServerCommands.h"

#include <asio/awaitable.hpp>

#include <string>
#include <vector>

// The operator's side of device trust on the running server: decisions on the devices waiting, the
// removal of vehicles silent for days, Urzadzenia.txt kept on disk and the commands of the command
// line. Everything runs on the sessions' thread.

struct DeviceDecision {
    enum class Kind { Accept, Refuse };
    Kind kind = Kind::Accept;
    std::string vehicle; // Windows-1250 bytes
    std::string device;  // 16 hex digits, or empty for the one (those) waiting
};

// What a decision did, in the operator's words (Polish, UTF-8).
CommandAnswer DecisionAnswer(const DeviceDecision& decision, const DeviceBindings::Decision& outcome);
// The decision applied to the bindings (also without a server, on the file's contents).
CommandAnswer Decide(DeviceBindings& bindings, const DeviceDecision& decision, const DateTime& now);

// Under the table lock; once Urzadzenia.txt holds it, the answer.
asio::awaitable<CommandAnswer> DecideDevice(ServerContext& context, DeviceDecision decision);

struct SilentRemoval {
    int days = 0;
    std::vector<std::string> removed; // their registrations, in table order
    std::size_t connected = 0;        // silent for so long, but connected now: kept
    std::string error;                // why a save failed (the rows are gone from the table all the same)
};
// The rows silent for more than `days` days (their devices' bindings with them) removed from the
// table, once: Aktualne.txt and Urzadzenia.txt saved before it returns. A vehicle connected now
// keeps its row.
asio::awaitable<SilentRemoval> RemoveSilentVehicles(ServerContext& context, int days);
// The registrations of the table's rows silent for more than `days` days.
std::vector<std::string> SilentVehicles(const VehicleTable& table, const DateTime& now, int days);
CommandAnswer SilentRemovalAnswer(const SilentRemoval& removal);
// The days of `--usun-bez-raportu`, 1 to 36,500; nothing for another text.
std::optional<int> RemovalDays(const std::string& text);

// Writes Urzadzenia.txt when the bindings changed since its last save. Throws when it cannot.
asio::awaitable<void> SaveBindingsIfChanged(ServerContext& context);
// Tells the observer the list of devices waiting, when it changed since it was last told.
void TellWaitingDevices(ServerContext& context);
// Runs every command waiting in the data folder and answers each.
asio::awaitable<void> RunServerCommands(ServerContext& context);
