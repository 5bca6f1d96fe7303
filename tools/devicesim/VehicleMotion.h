#pragma once

#include <cstdint>
#include <random>

// A simulated vehicle driving a road-like path around a centre: straight stretches along a grid of
// roads turned to its own angle, a turn at the end of each, back towards the centre once it strays
// out of its area. Its speed varies from report to report, now and then it stops a while, and now and
// then it drives above the limit of its stretch. Deterministic for its seed.
class VehicleMotion {
  public:
    VehicleMotion(double centreLatitude, double centreLongitude, double areaKm, std::uint32_t seed);

    // Drives on for this many seconds at the current speed, then takes the speed of the next report.
    void advance(double seconds);

    double latitude() const;
    double longitude() const;
    double speedKmh() const { return m_speed; }
    int speedHundredths() const;
    int limitKmh() const { return m_limit; }
    bool engineOn() const { return m_speed > 0 || m_stopReports == 0; }
    // Metres from the centre.
    double distanceFromCentre() const;

  private:
    double uniform(double from, double to);
    void newStretch();
    void chooseSpeed();

    std::mt19937 m_rng;
    double m_centreLat;
    double m_centreLon;
    double m_area;     // metres
    double m_east = 0; // metres from the centre
    double m_north = 0;
    double m_base = 0;  // the road grid's angle
    int m_heading = 0;  // quarter turns from the grid's east
    double m_left = 0;  // metres left on this stretch
    double m_speed = 0; // km/h
    int m_limit = 50;
    int m_stopReports = 0;
};
