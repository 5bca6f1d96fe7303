#include "TableAtStartUp.h"

#include "Aktualne.h"
#include "FileIo.h"
#include "SetAside.h"

#include <optional>
#include <stdexcept>
#include <vector>

TableAtStartUp LoadTableAtStartUp(TableLock& lock, VehicleTable& table,
                                  const std::filesystem::path& dataFolder, const DateTime& now) {
    const std::filesystem::path path = AktualnePath(dataFolder);
    TableAtStartUp result;
    std::vector<std::string> problems;
    std::optional<std::string> bytes;
    try {
        bytes = ReadFileIfExists(path);
        if (!bytes) return result;
        result.loaded = LoadCurrentTable(lock, table, dataFolder);
    } catch (const std::exception& e) {
        problems.push_back(e.what());
    }
    if (bytes)
        for (std::string& p : aktualne::AktualneDamage(*bytes))
            problems.push_back(std::move(p));
    if (problems.empty()) return result;

    std::string why;
    for (const std::string& p : problems)
        why += (why.empty() ? "" : "; ") + p;
    result.note = SetAsideNote(path, why, now);
    return result;
}
