// What the device checks cost the server: the CPU of a Beaconhall service per position frame with
// the checks on (DozwoloneSieci matched at every accept, each registration's device compared with
// its binding, the quota of new vehicles per address) against one with them off, on the same
// frames from the same loopback address. The two servers run side by side and the runs alternate,
// so a box busy with other work weighs on both alike; the median of each is compared.
//   known: a fleet of 1,000 vehicles already in both tables reports again and again
//   new:   every frame a registration neither server has seen (a binding made, a quota taken)
// Usage: trust_bench [--frames N] [--runs N]   (20,000 frames of known vehicles and a fifth as many new, 5
// runs)
#include "BenchPaths.h"
#include "BeaconhallProcess.h"

#include <iomanip>
#include <iostream>
#include <map>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

struct Server {
    const char* name;
    std::unique_ptr<BeaconhallProcess> process;
    std::unique_ptr<LockTail> recorded;
    std::size_t frames = 0;
    std::map<std::string, std::vector<double>> msPerFrame;

    void waitRecorded() {
        const auto until = SteadyClock::now() + 300s;
        while (recorded->count() < frames && SteadyClock::now() < until)
            std::this_thread::sleep_for(2ms);
    }
};

// devicesim's frames, each connection leaving after its frame; returns the frames it sent.
int send(const fs::path& root, std::uint16_t port, const std::vector<std::string>& fleet) {
    const fs::path out = root / "devicesim.out";
    fs::remove(out);
    std::vector<std::string> args{DEVICESIM_PATH,  "--port", std::to_string(port),   "--from", "127.0.0.2",
                                  "--concurrency", "100",    "--vanish-after-frame", "0",      "--quiet"};
    args.insert(args.end(), fleet.begin(), fleet.end());
    waitForProcess(spawnQuietly(args, root, out.string()));
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);)
        if (const auto at = line.find(" frames="); line.rfind("summary ", 0) == 0 && at != std::string::npos)
            return std::atoi(line.c_str() + at + 8);
    return 0;
}

double measure(Server& s, const fs::path& root, const std::vector<std::string>& fleet, int frames) {
    const double before = s.process->sample().cpuSeconds;
    const int sent = send(root, s.process->port, fleet);
    if (sent != frames)
        std::cout << "  (" << s.name << ": " << sent << " of " << frames << " frames sent)" << std::endl;
    s.frames += std::size_t(sent);
    s.waitRecorded();
    const double cpu = s.process->sample().cpuSeconds - before;
    return sent ? 1000.0 * cpu / sent : 0;
}

} // namespace

int main(int argc, char** argv) {
    int frames = 20000;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--frames") frames = std::atoi(argv[i + 1]);
        if (option == "--runs") runs = std::atoi(argv[i + 1]);
    }
    const fs::path root = fs::temp_directory_path() / ("trust_bench_" + std::to_string(::getpid()));
    fs::create_directories(root);
    // The history off in both: its work per frame would only hide what the checks add.
    const std::string history = "[Historia]\r\nWlaczona=0\r\n";
    Server off{"checks off", nullptr, nullptr, 0, {}};
    Server on{"checks on", nullptr, nullptr, 0, {}};
    off.process = std::make_unique<BeaconhallProcess>(
        root / "off",
        "Katalog=dane\r\nOdpytywac=0\r\nPowiazanieUrzadzen=0\r\nNowePojazdyNaGodzine=0\r\n" + history, "",
        std::vector<std::string>{"--usluga"});
    on.process = std::make_unique<BeaconhallProcess>(root / "on",
                                                     "Katalog=dane\r\nOdpytywac=0\r\nDozwoloneSieci=10.0.0.0/"
                                                     "8, 192.168.0.0/16, 2001:db8::/32, 127.0.0.0/8\r\n"
                                                     "PowiazanieUrzadzen=1\r\nNowePojazdyNaGodzine=100\r\n" +
                                                         history,
                                                     "", std::vector<std::string>{"--usluga"});
    for (Server* s : {&off, &on})
        s->recorded = std::make_unique<LockTail>(s->process->folder / "lock.txt", " wyjscie z blokady");
    // Every vehicle of the known fleet once, so both tables hold the same 1,000 rows.
    for (Server* s : {&off, &on}) {
        s->frames += std::size_t(send(root, s->process->port, {"--fleet", "1000", "--prefix", "K"}));
        s->waitRecorded();
    }
    std::cout << std::fixed;
    for (int run = 1; run <= runs; ++run) {
        // Which server goes first alternates too.
        Server* order[2] = {run % 2 ? &off : &on, run % 2 ? &on : &off};
        for (Server* s : order) {
            const double known = measure(
                *s, root, {"--fleet", "1000", "--prefix", "K", "--connections", std::to_string(frames)},
                frames);
            const int fresh = std::max(1, frames / 5);
            const double added = measure(
                *s, root, {"--fleet", std::to_string(fresh), "--prefix", "N" + std::to_string(run) + "_"},
                fresh);
            s->msPerFrame["known"].push_back(known);
            s->msPerFrame["new"].push_back(added);
            std::cout << "run " << run << ", " << s->name << ": " << std::setprecision(4) << known
                      << " ms CPU a frame of a known vehicle, " << added << " ms a frame of a new one"
                      << std::endl;
        }
    }
    for (const char* kind : {"known", "new"}) {
        const double a = percentile(off.msPerFrame[kind], 0.5);
        const double b = percentile(on.msPerFrame[kind], 0.5);
        std::cout << kind << " vehicles, median of " << runs << ": checks off " << std::setprecision(4) << a
                  << " ms, on " << b << " ms a frame; the checks cost " << std::setprecision(1)
                  << (a > 0 ? 100.0 * (b - a) / a : 0) << " % (goal under 5 %)" << std::endl;
    }
    off.process.reset();
    on.process.reset();
    fs::remove_all(root);
}
