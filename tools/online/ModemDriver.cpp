#include "ModemDriver.h"

#include "FileIo.h"

#include <charconv>
#include <filesystem>

namespace {
std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

int positive(const std::string& value, int lineNo) {
    int n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || n <= 0)
        throw DriverInvalid("line " + std::to_string(lineNo) + ": not a positive number: " + value);
    return n;
}

bool isCommand(const std::string& line) {
    return line.size() >= 2 && upper(line.substr(0, 2)) == "AT";
}
} // namespace

ModemDriver ParseModemDriver(std::string_view text) {
    ModemDriver driver;
    int lineNo = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        ++lineNo;
        const std::string line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const auto eq = line.find('=');
        // "AT&D2" or "ATS0=0" are commands: a line that starts with AT is always one.
        if (isCommand(line)) {
            driver.initCommands.push_back(line);
            continue;
        }
        if (eq == std::string::npos)
            throw DriverInvalid("line " + std::to_string(lineNo) +
                                ": neither a command nor a setting: " + line);
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string value = trim(line.substr(eq + 1));
        if (key == "speed") {
            driver.speed = positive(value, lineNo);
        } else if (key == "dial") {
            const std::string dial = upper(value);
            if (dial != "ATD" && dial != "ATDT" && dial != "ATDP")
                throw DriverInvalid("line " + std::to_string(lineNo) + ": dial must be ATD, ATDT or ATDP");
            driver.dial = dial;
        } else if (key == "connect_timeout") {
            driver.connectTimeout = std::chrono::seconds(positive(value, lineNo));
        } else {
            throw DriverInvalid("line " + std::to_string(lineNo) + ": unknown setting: " + key);
        }
    }
    return driver;
}

ModemDriver ReadModemDriver(const std::string& path) {
    std::string text;
    try {
        std::error_code ec;
        if (path.empty() || !std::filesystem::is_regular_file(path, ec))
            throw std::runtime_error("no such file");
        text = ReadWholeFile(path);
    } catch (const std::exception& e) {
        throw DriverMissing("driver file " + path + ": " + e.what());
    }
    return ParseModemDriver(text);
}
