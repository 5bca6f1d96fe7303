#include "ServerLeftovers.h"

#include "FileIo.h"

#include <string_view>

namespace {
bool isServerFile(std::string_view name) {
    return name == "Aktualne.txt" || name == "serwer.ini" || name == "Urzadzenia.txt" ||
           (name.size() > 4 && name.ends_with(".sve"));
}

// The window's layout lies beside serwer.ini, never in the data folder (which may be another
// program's folder, with its own okno.ini).
bool isProgramFile(std::string_view name) {
    return isServerFile(name) || name == "okno.ini";
}
} // namespace

std::vector<std::string> RemoveServerLeftovers(const std::filesystem::path& programFolder,
                                               const std::filesystem::path& dataFolder) {
    std::vector<std::string> removed = RemoveAtomicLeftovers(programFolder, isProgramFile);
    std::error_code ec;
    if (!std::filesystem::equivalent(programFolder, dataFolder, ec) || ec)
        for (std::string& name : RemoveAtomicLeftovers(dataFolder, isServerFile))
            removed.push_back(std::move(name));
    return removed;
}
