#include "Ports.h"

#include "DateTime.h"
#include "IniFile.h"
#include "Settings.h"

#include <QSerialPort>
#include <QThread>

#include <termios.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return text;
}

bool hasName(const std::string& line, const std::string& name) {
    const auto eq = line.find('=');
    return eq != std::string::npos && upper(line.substr(0, eq)) == upper(name);
}

// Value of the first line whose name equals name (without regard to case).
std::string firstValue(const TextList& lines, const std::string& name) {
    for (const std::string& line : lines)
        if (hasName(line, name)) return line.substr(line.find('=') + 1);
    return {};
}

// An open port with the probe's line settings, held exclusively.
using SerialLine = serialports::ExclusivePort;

} // namespace

TextList ReadPortLines(const std::string& settingsFile) {
    TextList lines;
    ReadIniSection("porty", IniFile(settingsFile).lines(), lines);
    return lines;
}

std::vector<TPortRec> PortTableFromLines(const TextList& lines) {
    std::vector<TPortRec> ports;
    for (const std::string& line : lines) {
        TPortRec rec;
        const auto eq = line.find('=');
        rec.PortName = eq == std::string::npos ? std::string() : line.substr(0, eq);
        rec.DriverFile = firstValue(lines, rec.PortName);
        ports.push_back(rec);
    }
    return ports;
}

std::string PortLogFileName(const std::string& dataFolder, const std::string& portName, const DateTime& now) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d_%02d_%02d_%02d_%02d_%02d", now.year(), now.month(), now.day(),
                  now.hour(), now.minute(), now.second());
    return JoinPath(dataFolder, portName + "_" + stamp + ".txt");
}

void CreatePortLogFiles(std::vector<TPortRec>& ports, const std::string& dataFolder, const DateTime& now) {
    for (TPortRec& port : ports) {
        const std::string name = PortLogFileName(dataFolder, port.PortName, now);
        std::ofstream file(name, std::ios::binary | std::ios::trunc);
        if (!file) throw std::runtime_error("Nie można utworzyć pliku " + name);
        port.LogFile = name;
    }
}

std::string ResolvedDevice(const PortDevices& devices, const std::string& portName) {
    const std::string device = devices.deviceFor(portName);
    if (device.empty()) return {};
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(device, ec);
    // A device that is not there yet is compared by its name.
    return ec ? std::filesystem::absolute(device, ec).lexically_normal().string() : resolved.string();
}

std::vector<size_t> FirstOnSameDevice(const TextList& devices) {
    std::vector<size_t> first(devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        first[i] = i;
        if (devices[i].empty()) continue;
        for (size_t j = 0; j < i; ++j)
            if (devices[j] == devices[i]) {
                first[i] = j;
                break;
            }
    }
    return first;
}

bool IsPortFree(const PortDevices& devices, const std::string& portName) {
    try {
        SerialLine line(devices, portName);
        return true;
    } catch (const PortError&) {
        return false;
    }
}

bool HasModem(const PortDevices& devices, const std::string& portName) {
    SerialLine line(devices, portName);
    QSerialPort& port = line.port();
    port.write("AT\r", 3);
    port.waitForBytesWritten(100 * 3 + 1000);
    // Written means sent: once drained the output buffer is empty, and discarding it again would
    // only take the command from a pseudo-terminal's peer before it read it.
    ::tcdrain(int(port.handle()));
    port.clear(QSerialPort::Input);
    QThread::msleep(300);
    port.waitForReadyRead(0); // takes in what has arrived, without waiting
    const QByteArray answer = port.read(2);
    port.clear(QSerialPort::AllDirections);
    return !answer.isEmpty();
}

std::string ProbePort(const PortDevices& devices, const std::string& portName) {
    std::string letter = "Z";
    if (IsPortFree(devices, portName)) {
        letter = "W";
        if (HasModem(devices, portName)) letter = "M";
    }
    return letter;
}

bool AnyModem(const TextList& letters) {
    return std::find(letters.begin(), letters.end(), "M") != letters.end();
}

void SavePortList(const std::string& settingsFile, const TextList& memoLines) {
    std::vector<std::pair<std::string, std::string>> entries;
    TextList sectionLines;
    std::vector<std::string> written;
    for (const std::string& line : memoLines) {
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        const std::string name = line.substr(0, eq);
        if (std::find(written.begin(), written.end(), upper(name)) != written.end())
            continue; // the first line of a name holds its value already
        written.push_back(upper(name));
        entries.emplace_back(name, firstValue(memoLines, name));
        sectionLines.push_back(name + "=" + entries.back().second);
    }
    IniFile ini = SettingsIni(settingsFile);
    TextList current;
    ReadIniSection("porty", ini.lines(), current);
    if (current == sectionLines) return; // nothing changed: the file stays as it is
    // One replacement: a crash leaves either the old list or the new one.
    ini.replaceSection("porty", entries);
}
