#pragma once

#include "OncePerMinute.h"
#include "RecentTable.h"

#include <algorithm>
#include <cstdint>
#include <string>

// New vehicles (registrations known neither to the table nor to the device bindings) a source
// address may bring in an hour ([Ustawienia] NowePojazdyNaGodzine). Each address has a bucket of
// that many that fills again evenly over an hour, so a flood from one address stops at the quota
// and a fleet behind it comes in at that rate. The addresses are bounded, the one heard from least
// recently dropped first. Touched on the sessions' thread only.
class NewVehicleQuota {
  public:
    static constexpr int DefaultPerHour = 100;
    static constexpr std::size_t Addresses = 4096;

    struct Verdict {
        bool admitted = true;
        // Refused, and the address's err.txt line is due (at most one a minute): events tells how
        // many refusals it stands for.
        bool logLine = false;
        long long events = 0;
    };

    // 0: no quota.
    void setPerHour(int perHour) { m_perHour = std::max(0, perHour); }
    int perHour() const { return m_perHour; }

    // Counts a new vehicle of the address at this moment (seconds of the server's clock).
    Verdict admit(const std::string& address, std::int64_t nowSeconds) {
        if (m_perHour == 0) return {};
        Bucket& b = m_buckets[address];
        // Counted in 3600ths of a vehicle: each second of the hour gives back perHour of them, exactly.
        const std::int64_t full = std::int64_t(m_perHour) * 3600;
        if (!b.started) {
            b.started = true;
            b.left = full;
            b.at = nowSeconds;
        }
        // A clock set back refills nothing.
        const std::int64_t elapsed = std::max<std::int64_t>(0, nowSeconds - b.at);
        b.left = std::min(full, b.left + std::min<std::int64_t>(elapsed, 3600) * m_perHour);
        b.at = nowSeconds;
        if (b.left >= 3600) {
            b.left -= 3600;
            return {};
        }
        Verdict v;
        v.admitted = false;
        v.logLine = b.refused.event();
        if (v.logLine) v.events = b.refused.take();
        return v;
    }
    std::size_t addresses() const { return m_buckets.size(); }

  private:
    struct Bucket {
        bool started = false;
        std::int64_t left = 0;
        std::int64_t at = 0;
        OncePerMinute refused;
    };
    int m_perHour = DefaultPerHour;
    RecentTable<Bucket> m_buckets{Addresses};
};
