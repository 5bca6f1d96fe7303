#include "SerialPorts.h"

#include "IniFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace serialports {

namespace {
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return text;
}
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

ExclusivePort::ExclusivePort(const PortDevices& devices, const std::string& portName, qint32 baudRate) {
    using Reason = PortError::Reason;
    const std::string device = devices.deviceFor(portName);
    if (device.empty()) throw PortError(Reason::Missing, "Port " + portName + " nie istnieje");
    // The exclusive lock comes first, so a line that a reader holds is never configured. Qt's lock
    // file does not stop root; the flock stops every program that takes it too.
    m_lock = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_lock < 0) {
        const int error = errno;
        throw PortError(error == ENOENT || error == ENXIO || error == ENODEV ? Reason::Missing
                        : error == EBUSY                                     ? Reason::Busy
                                                                             : Reason::Unusable,
                        "Nie można otworzyć portu " + portName + " (" + device +
                            "): " + std::strerror(error));
    }
    if (::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_lock);
        throw PortError(Reason::Busy, "Port " + portName + " (" + device + ") jest zajęty");
    }
    m_port.setPortName(QString::fromStdString(device));
    m_port.setBaudRate(baudRate);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port.open(QIODevice::ReadWrite)) {
        ::close(m_lock);
        // Qt's lock file held by a program that takes no flock.
        const bool busy = m_port.error() == QSerialPort::PermissionError;
        throw PortError(busy ? Reason::Busy : Reason::Unusable,
                        "Nie można otworzyć portu " + portName + " (" + device +
                            "): " + m_port.errorString().toStdString());
    }
    m_port.setDataTerminalReady(false);
    m_port.setRequestToSend(false);
}

ExclusivePort::~ExclusivePort() {
    m_port.close();
    ::close(m_lock); // the lock goes last
}

} // namespace serialports
