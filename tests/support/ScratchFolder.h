#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

// A fresh folder for one test, named after the test and the process, removed afterwards. With
// enter, the test runs inside it (the servers log into their current folder) and the old current
// folder comes back at the end.
class ScratchFolder {
  public:
    explicit ScratchFolder(const std::string& prefix, bool enter = false)
        : m_path(std::filesystem::temp_directory_path() /
                 (prefix + "_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
        if (enter) {
            m_saved = std::filesystem::current_path();
            std::filesystem::current_path(m_path);
        }
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!m_saved.empty()) std::filesystem::current_path(m_saved, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
    std::filesystem::path m_saved;
};

// The names in a folder, sorted: what a test expects to find there, and nothing else.
inline std::vector<std::string> FolderEntries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
