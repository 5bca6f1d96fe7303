#include "SystemPollingPorts.h"

#include <QThread>

#include <iostream>
#include <memory>

TextList SystemPollingPorts::probeAll(const std::vector<TPortRec>& ports) {
    TextList letters(ports.size(), "Z");
    // QThreads, not plain threads: the serial port's notifiers need a thread Qt knows.
    std::vector<std::unique_ptr<QThread>> probes;
    probes.reserve(ports.size());
    for (size_t i = 0; i < ports.size(); ++i) {
        probes.emplace_back(QThread::create([&, i] {
            try {
                letters[i] = ProbePort(m_devices, ports[i].PortName);
            } catch (const std::exception&) {
                // stays "Z"
            }
        }));
        probes.back()->start();
    }
    for (auto& t : probes)
        t->wait();
    return letters;
}

bool SystemPollingPorts::isPortFree(const TPortRec& port) {
    return IsPortFree(m_devices, port.PortName);
}

bool SystemPollingPorts::startReader(size_t portIndex, const ReaderCommand& command) {
    const bool started = m_children.start(std::to_string(portIndex), command.program, command.arguments);
    // The office reads what was started in the Supervisor's console.
    std::cout << (started ? "" : "nie uruchomiono: ") << command.commandLine << std::endl;
    return started;
}

bool SystemPollingPorts::readerRunning(size_t portIndex) {
    return m_children.running(std::to_string(portIndex));
}

std::string SystemPollingPorts::deviceOf(const TPortRec& port) {
    return ResolvedDevice(m_devices, port.PortName);
}
