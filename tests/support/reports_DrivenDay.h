#pragma once

// A vehicle's reports made step by step, as its device would send them: standing, driving north or
// east at a speed, silent for a while; the distance counter (units of 100 m, wrapping after
// 999.9 km) follows the metres driven.

#include "HistoryRecord.h"

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

class DrivenDay {
  public:
    using Seconds = std::chrono::seconds;
    // Metres in one degree of latitude on the great-circle sphere the reports are measured on.
    static constexpr double MetresPerDegree = 6371008.8 * 3.14159265358979323846 / 180;

    DrivenDay(Instant start, double lat = 52.2297, double lon = 21.0122)
        : m_t(start), m_lat(lat), m_lon(lon) {}

    std::vector<HistoryPoint> points;
    std::string vehicle = "WX1";
    std::string driver = "ABC";
    std::string fuel = "Plywak-60 %";
    int speedLimit = 90;
    bool engineBitWorks = true;
    bool withCounter = true;
    bool gpsFix = true;
    Seconds every{60};

    // Stands for this long, a report at its start and every `every` after.
    DrivenDay& stand(Seconds d, bool engine = false) {
        for (Seconds s{0}; s < d; s += every)
            report(0, engine, m_t + s);
        m_t += d;
        return *this;
    }
    // Drives this many metres north (negative: south) at a speed, reporting as it goes.
    DrivenDay& drive(double metres, double kmh, bool east = false) {
        const double seconds = std::abs(metres) / (kmh / 3.6);
        const double perSecond = metres / seconds;
        for (double s = 0; s < seconds; s += double(every.count())) {
            report(kmh, true,
                   m_t + std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(s)));
            move(std::min(double(every.count()), seconds - s) * perSecond, east);
        }
        m_t += std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(seconds));
        return *this;
    }
    // No report for this long, while the vehicle moves this far north.
    DrivenDay& silent(Seconds d, double metres = 0) {
        move(metres, false);
        m_t += d;
        return *this;
    }
    // One report as it is now, at this speed.
    DrivenDay& report(double kmh, bool engine) {
        report(kmh, engine, m_t);
        return *this;
    }
    // The counter reads this from now on (a reset, a counter near its wrap).
    DrivenDay& counterAt(int metres) {
        m_counter = metres - int(m_counterExact) / 100 * 100;
        return *this;
    }
    // The counter steps back: a device's rounding, a counter set again by hand.
    DrivenDay& counterBack(int metres) {
        m_counter -= metres;
        return *this;
    }
    // Moves without driving: the receiver's jitter, a towed vehicle.
    DrivenDay& shift(double northM, double eastM) {
        m_lat += northM / MetresPerDegree;
        m_lon += eastM / (MetresPerDegree * std::cos(m_lat * 3.14159265358979323846 / 180));
        return *this;
    }
    Instant now() const { return m_t; }
    double driven() const { return m_driven; }

  private:
    void move(double metres, bool east) {
        if (east)
            shift(0, metres);
        else
            shift(metres, 0);
        m_driven += std::abs(metres);
        m_counterExact += std::abs(metres);
    }
    void report(double kmh, bool engine, Instant at) {
        HistoryPoint p;
        p.vehicle = vehicle;
        p.received = at;
        p.server = "test:1";
        if (gpsFix) {
            p.latitude = m_lat;
            p.longitude = m_lon;
        }
        p.gpsFix = gpsFix;
        p.speedKmh = kmh;
        p.speedLimitKmh = speedLimit;
        p.driver = driver;
        p.engineOn = engineBitWorks ? engine : false;
        p.fuel = engine ? fuel : "Plywak-";
        if (withCounter)
            p.distanceM = ((m_counter + int(m_counterExact) / 100 * 100) % 1000000 + 1000000) % 1000000;
        points.push_back(std::move(p));
    }

    Instant m_t;
    double m_lat, m_lon;
    double m_driven = 0;
    double m_counterExact = 0;
    int m_counter = 123400;
};
