#pragma once

#include "TableLock.h"
#include "VehicleTable.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

// Aktualne.txt: the whole vehicle table as a Windows-1250 text with CR LF line ends, read by the
// Supervisor. The path is the data folder joined with "Aktualne.txt".
std::filesystem::path AktualnePath(const std::filesystem::path& dataFolder);

// The file's bytes for the table, rows in table order.
std::string AktualneText(const VehicleTable& table);

// Appends one row per line of the file to the table. Throws std::runtime_error at the first bad
// value or repeated NAZWA; the rows read before it stay in the table.
void ReadAktualneText(std::string_view bytes, VehicleTable& table);

// Writes the table through a temporary file in the data folder renamed over the old file, so a
// reader never sees half a file. The caller holds the table lock. Throws when it cannot write.
void SaveCurrentTable(const VehicleTable& table, const std::filesystem::path& dataFolder);

// Fills the table from Aktualne.txt at start-up: while the lock is held it waits `pause` and asks
// again; after `attempts` waits it returns false without loading. Read errors are thrown after the
// lock has been released.
bool LoadCurrentTable(TableLock& lock, VehicleTable& table, const std::filesystem::path& dataFolder,
                      std::chrono::milliseconds pause = std::chrono::milliseconds(100), int attempts = 60);
