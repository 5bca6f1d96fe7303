#pragma once

#include "SerialPorts.h"
#include "Utilities.h"

#include <cstdint>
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

// The reader maps and opens ports the same way.
using serialports::PortDevices;
using serialports::PortError;

// The lines of section porty as the settings file holds them.
TextList ReadPortLines(const std::string& settingsFile);
// The port table of those lines, without log files.
std::vector<TPortRec> PortTableFromLines(const TextList& lines);
// <dataFolder>/<PortName>_yyyy_mm_dd_hh_nn_ss.txt
std::string PortLogFileName(const std::string& dataFolder, const std::string& portName, const DateTime& now);
// Creates each port's log file empty, in table order. Stops at the first file that cannot be created
// (its entry and the later ones keep an empty LogFile) and throws std::runtime_error.
void CreatePortLogFiles(std::vector<TPortRec>& ports, const std::string& dataFolder, const DateTime& now);

// The device behind the port name, symbolic links followed: two names of one modem give one text.
// Empty when the name maps to no device.
std::string ResolvedDevice(const PortDevices& devices, const std::string& portName);
// For each entry's device, the index of the first entry with that device (its own index when none
// comes before it). Entries without a device are never one with another.
std::vector<size_t> FirstOnSameDevice(const TextList& devices);

// The port can be opened (Qt's lock and an exclusive flock) and closed now.
bool IsPortFree(const PortDevices& devices, const std::string& portName);
// "AT" CR, then 300 ms; any byte received counts. Throws PortError when the port cannot be opened.
bool HasModem(const PortDevices& devices, const std::string& portName);
// "Z" busy or absent, "W" free without modem, "M" a modem answers.
std::string ProbePort(const PortDevices& devices, const std::string& portName);
bool AnyModem(const TextList& letters);

// Replaces section porty by the memo's lines; a line without "=" or without a name is left out.
void SavePortList(const std::string& settingsFile, const TextList& memoLines);
