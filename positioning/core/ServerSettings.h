#pragma once

#include "TableLock.h"
#include "VehicleTable.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The section Ustawienia of serwer.ini as the window starts with it. Texts are the file's bytes.
struct ServerSettings {
    std::string Port = "4500";
    bool Kasowac = true;
    bool Odpytywac = false;
    // The rgGodzina item, -1 for none.
    int Godzina = 0;
    std::string Katalog = ".";
    // Seconds a new connection has for its position frame (CzasNaPozycje), 1 to 1200.
    int CzasNaPozycje = DefaultFirstFrameSeconds;
    // MiB that all downloads together may hold (PamiecPobieranMB), 16 to 65536.
    int PamiecPobieranMB = DefaultDownloadMiB;
    // Rows of the vehicle table past which a new registration gets none (MaksPojazdow), 1 to 10,000,000.
    int MaksPojazdow = DefaultMaxRows;
    // MB (MiB) a log file may grow to before it is renamed to <name>.1 (MaksRozmiarLoguMB), 1 to 100,000.
    int MaksRozmiarLoguMB = DefaultLogMiB;
    // Bytes a second a download must average from its first byte (MinPobieranieBs), 1 to 1,048,576.
    int MinPobieranieBs = DefaultMinDownloadRate;
    // Downloads at once from one peer address (DownloadyNaAdres), 1 to 100,000.
    int DownloadyNaAdres = DefaultDownloadsPerAddress;
    // The networks devices may connect from (DozwoloneSieci), as written; empty: every address. Read
    // only, like Katalog.
    std::string DozwoloneSieci;
    // Each registration bound to its device (PowiazanieUrzadzen).
    bool PowiazanieUrzadzen = true;
    // New vehicles one source address may bring in an hour (NowePojazdyNaGodzine), 0 (no quota) to
    // 1,000,000.
    int NowePojazdyNaGodzine = DefaultNewVehiclesPerHour;
    // Why the file was not read whole (a value that is no number, a repeated key...): what a write
    // at close would lose. Polish texts; empty when it was.
    std::vector<std::string> problems;

    static constexpr int DefaultFirstFrameSeconds = 60;
    // Below a second no device gets its frame through; past the session's 20 minutes the limit
    // would never come first.
    static constexpr int MinFirstFrameSeconds = 1;
    static constexpr int MaxFirstFrameSeconds = 1200;
    static constexpr int DefaultDownloadMiB = 256;
    // Below this a few downloads at once would not fit; above it the machine has no such memory.
    static constexpr int MinDownloadMiB = 16;
    static constexpr int MaxDownloadMiB = 65536;
    static constexpr int DefaultMaxRows = 50000;
    static constexpr int MinMaxRows = 1;
    static constexpr int MaxMaxRows = 10000000;
    static constexpr int DefaultLogMiB = 100;
    static constexpr int MinLogMiB = 1;
    static constexpr int MaxLogMiB = 100000;
    // A GPRS link carries several kB a second: a full download at the least rate takes about four
    // minutes. Above a mebibyte a second no mobile link keeps up.
    static constexpr int DefaultMinDownloadRate = 1024;
    static constexpr int MinMinDownloadRate = 1;
    static constexpr int MaxMinDownloadRate = 1 << 20;
    static constexpr int DefaultDownloadsPerAddress = 50;
    static constexpr int MinDownloadsPerAddress = 1;
    static constexpr int MaxDownloadsPerAddress = 100000;
    static constexpr int DefaultNewVehiclesPerHour = 100;
    static constexpr int MaxNewVehiclesPerHour = 1000000;
};

// Reads the file; a missing file or key gives the default, a value that is not a whole number
// gives the default too (and a problem), Godzina is clamped to -1..23 and the limits to their ranges.
// Outside service mode the delete setting is always on and Kasowac is not read.
ServerSettings ReadServerSettings(const std::filesystem::path& file, bool serviceMode);
// Writes Odpytywac, Kasowac, Godzina and Port, in this order (Port only when it is a port number:
// otherwise the file keeps the one it has), then each limit (CzasNaPozycje, PamiecPobieranMB,
// MaksPojazdow, MaksRozmiarLoguMB, MinPobieranieBs, DownloadyNaAdres, PowiazanieUrzadzen,
// NowePojazdyNaGodzine) when it is not the default or the file has the key (so a clamped value
// replaces the one stored); Katalog and DozwoloneSieci never. Throws
// std::runtime_error when the file cannot be written.
void WriteServerSettings(const std::filesystem::path& file, const ServerSettings& settings);

// A whole number and nothing else around blanks and a leading '+'.
std::optional<int> WholeNumber(std::string text);
// The listener's port from the text of edPort or serwer.ini: a whole number from 1 to 65535 (0 would
// let the system pick a port no device knows); nothing otherwise.
std::optional<std::uint16_t> PortNumber(const std::string& text);

// Every row's read-outs emptied and its counter set to 0, so every vehicle is due at its next
// report. The caller holds the table lock.
void ResetReadOuts(VehicleTable& table);
// "Wykonaj" of the read-all dialog: the reset under the table lock, waiting as long as needed, then
// the displayed copy rebuilt, also after a failure. Returns the failure's text, empty when none.
asio::awaitable<std::string> ResetReadOutsUnderLock(TableLock& lock, VehicleTable& table,
                                                    SnapshotSink refresh);
