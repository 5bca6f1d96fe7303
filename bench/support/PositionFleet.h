#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Vehicles that only report their position, each on a round of its own: a report every `every`,
// on time whatever the server does with the one before, each a connection that sends the frame and
// waits for the server to close it. A report not due for a download is closed one closing pause
// after its save is on disk, so its wait is how long it was held less that pause. Runs on a thread
// of its own until stopped.
struct PositionFleetOptions {
    std::uint16_t port = 0;
    int vehicles = 1000;
    std::string prefix = "P";
    std::chrono::milliseconds every{30000};
    std::chrono::milliseconds closingPause{10000};
    // A report not closed by then is counted as not answered.
    std::chrono::seconds limit{120};
};

struct PositionFleetResult {
    std::vector<double> waitsMs; // one per report the server closed
    std::vector<double> sentAt;  // beside each: seconds from the fleet's start to its frame
    int reports = 0;             // frames sent
    int lost = 0;                // reports the server never closed, or that could not connect
};

class PositionFleet {
  public:
    explicit PositionFleet(PositionFleetOptions options);
    // stop() if not done.
    ~PositionFleet();
    PositionFleet(const PositionFleet&) = delete;
    PositionFleet& operator=(const PositionFleet&) = delete;

    // No new report is started; the result once the reports under way have ended.
    PositionFleetResult stop();

  private:
    struct State;
    std::unique_ptr<State> m_state;
};
