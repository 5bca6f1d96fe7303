// killstress: kills Beaconhall or Ringwarden with SIGKILL at random moments while they save, restarts
// them and checks that nothing they wrote is corrupt or lost. Exits 1 on any failure.
#include "BeaconhallStress.h"
#include "RingwardenStress.h"

#include <chrono>
#include <clocale>
#include <iostream>
#include <string>

namespace {
int usage() {
    std::cerr << "usage: killstress beaconhall|ringwarden|both [--rounds N] [--seed S] [--work FOLDER]\n"
                 "                  [--beaconhall PROGRAM] [--ringwarden PROGRAM]\n";
    return 2;
}
} // namespace

int main(int argc, char** argv) {
    // Rows are compared as the server writes them, with the decimal separator of the same settings.
    std::setlocale(LC_NUMERIC, "");
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (mode != "beaconhall" && mode != "ringwarden" && mode != "both") return usage();
    StressOptions base;
    base.seed = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    std::filesystem::path work = std::filesystem::temp_directory_path() / "killstress";
    std::filesystem::path beaconhall = BEACONHALL_PATH, ringwarden = RINGWARDEN_PATH;
    for (int i = 2; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        try {
            if (name == "--rounds")
                base.rounds = std::stoi(value);
            else if (name == "--seed")
                base.seed = std::stoull(value);
            else if (name == "--work")
                work = value;
            else if (name == "--beaconhall")
                beaconhall = value;
            else if (name == "--ringwarden")
                ringwarden = value;
            else
                return usage();
        } catch (const std::exception&) {
            return usage();
        }
    }
    if (base.rounds < 1) return usage();
    std::cout << "killstress " << mode << " rounds=" << base.rounds << " seed=" << base.seed << std::endl;
    bool ok = true;
    if (mode != "ringwarden") {
        StressOptions o = base;
        o.work = work / "beaconhall";
        o.program = beaconhall;
        ok = RunBeaconhallStress(o) && ok;
    }
    if (mode != "beaconhall") {
        StressOptions o = base;
        o.work = work / "ringwarden";
        o.program = ringwarden;
        ok = RunRingwardenStress(o) && ok;
    }
    return ok ? 0 : 1;
}
