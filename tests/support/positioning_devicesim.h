#pragma once

// Runs the device simulator (tools/devicesim) as a real process and reads its report.

#include "TestPaths.h"

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct SimDevice {
    std::map<std::string, std::string> fields; // device, registration, commands, closed_by, ...
    std::string operator[](const std::string& key) const {
        auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    }
};

struct SimRun {
    int exitCode = -1;
    std::string output;
    std::vector<SimDevice> devices;
    SimDevice summary;
};

inline std::string devicesimPath() {
    return kestaBinaryDir() + "/tools/devicesim/devicesim";
}

inline SimDevice parseSimLine(const std::string& line) {
    SimDevice d;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        const auto eq = word.find('=');
        if (eq != std::string::npos) d.fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return d;
}

// Arguments are passed through a shell; tests use plain words only.
inline SimRun runDevicesim(int port, const std::string& arguments) {
    SimRun run;
    const std::string command =
        devicesimPath() + " --port " + std::to_string(port) + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        run.output.append(buf, n);
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("device=", 0) == 0) run.devices.push_back(parseSimLine(line));
        if (line.rfind("summary ", 0) == 0) run.summary = parseSimLine(line);
    }
    return run;
}
