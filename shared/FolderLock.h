#pragma once

#include <string>

// Keeps a second copy of a program off a data folder, whatever runtime folder or session it was
// started from: an exclusive flock on <folder>/<program>.dane.lock, held for the run and dropped by the
// system when the process ends, however it ends. Programs of other names take their own file, so
// Ringwarden and Beaconhall share a data folder as they must.
class FolderLock {
  public:
    enum class Outcome { Taken, HeldByAnother, Failed };

    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Asking and taking are one step: of two copies started at once exactly one gets it. Failed
    // (the folder cannot hold the file) leaves error() telling why.
    Outcome take(const std::string& folder, const std::string& programName);
    void release();
    bool held() const { return m_fd >= 0; }
    const std::string& error() const { return m_error; }

    static std::string lockFile(const std::string& folder, const std::string& programName);

  private:
    int m_fd = -1;
    std::string m_error;
};
