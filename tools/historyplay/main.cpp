// historyplay: leaves a few days of read history in a data folder, played through the scheduler and
// the read history writer, so the history window and the fleet report show something real.
#include "Clock.h"
#include "DayPlayer.h"

#include <iostream>

namespace {
int usage() {
    std::cerr << "usage: historyplay --data FOLDER [--days N] [--ports N] [--seed S] [--today YYYY-MM-DD]\n"
                 "                   [VEHICLE=KIND]...\n"
                 "       KIND: modem, gprs, busy:DAYS, flaky (vehicles not named are modem)\n";
    return 2;
}
} // namespace

int main(int argc, char** argv) {
    PlayOptions options;
    options.today = SystemClock().now();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        try {
            if (arg == "--data" && i + 1 < argc) {
                options.dataFolder = argv[++i];
            } else if (arg == "--days" && i + 1 < argc) {
                options.days = std::stoi(argv[++i]);
            } else if (arg == "--ports" && i + 1 < argc) {
                options.ports = std::stoi(argv[++i]);
            } else if (arg == "--today" && i + 1 < argc) {
                const auto today = DateTime::parseDate(argv[++i]);
                if (!today) return usage();
                options.today = *today;
            } else if (arg == "--seed" && i + 1 < argc) {
                options.seed = unsigned(std::stoul(argv[++i]));
            } else if (const auto eq = arg.find('='); eq != std::string::npos && eq > 0) {
                const auto kind = ParseVehicleKind(arg.substr(eq + 1));
                if (!kind) return usage();
                options.kinds[arg.substr(0, eq)] = *kind;
            } else {
                return usage();
            }
        } catch (const std::exception&) {
            return usage();
        }
    }
    if (options.dataFolder.empty() || options.days < 1) return usage();
    try {
        const int lines = PlayPastDays(options, std::cerr);
        std::cout << "historyplay: " << options.days << " days played, " << lines << " history lines in "
                  << options.dataFolder << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "historyplay: " << e.what() << std::endl;
        return 1;
    }
}
