#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The modem-driver file of a port (format in README.md).
struct ModemDriver {
    std::vector<std::string> initCommands; // each must answer OK, in file order
    int speed = 19200;
    std::string dial = "ATD";
    std::chrono::seconds connectTimeout{60};
};

// A driver file that cannot be read.
class DriverMissing : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// A line the format does not allow.
class DriverInvalid : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws DriverInvalid naming the line.
ModemDriver ParseModemDriver(std::string_view text);
// Throws DriverMissing or DriverInvalid.
ModemDriver ReadModemDriver(const std::string& path);
