#pragma once

#include <QSerialPort>

#include <map>
#include <stdexcept>
#include <string>

// What Ringwarden probes and what the reader dials: one mapping of port names, one way to open.
namespace serialports {

// A port that cannot be opened when it should.
class PortError : public std::runtime_error {
  public:
    enum class Reason { Missing, Busy, Unusable };
    PortError(Reason reason, const std::string& what) : std::runtime_error(what), m_reason(reason) {}
    explicit PortError(const std::string& what) : PortError(Reason::Unusable, what) {}
    Reason reason() const { return m_reason; }

  private:
    Reason m_reason;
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

// An open port held exclusively: an flock on the device first, so a line another program holds is
// never configured, then Qt's lock and open. 8N1, no flow control, DTR and RTS inactive. Throws
// PortError; the lock goes when the object does.
class ExclusivePort {
  public:
    ExclusivePort(const PortDevices& devices, const std::string& portName, qint32 baudRate = 19200);
    ~ExclusivePort();
    ExclusivePort(const ExclusivePort&) = delete;
    ExclusivePort& operator=(const ExclusivePort&) = delete;
    QSerialPort& port() { return m_port; }

  private:
    int m_lock = -1;
    QSerialPort m_port;
};

} // namespace serialports
