#pragma once

#include "DeviceSession.h"

#include <asio/awaitable.hpp>

#include <string>

struct RowRemoval {
    enum class Outcome { Removed, Active, Missing, SaveFailed };
    Outcome outcome = Outcome::Missing;
    std::string error; // why the save failed
};

// The operator's removal of a vehicle's row: refused while a session of that vehicle is under way
// (it would only put the row back), otherwise the row goes and Aktualne.txt is saved at once. Runs
// on the sessions' thread; the window waits for nothing.
asio::awaitable<RowRemoval> RemoveVehicleRow(ServerContext& context, std::string name);
