#pragma once

#include <string>
#include <vector>

// A route a simulated vehicle plays, read from a text file, one step a line ('#' starts a comment):
//   start LAT LON              where it stands at first
//   stand SECONDS [engine]     stands there, the engine off (or idling with "engine")
//   drive LAT LON KMH [silent] drives straight there; "silent": no coverage, no report on the way
//   driver ABC                 the driver's identifier from here on
class RoutePlan {
  public:
    // The plan, or an error text naming the line.
    static RoutePlan Parse(const std::string& text, std::string& error);

    struct State {
        double latitude = 0, longitude = 0;
        double kmh = 0;
        bool engine = false;
        bool silent = false;
        double metres = 0; // driven since the start
        std::string driver;
    };
    // Where the vehicle is this many seconds after the start.
    State At(double seconds) const;
    double Duration() const;
    // Metres along the great circle of every drive.
    double Length() const;
    bool Empty() const { return m_steps.empty(); }

  private:
    struct Step {
        double seconds = 0;
        double fromLat = 0, fromLon = 0, toLat = 0, toLon = 0;
        double kmh = 0;
        double metresBefore = 0, metres = 0;
        bool engine = false;
        bool silent = false;
        std::string driver;
    };
    std::vector<Step> m_steps;
};
