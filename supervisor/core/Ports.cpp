#include "Ports.h"

#include "DateTime.h"
#include "IniFile.h"
#include "Settings.h"

#include <QSerialPort>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
class SerialLine {
  public:
    SerialLine(const PortDevices& devices, const std::string& portName) {
        const std::string device = devices.deviceFor(portName);
        if (device.empty()) throw PortError("Port " + portName + " nie istnieje");
        // The exclusive lock comes first, so a line that a reader holds is never configured. Qt's lock
        // file does not stop root; the flock stops every program that takes it too.
        m_lock = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_lock < 0)
            throw PortError("Nie można otworzyć portu " + portName + " (" + device +
                            "): " + std::strerror(errno));
        if (::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(m_lock);
            throw PortError("Port " + portName + " (" + device + ") jest zajęty");
        }
        m_port.setPortName(QString::fromStdString(device));
        m_port.setBaudRate(19200);
        m_port.setDataBits(QSerialPort::Data8);
        m_port.setParity(QSerialPort::NoParity);
        m_port.setStopBits(QSerialPort::OneStop);
        m_port.setFlowControl(QSerialPort::NoFlowControl);
        if (!m_port.open(QIODevice::ReadWrite)) {
            ::close(m_lock);
            throw PortError("Nie można otworzyć portu " + portName + " (" + device +
                            "): " + m_port.errorString().toStdString());
        }
        m_port.setDataTerminalReady(false);
        m_port.setRequestToSend(false);
    }
    ~SerialLine() {
        m_port.close();
        ::close(m_lock); // the lock goes last
    }
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;
    QSerialPort& port() { return m_port; }

  private:
    int m_lock = -1;
    QSerialPort m_port;
};

} // namespace

PortDevices::PortDevices(const std::string& settingsFile) {
    const IniFile ini(settingsFile);
    for (const std::string& key : ini.readSectionKeys("urzadzenia"))
        set(key, ini.readString("urzadzenia", key, ""));
}

void PortDevices::set(const std::string& portName, const std::string& device) {
    m_devices[upper(portName)] = device;
}

std::string PortDevices::deviceFor(const std::string& portName) const {
    if (auto it = m_devices.find(upper(portName)); it != m_devices.end()) return it->second;
    const std::string name = upper(portName);
    if (name.size() < 4 || !name.starts_with("COM") || name.size() > 6) return {};
    if (!std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
    const int n = std::stoi(name.substr(3));
    return n >= 1 ? "/dev/ttyS" + std::to_string(n - 1) : std::string();
}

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
