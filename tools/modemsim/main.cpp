// A GSM modem on a pseudo-terminal, for the demo and the tests: it answers every command line
// (ended by CR) with OK, or stays silent. It prints the device name of its port and keeps running
// until it is stopped.
//
//   modemsim [--silent] [--delay MS] [--link PATH]
//
// --link makes PATH a symbolic link to the port, so Ringwarden.ini can name a fixed device
// (section urzadzenia, COM1=PATH).

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

std::atomic<bool> stopRequested{false};

void onSignal(int) {
    stopRequested = true;
}

int usage() {
    std::fprintf(stderr, "usage: modemsim [--silent] [--delay MS] [--link PATH]\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    bool silent = false;
    int delayMs = 30;
    std::string link;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--silent")
            silent = true;
        else if (arg == "--delay" && i + 1 < argc)
            delayMs = std::atoi(argv[++i]);
        else if (arg == "--link" && i + 1 < argc)
            link = argv[++i];
        else
            return usage();
    }

    int master = -1;
    int slave = -1; // held open so the port exists while no program uses it
    char name[256];
    termios raw{};
    cfmakeraw(&raw);
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    if (!link.empty()) {
        std::error_code ec;
        std::filesystem::remove(link, ec);
        std::filesystem::create_symlink(name, link, ec);
        if (ec) {
            std::fprintf(stderr, "cannot link %s: %s\n", link.c_str(), ec.message().c_str());
            return 1;
        }
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::printf("%s\n", name);
    std::fflush(stdout);

    std::string line;
    while (!stopRequested) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0 || !(p.revents & POLLIN)) continue;
        char buf[256];
        const ssize_t n = ::read(master, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\r') {
                if (buf[i] != '\n') line.push_back(buf[i]);
                continue;
            }
            std::fprintf(stderr, "modemsim: %s\n", line.c_str());
            line.clear();
            if (silent) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            static const char answer[] = "\r\nOK\r\n";
            if (::write(master, answer, sizeof answer - 1) < 0) break;
        }
    }
    if (!link.empty()) {
        std::error_code ec;
        std::filesystem::remove(link, ec);
    }
    ::close(master);
    ::close(slave);
    return 0;
}
