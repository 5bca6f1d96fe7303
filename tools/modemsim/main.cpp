// A GSM modem on a pseudo-terminal, for the demo and the tests: it answers every command line
// (ended by CR) with OK, or stays silent. It prints the device name of its port and keeps running
// until it is stopped.
//
//   modemsim [--silent] [--delay MS] [--link PATH]
//
// --link makes PATH a symbolic link to the port, so Ringwarden.ini can name a fixed device
// (section urzadzenia, COM1=PATH). It replaces only a symbolic link and refuses any other file at PATH.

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

// Makes path a symbolic link to the port. Only a symbolic link may be replaced (a port left by an
// earlier run); any other file at path stays as it is. An error text, empty on success.
std::string makeLink(const std::string& port, const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_symlink(status))
        return "it exists and is not a symbolic link";
    // A new link under a temporary name, renamed over the old one.
    const std::string temporary = path + ".modemsim-" + std::to_string(::getpid());
    std::filesystem::create_symlink(port, temporary, ec);
    if (!ec) std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return ec.message();
    }
    return {};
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
        const std::string error = makeLink(name, link);
        if (!error.empty()) {
            std::fprintf(stderr, "cannot link %s: %s\n", link.c_str(), error.c_str());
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
        // Only our own link goes: another run may have taken the name over meanwhile.
        std::error_code ec;
        if (std::filesystem::is_symlink(link, ec) && std::filesystem::read_symlink(link, ec) == name)
            std::filesystem::remove(link, ec);
    }
    ::close(master);
    ::close(slave);
    return 0;
}
