#include "ServerLeftovers.h"

#include "FileIo.h"

#include <string_view>

namespace {
bool isServerFile(std::string_view name) {
    return name == "Aktualne.txt" || name == "serwer.ini" || name == "Urzadzenia.txt" || (name.size() > 4 && name.ends_with(".sve"));
}
} // namespace

std::vector<std::string> RemoveServerLeftovers(const std::filesystem::path& programFolder,
                                               const std::filesystem::path& dataFolder) {
    std::vector<std::string> removed = RemoveAtomicLeftovers(programFolder, isServerFile);
    std::error_code ec;
    if (!std::filesystem::equivalent(programFolder, dataFolder, ec) || ec)
        for (std::string& name : RemoveAtomicLeftovers(dataFolder, isServerFile))
            removed.push_back(std::move(name));
    return removed;
}
