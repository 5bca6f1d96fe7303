#pragma once

#include <string>
#include <unordered_map>

// The vehicles whose sessions are under way, and which of them are downloading. Touched by the
// holder of the table lock (sessions enter and start downloads there), so a decision made in one hold
// of the lock stands for the others. Used on the sessions' thread only.
class ActiveVehicles {
  public:
    void enter(const std::string& registration) { ++m_vehicles[registration].sessions; }
    void leave(const std::string& registration) {
        const auto it = m_vehicles.find(registration);
        if (it != m_vehicles.end() && --it->second.sessions <= 0) m_vehicles.erase(it);
    }
    bool active(const std::string& registration) const { return m_vehicles.count(registration) > 0; }

    // One download per vehicle at a time; false when one is already under way.
    bool startDownload(const std::string& registration) {
        State& s = m_vehicles[registration];
        if (s.downloading) return false;
        s.downloading = true;
        return true;
    }
    void endDownload(const std::string& registration) {
        const auto it = m_vehicles.find(registration);
        if (it != m_vehicles.end()) it->second.downloading = false;
    }
    bool downloading(const std::string& registration) const {
        const auto it = m_vehicles.find(registration);
        return it != m_vehicles.end() && it->second.downloading;
    }

  private:
    struct State {
        int sessions = 0;
        bool downloading = false;
    };
    std::unordered_map<std::string, State> m_vehicles;
};
