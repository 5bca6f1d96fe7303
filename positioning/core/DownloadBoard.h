#pragma once

#include "DateTime.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// How far a vehicle's download has got, or how its last one ended.
struct DownloadProgress {
    enum class Stage { Waiting, Receiving, Repeating, Storing, Deleting, Stored, Failed };
    Stage stage = Stage::Receiving;
    std::size_t bytes = 0; // received after the request, still escaped
    int pages = 0;         // of the 1,024, with their checksum good
    int repeats = 0;       // repeat requests sent
    int page = -1;         // the page last asked for again
    DateTime since;        // when the download began; for an outcome, when it ended
    std::string note;      // why it failed (the session's own text), or what went wrong after storing

    bool finished() const { return stage == Stage::Stored || stage == Stage::Failed; }
    bool operator==(const DownloadProgress&) const = default;
};

using DownloadMap = std::map<std::string, DownloadProgress>; // by NAZWA

// The downloads in progress and the outcome of each vehicle's last one, apart from the table and its
// copies: sessions write it as bytes arrive, the window takes a copy now and then. An outcome stays
// until the vehicle's next download starts, which replaces it.
class DownloadBoard {
  public:
    void set(const std::string& nazwa, const DownloadProgress& progress);
    // The vehicle's row is gone: so is its entry.
    void clear(const std::string& nazwa);
    // Downloads begun and not yet stored or failed.
    int underWay() const;
    // A copy when anything changed after `version`, which then moves on to the copy's.
    std::optional<DownloadMap> changedSince(std::uint64_t& version) const;

  private:
    mutable std::mutex m_mutex;
    DownloadMap m_entries;
    std::uint64_t m_version = 0;
};
