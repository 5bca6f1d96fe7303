// online: one modem read of one vehicle for Ringwarden (see README.md).
//
//   online VEHICLE TELEPHONE DRIVERFILE LOGFILE PORTNAME COUNTER 2

#include "OnlineRead.h"
#include "ResultLine.h"
#include "ResultLog.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
std::atomic<bool> stopRequested{false};

void onSignal(int) {
    stopRequested = true;
}

std::chrono::seconds timeLimit() {
    // Tests shorten the read's limit; nothing else should.
    if (const char* text = std::getenv("ONLINE_TIME_LIMIT_SECONDS")) {
        const long seconds = std::strtol(text, nullptr, 10);
        if (seconds > 0) return std::chrono::seconds(seconds);
    }
    return std::chrono::minutes(20);
}

fs::path programFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}
} // namespace

int main(int argc, char* argv[]) {
    // On a full disk (or under a file-size limit) a write fails and the read ends with its code,
    // instead of the signal ending the program without a result line.
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);

    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::optional<ReadRequest> request = ParseArguments(arguments);
    if (!request) {
        std::fprintf(stderr, "usage: online VEHICLE TELEPHONE DRIVERFILE LOGFILE PORTNAME COUNTER 2\n");
        return ExitUsage;
    }
    QCoreApplication app(argc, argv);
    std::error_code ec;
    // Paths of the command line hold from the caller's folder; the read then works in the vehicle's.
    request->logFile = fs::absolute(request->logFile, ec).string();
    if (!request->driverFile.empty()) request->driverFile = fs::absolute(request->driverFile, ec).string();

    Trace trace;
    if (request->complete) {
        const fs::path folder = VehicleFolder(*request);
        fs::create_directory(folder, ec);
        // The archive writer logs into its current folder: here that is beside the vehicle's data.
        if (::chdir(folder.c_str()) == 0) trace.open((folder / "online.log").string());
        trace.note("read of " + request->vehicle + " at " + request->telephone + " on " + request->portName +
                   ", run " + request->counter);
    }
    const serialports::PortDevices devices((programFolder() / "Ringwarden.ini").string());
    SystemClock clock;
    ReadSettings settings;
    settings.timeLimit = timeLimit();
    bool written = false;
    const ResultCode code =
        RunRead(*request, devices, stopRequested, trace, clock, settings, [&](ResultCode c) {
            written =
                AppendResultLine(request->logFile, ResultLineText(request->counter, request->vehicle, c));
        });
    trace.note("result " + std::to_string(static_cast<int>(code)) + " " + ResultCodeName(code) +
               (written ? "" : ", result line NOT written"));
    if (!written)
        std::fprintf(stderr, "online: cannot write the result line to %s\n", request->logFile.c_str());
    return ExitStatusOf(code, written);
}
