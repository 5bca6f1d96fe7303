#pragma once

#include "HistoryStore.h"
#include "SqliteHistoryStore.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The section Historia of serwer.ini, with the data folder of Ustawienia. Never written by the
// programs: the administrator sets it.
struct HistorySettings {
    // Wlaczona: keep the history at all.
    bool enabled = true;
    // Dni: records older than this many days are deleted, once a day.
    int retentionDays = DefaultRetentionDays;
    // Baza: a PostgreSQL connection setting; empty for the embedded file in the data folder.
    std::string connection;
    // Serwer: the name each record carries (UTF-8); by default this machine's name and the port.
    std::string serverName;
    // EksportSerwer: route exports name the server of each point.
    bool exportServer = false;
    std::filesystem::path dataFolder = ".";
    // Values that are not what their key takes, in Polish; their defaults are used.
    std::vector<std::string> problems;

    static constexpr int DefaultRetentionDays = 400;
    static constexpr int MaxRetentionDays = 100000;
};

HistorySettings ReadHistorySettings(const std::filesystem::path& serwerIni);
// The embedded history's file in the data folder.
std::filesystem::path HistoryFile(const std::filesystem::path& dataFolder);
// The store the settings name. Throws HistoryError.
std::unique_ptr<HistoryStore> OpenHistoryStore(const HistorySettings& settings, StoreUse use);
