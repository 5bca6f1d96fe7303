/*
 * Turns a route text into a list of timed steps and then tells where the vehicle is at a given
 * second. Parse carries position, driver and driven metres from line to line and copies them into
 * each step, so a step holds all that At needs. At walks the steps in order and interpolates
 * inside the one it lands in.
 */
#include "RoutePlan.h"

#include "RouteSummary.h"

#include <charconv>
#include <sstream>

namespace {
// The whole word has to be a number: from_chars stops at the first character it cannot use, so
// "52,2" ends at the comma and is refused.
bool number(const std::string& word, double& out) {
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
    return ec == std::errc() && end == word.data() + word.size() && !word.empty();
}
} // namespace

RoutePlan RoutePlan::Parse(const std::string& text, std::string& error) {
    RoutePlan plan;
    std::istringstream lines(text);
    std::string line;
    double lat = 0, lon = 0, metres = 0;
    bool started = false;
    std::string driver;
    // n counts blank and comment lines too, so the number in an error matches the text.
    for (int n = 1; std::getline(lines, line); ++n) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string word; in >> word;)
            w.push_back(word);
        if (w.empty()) continue;
        const auto bad = [&](const std::string& why) {
            error = "route line " + std::to_string(n) + ": " + why;
            return RoutePlan{};
        };
        Step s;
        if (w[0] == "start" && w.size() == 3) {
            if (!number(w[1], lat) || !number(w[2], lon)) return bad("start LAT LON");
            started = true;
            continue;
        }
        if (w[0] == "driver" && w.size() == 2) {
            driver = w[1];
            continue;
        }
        if (!started) return bad("the route begins with start LAT LON");
        s.fromLat = s.toLat = lat;
        s.fromLon = s.toLon = lon;
        s.driver = driver;
        s.metresBefore = metres;
        if (w[0] == "stand" && (w.size() == 2 || (w.size() == 3 && w[2] == "engine"))) {
            if (!number(w[1], s.seconds) || s.seconds <= 0) return bad("stand SECONDS [engine]");
            s.engine = w.size() == 3;
        } else if (w[0] == "drive" && (w.size() == 4 || (w.size() == 5 && w[4] == "silent"))) {
            if (!number(w[1], s.toLat) || !number(w[2], s.toLon) || !number(w[3], s.kmh) || s.kmh <= 0)
                return bad("drive LAT LON KMH [silent]");
            s.metres = GreatCircleMeters(lat, lon, s.toLat, s.toLon);
            // Dividing km/h by 3.6 gives m/s: 1000 m at 36 km/h is 10 m/s and takes 100 s.
            s.seconds = s.metres / (s.kmh / 3.6);
            s.engine = true;
            s.silent = w.size() == 5;
            lat = s.toLat;
            lon = s.toLon;
            metres += s.metres;
        } else {
            return bad("unknown step: " + line);
        }
        plan.m_steps.push_back(s);
    }
    if (plan.m_steps.empty()) error = "the route has no step";
    return plan;
}

double RoutePlan::Duration() const {
    double d = 0;
    for (const Step& s : m_steps)
        d += s.seconds;
    return d;
}

double RoutePlan::Length() const {
    return m_steps.empty() ? 0 : m_steps.back().metresBefore + m_steps.back().metres;
}

RoutePlan::State RoutePlan::At(double seconds) const {
    State st;
    for (const Step& s : m_steps) {
        // The last step also takes every time past its end. With a 60 s stand, then a 100 s drive
        // of 1000 m, At(110) takes off 60, gets f = 0.5 and returns 500 m.
        if (seconds < s.seconds || &s == &m_steps.back()) {
            // A drive to the point already reached lasts 0 s; f = 1 avoids the division by zero.
            const double f = s.seconds > 0 ? std::min(1.0, std::max(0.0, seconds / s.seconds)) : 1;
            st.latitude = s.fromLat + (s.toLat - s.fromLat) * f;
            st.longitude = s.fromLon + (s.toLon - s.fromLon) * f;
            st.kmh = f < 1 ? s.kmh : 0;
            st.engine = s.engine;
            st.silent = s.silent && f < 1;
            st.metres = s.metresBefore + s.metres * f;
            st.driver = s.driver;
            return st;
        }
        seconds -= s.seconds;
    }
    return st;
}
