#pragma once

#include "AktualneFormat.h"
#include "Cp1250.h"
#include "DateTime.h"
#include "Instant.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

// One recorded position as the history keeps it. Texts are UTF-8.
struct HistoryRecord {
    std::string vehicle;
    Instant received;
    // The device's own clock (minutes); empty when the row has none.
    std::optional<DateTime> deviceTime;
    // Degrees, south and west negative; empty when the device gave no usable coordinate.
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> speedKmh;
    std::optional<int> speedLimitKmh;
    std::string driver;
    std::optional<bool> gpsFix;
    std::optional<bool> engineOn;
    std::string fuel;
    std::optional<int> distanceM;

    bool operator==(const HistoryRecord&) const = default;
    // What the record holds in memory, for the writer's memory bound.
    std::size_t footprint() const {
        return sizeof(HistoryRecord) + vehicle.capacity() + driver.capacity() + fuel.capacity();
    }
};

// A record read back from a store, with the server that wrote it.
struct HistoryPoint : HistoryRecord {
    std::string server;
};

// The history record of a vehicle-table row as a session just posted it: the row's texts (Windows-1250,
// numbers with either decimal separator) read back into values.
HistoryRecord RecordFromRow(const aktualne::VehicleRow& row, Instant received);
