#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Removes what a crash can leave of the server's own writes: temporary files of serwer.ini in the
// program folder and of Aktualne.txt and the page archives in the data folder. Another program's
// files sharing the folders are left alone. Called at start-up, before anything is written; returns
// the names removed.
std::vector<std::string> RemoveServerLeftovers(const std::filesystem::path& programFolder,
                                               const std::filesystem::path& dataFolder);
