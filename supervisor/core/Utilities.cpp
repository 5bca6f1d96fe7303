#include "Utilities.h"

#include <QString>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : char(c); };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Shared walk of both listings; a folder that cannot be searched gives 0 and leaves the list alone.
int listFolder(const std::string& folder, TextList& list, bool foldersOnly) {
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec) return 0;
    int count = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (name == "." || name == "..") continue;
        if (foldersOnly) {
            std::error_code typeEc;
            if (name.starts_with('.') || !it->is_directory(typeEc)) continue;
        }
        list.push_back(name);
        ++count;
    }
    return count;
}

} // namespace

void ReadIniSection(std::string_view section, const TextList& source, TextList& destination) {
    destination.clear();
    const std::string header = "[" + std::string(section) + "]";
    size_t i = 0;
    while (i < source.size() && !equalsIgnoringCase(source[i], header))
        ++i;
    if (i == source.size()) return;
    for (++i; i < source.size(); ++i) {
        const std::string& line = source[i];
        if (line.find('[') != std::string::npos && line.find(']') != std::string::npos) break;
        if (!line.empty()) destination.push_back(line);
    }
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

int ListSubfolders(const std::string& folder, TextList& list) {
    return listFolder(folder, list, true);
}

int ListFolderEntries(const std::string& folder, TextList& list) {
    return listFolder(folder, list, false);
}

DateTime TimeOfDay(int secondsOfDay) {
    return DateTime::fromSecondsSinceEpoch(secondsOfDay);
}

int MinutesOfDay(const DateTime& value) {
    return value.minutesOfDay();
}

DateTime TimeFromMinutes(int minutes) {
    if (minutes < 0 || minutes > 1439)
        throw TimeConversionError(
            QString::fromUtf8("Nieprawidłowy czas: %1 minut od północy").arg(minutes).toStdString());
    return TimeOfDay(minutes * 60);
}

DateTime AddMinutesToTime(int minutes, const DateTime& value) {
    return TimeFromMinutes(MinutesOfDay(value) + minutes);
}
