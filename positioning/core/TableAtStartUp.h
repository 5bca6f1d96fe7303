#pragma once

#include "DateTime.h"
#include "TableLock.h"
#include "VehicleTable.h"

#include <filesystem>
#include <string>

struct TableAtStartUp {
    bool loaded = false; // the table holds what was read, for the displayed copy
    // For the operator when the file was not read whole: what was wrong and where the file was
    // kept, before the first save could write over the rows that were not read. Empty otherwise.
    std::string note;
};

// The start-up load of Aktualne.txt. A missing file is an empty table. A file that cannot be read,
// holds a bad value or a repeated NAZWA (the rows before it stay loaded), or anything else a
// rewrite would lose, is set aside under a new name first.
TableAtStartUp LoadTableAtStartUp(TableLock& lock, VehicleTable& table,
                                  const std::filesystem::path& dataFolder, const DateTime& now);
