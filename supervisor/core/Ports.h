#pragma once

#include "Utilities.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

class DateTime;

// One entry of the port table.
struct TPortRec {
    std::string PortName;
    std::string DriverFile;
    std::int32_t RunCount = 0;
    std::string LogFile;
    std::string CurrentAuto;
};

// A port that cannot be opened when it should.
class PortError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Port names stay COMn; the device behind a name comes from the section urzadzenia of
// Ringwarden.ini (COM1=/dev/ttyUSB0), otherwise COMn is /dev/ttyS(n-1).
class PortDevices {
  public:
    PortDevices() = default;
    explicit PortDevices(const std::string& settingsFile);
    void set(const std::string& portName, const std::string& device);
    // Empty when the name maps to no device.
    std::string deviceFor(const std::string& portName) const;

  private:
    std::map<std::string, std::string> m_devices; // keys in capitals
};

// The lines of section porty as the settings file holds them.
TextList ReadPortLines(const std::string& settingsFile);
// The port table of those lines, without log files.
std::vector<TPortRec> PortTableFromLines(const TextList& lines);
// <dataFolder>/<PortName>_yyyy_mm_dd_hh_nn_ss.txt
std::string PortLogFileName(const std::string& dataFolder, const std::string& portName, const DateTime& now);
// Creates each port's log file empty, in table order. Stops at the first file that cannot be created
// (its entry and the later ones keep an empty LogFile) and throws std::runtime_error.
void CreatePortLogFiles(std::vector<TPortRec>& ports, const std::string& dataFolder, const DateTime& now);

// The port can be opened (Qt's lock and an exclusive flock) and closed now.
bool IsPortFree(const PortDevices& devices, const std::string& portName);
// "AT" CR, then 300 ms; any byte received counts. Throws PortError when the port cannot be opened.
bool HasModem(const PortDevices& devices, const std::string& portName);
// "Z" busy or absent, "W" free without modem, "M" a modem answers.
std::string ProbePort(const PortDevices& devices, const std::string& portName);
bool AnyModem(const TextList& letters);

// Replaces section porty by the memo's lines; a line without "=" or without a name is left out.
void SavePortList(const std::string& settingsFile, const TextList& memoLines);
