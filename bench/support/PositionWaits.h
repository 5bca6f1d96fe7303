#pragma once

// How long devicesim's position-only devices waited for their frame to be recorded: a session that
// is not asked for a download ends one closing pause (10 s) after its save is on disk.

#include <fstream>
#include <string>
#include <vector>

struct PositionWaits {
    std::vector<double> ms; // one per frame answered by the server's close
    int lost = 0;           // frames the server never answered
};

inline PositionWaits ReadPositionWaits(const std::string& devicesimOutput) {
    PositionWaits w;
    std::ifstream out(devicesimOutput);
    for (std::string line; std::getline(out, line);) {
        if (line.rfind("device=", 0) != 0) continue;
        const auto held = line.find(" held_ms=");
        if (line.find("closed_by=server") == std::string::npos || held == std::string::npos) {
            ++w.lost;
            continue;
        }
        w.ms.push_back(std::stod(line.substr(held + 9)) - 10000.0);
    }
    return w;
}
