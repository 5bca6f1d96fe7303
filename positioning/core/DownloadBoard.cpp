#include "DownloadBoard.h"

#include <algorithm>

void DownloadBoard::set(const std::string& nazwa, const DownloadProgress& progress) {
    std::lock_guard guard(m_mutex);
    auto [it, added] = m_entries.try_emplace(nazwa, progress);
    if (!added) {
        if (it->second == progress) return;
        it->second = progress;
    }
    ++m_version;
}

void DownloadBoard::clear(const std::string& nazwa) {
    std::lock_guard guard(m_mutex);
    if (m_entries.erase(nazwa)) ++m_version;
}

std::optional<DownloadMap> DownloadBoard::changedSince(std::uint64_t& version) const {
    std::lock_guard guard(m_mutex);
    if (version == m_version) return std::nullopt;
    version = m_version;
    return m_entries;
}

int DownloadBoard::underWay() const {
    std::lock_guard guard(m_mutex);
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const auto& e) { return !e.second.finished(); }));
}
