#pragma once

#include "Scheduler.h"

// The schedule's ports and readers on this machine: serial ports probed side by side, one thread
// per port, and readers started as child processes.
class SystemPollingPorts final : public PollingPorts {
  public:
    SystemPollingPorts(const PortDevices& devices, ChildProcesses& children)
        : m_devices(devices), m_children(children) {}

    // A port taken between its two tests counts as busy ("Z"): an unattended tick shows no box.
    TextList probeAll(const std::vector<TPortRec>& ports) override;
    bool isPortFree(const TPortRec& port) override;
    // Readers are known by port index: two entries may carry one port name.
    bool startReader(size_t portIndex, const ReaderCommand& command) override;
    bool readerRunning(size_t portIndex) override;
    std::string deviceOf(const TPortRec& port) override;

  private:
    const PortDevices& m_devices;
    ChildProcesses& m_children;
};
