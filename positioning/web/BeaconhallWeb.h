#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class BeaconhallServer;

// The fleet's read-only pages beside a Beaconhall, in the window and the service alike: an
// observer of the server's table that reads the same copies the window gets, on a thread of its
// own, so neither the sessions nor the window ever wait for a page. Off unless [Www] of serwer.ini
// names a Port. Made after the server's start-up and before its first Start; gone before the
// server is.
class BeaconhallWeb {
  public:
    // notice: the pages' news for the administrator (Polish, UTF-8), on the pages' thread.
    BeaconhallWeb(BeaconhallServer& server, const std::filesystem::path& programFolder,
                  std::function<void(const std::string&)> notice);
    ~BeaconhallWeb();
    BeaconhallWeb(const BeaconhallWeb&) = delete;
    BeaconhallWeb& operator=(const BeaconhallWeb&) = delete;

    bool listening() const { return m_port != 0; }
    std::uint16_t port() const { return m_port; }
    // What start-up says: where the pages are, or why they are not although asked for. Empty when
    // [Www] asks for no pages.
    const std::string& startUpText() const { return m_startUp; }
    bool failed() const { return m_failed; }
    // Settings not taken (Polish).
    const std::vector<std::string>& problems() const { return m_problems; }

  private:
    class Thread;
    std::unique_ptr<Thread> m_thread;
    std::uint16_t m_port = 0;
    std::string m_startUp;
    bool m_failed = false;
    std::vector<std::string> m_problems;
};
