#include "RingwardenCore.h"

#include "Clock.h"

#include <algorithm>

void RingwardenCore::LoadPorts() {
    m_devices = PortDevices(settingsFile());
    m_portLines = ReadPortLines(settingsFile());
    m_ports = PortTableFromLines(m_portLines);
    if (m_dataFolderUsable) CreatePortLogFiles(m_ports, m_settings.destfolder, m_clock.now());
}

void RingwardenCore::RefreshModemGrid() {
    m_op.setBusy(true);
    m_modemLetters.resize(std::max<size_t>(1, m_ports.size()));
    if (m_ports.empty()) m_modemLetters[0].clear();
    TextList devices;
    for (const TPortRec& port : m_ports)
        devices.push_back(ResolvedDevice(m_devices, port.PortName));
    const std::vector<size_t> first = FirstOnSameDevice(devices);
    QString error;
    try {
        for (size_t i = 0; i < m_ports.size(); ++i) {
            // A second entry of one modem shows the first's letter: one modem, one probe.
            m_modemLetters[i] =
                first[i] == i ? ProbePort(m_devices, m_ports[i].PortName) : m_modemLetters[first[i]];
            emit modemGridChanged();
        }
    } catch (const std::exception& e) {
        error = ErrorText(e);
    }
    emit modemGridChanged();
    m_op.setBusy(false);
    // The error box comes after the normal cursor and the empty label are back.
    if (!error.isEmpty()) tellError(error);
}

void RingwardenCore::SavePortList(const TextList& memoLines) {
    reportErrors([&] { ::SavePortList(settingsFile(), memoLines); });
}

std::string RingwardenCore::ownReaderOn(size_t portIndex) const {
    if (portIndex >= m_ports.size() || portIndex >= m_modemLetters.size()) return {};
    const TPortRec& port = m_ports[portIndex];
    // Until the next tick collects the read and probes again, also after the reader has ended: the
    // letter is from the time it held the port.
    if (m_modemLetters[portIndex] != "Z") return {};
    return port.CurrentAuto;
}

bool RingwardenCore::AnyModemOrOwnReader() const {
    if (AnyModem()) return true;
    // Our own readers busy on every modem are normal work, not a cable to check.
    for (size_t i = 0; i < m_ports.size(); ++i)
        if (!ownReaderOn(i).empty()) return true;
    return false;
}
