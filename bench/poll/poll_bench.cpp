// A polling tick: the register work for a large fleet with ports and readers faked, and the probe of
// eight modems on pseudo-terminals, side by side.
#include "AktualneFormat.h"
#include "FileIo.h"
#include "GprsHandoff.h"
#include "Scheduler.h"
#include "SystemPollingPorts.h"
#include "Utilities.h"
#include "supervisor_PtyModem.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

constexpr int Vehicles = 1000;
constexpr int Ports = 8;

class FakePorts : public PollingPorts {
  public:
    TextList probeAll(const std::vector<TPortRec>& ports) override { return TextList(ports.size(), "M"); }
    bool isPortFree(const TPortRec&) override { return true; }
    bool startReader(size_t, const ReaderCommand&) override { return true; }
    bool readerRunning(size_t) override { return false; }
};

// Midday: every vehicle due, half of them downloaded over GPRS, each port with a result to collect.
void TickRegisterWork(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / "kesta_poll_bench";
    std::filesystem::create_directories(folder);
    std::vector<RegisterRow> register_;
    std::vector<aktualne::VehicleRow> gprs;
    const DateTime now = DateTime::fromParts(2024, 5, 6, 12, 30);
    for (int i = 0; i < Vehicles; ++i) {
        RegisterRow v;
        v.Auto = "KR" + std::to_string(10000 + i);
        v.days.fill(true);
        v.aktualizowac = true;
        v.PoczatekOdpytywania = TimeFromMinutes(6 * 60 + i % 360);
        v.starttime = v.PoczatekOdpytywania;
        register_.push_back(v);
        aktualne::VehicleRow g;
        g.NAZWA = v.Auto;
        g.OPIS = "2024.05.06-12:00";
        g.PREDKOSC = "045";
        g.SZEROKOSC = "50,0614";
        g.DLUGOSC = "19,9366";
        if (i % 2) g.ODCZYT = now.addDays(-1);
        gprs.push_back(g);
    }
    const std::string gprsFile = (folder / "Aktualne.txt").string();
    WriteFileAtomically(gprsFile, aktualne::AktualneText(gprs));
    std::vector<TPortRec> portTable(Ports);
    for (int p = 0; p < Ports; ++p) {
        portTable[size_t(p)].PortName = "COM" + std::to_string(p + 1);
        portTable[size_t(p)].LogFile = (folder / (portTable[size_t(p)].PortName + ".txt")).string();
        portTable[size_t(p)].RunCount = 1;
        portTable[size_t(p)].CurrentAuto = register_[size_t(2 * p)].Auto;
        std::ofstream(portTable[size_t(p)].LogFile) << "1=" << register_[size_t(2 * p)].Auto << "\t-1\r\n";
    }
    FakePorts world;
    for (auto _ : state) {
        std::vector<RegisterRow> rows = register_; // the tick works on a copy of the register
        std::vector<TPortRec> ports = portTable;
        Scheduler scheduler(ports, world, folder.string());
        TextList letters;
        scheduler.beginTick();
        ApplyGprsReads(rows, GprsReadsOf(ReadGprsTable(gprsFile).rows), 3, now);
        scheduler.ResetDailyCycle(rows, now);
        benchmark::DoNotOptimize(scheduler.CollectResults(rows, now));
        benchmark::DoNotOptimize(scheduler.StartDueReads(rows, now, letters));
        benchmark::DoNotOptimize(rows.data());
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(TickRegisterWork)->Unit(benchmark::kMillisecond);

// The probes of one tick over eight modems that answer after 30 ms.
void ProbeEightModems(benchmark::State& state) {
    std::vector<std::unique_ptr<PtyModem>> modems;
    PortDevices devices;
    std::vector<TPortRec> ports(Ports);
    for (int p = 0; p < Ports; ++p) {
        modems.push_back(std::make_unique<PtyModem>(PtyModem::Mode::Answers));
        ports[size_t(p)].PortName = "COM" + std::to_string(p + 1);
        devices.set(ports[size_t(p)].PortName, modems.back()->device());
    }
    ChildProcesses children;
    SystemPollingPorts world(devices, children);
    for (auto _ : state) {
        const TextList letters = world.probeAll(ports);
        if (letters != TextList(Ports, "M")) state.SkipWithError("a modem did not answer");
    }
}
BENCHMARK(ProbeEightModems)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
