// GSM modems on pseudo-terminals, for the demo and the tests. Each modem answers AT commands
// (ended by CR, no echo) with OK, and on ATD<number> answers as that number is set up: CONNECT 9600
// and a vehicle device playing over the line (devicesim's device), or BUSY, NO CARRIER, NO ANSWER,
// NO DIALTONE, ERROR. It prints the device name of each port, then one line per call, and keeps
// running until it is stopped. README.md beside this file lists the options.
//
// --link makes PATH a symbolic link to a port, so Ringwarden.ini can name a fixed device
// (section urzadzenia, COM1=PATH). It replaces only a symbolic link and refuses any other file at PATH.

#include "Modem.h"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> stopRequested{false};

void onSignal(int) {
    stopRequested = true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: modemsim [--modems N] [--link PATH]... [--silent] [--delay MS]\n"
                 "                [--connect-delay MS] [--number NUMBER=KIND[,option[=value]]...]...\n"
                 "  KIND: device (default), busy, no-carrier, no-answer, no-dialtone, error\n"
                 "  options of a device: devicesim's option names without dashes, lists with ':'\n"
                 "  (pages=8,bad-page=1:2,registration=WX1234), and drop-after=BYTES\n");
    return 2;
}

bool toInt(const char* text, int& out) {
    const std::string s(text);
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && ptr == s.data() + s.size() && !s.empty() && out >= 0;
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

// Only our own link goes: another run may have taken the name over meanwhile.
void removeLink(const std::string& link, const std::string& port) {
    std::error_code ec;
    if (std::filesystem::is_symlink(link, ec) && std::filesystem::read_symlink(link, ec) == port)
        std::filesystem::remove(link, ec);
}

struct Port {
    int master = -1;
    std::string name;
    std::string link;
};

} // namespace

int main(int argc, char* argv[]) {
    ModemSettings settings;
    int modems = 0;
    std::vector<std::string> links;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        int ms = 0;
        if (arg == "--silent") {
            settings.silent = true;
        } else if (arg == "--delay" && hasValue && toInt(argv[i + 1], ms)) {
            settings.answerDelay = std::chrono::milliseconds(ms);
            ++i;
        } else if (arg == "--connect-delay" && hasValue && toInt(argv[i + 1], ms)) {
            settings.connectDelay = std::chrono::milliseconds(ms);
            ++i;
        } else if (arg == "--modems" && hasValue && toInt(argv[i + 1], modems) && modems > 0) {
            ++i;
        } else if (arg == "--link" && hasValue) {
            links.push_back(argv[++i]);
        } else if (arg == "--number" && hasValue) {
            const std::string error = settings.numbers.Add(argv[++i]);
            if (!error.empty()) {
                std::fprintf(stderr, "modemsim: --number %s: %s\n", argv[i], error.c_str());
                return 2;
            }
        } else {
            return usage();
        }
    }
    if (modems == 0) modems = std::max<int>(1, static_cast<int>(links.size()));
    if (static_cast<int>(links.size()) > modems) {
        std::fprintf(stderr, "modemsim: more --link than modems\n");
        return 2;
    }

    std::vector<Port> ports(static_cast<std::size_t>(modems));
    for (std::size_t m = 0; m < ports.size(); ++m) {
        int slave = -1;
        char name[256];
        termios raw{};
        cfmakeraw(&raw);
        if (::openpty(&ports[m].master, &slave, name, &raw, nullptr) != 0) {
            std::perror("openpty");
            return 1;
        }
        // The modem learns of a reader's hang-up by the slave side closing, so it keeps no slave
        // open of its own; the port stays, with its settings, as long as the master is open.
        ::close(slave);
        ::fcntl(ports[m].master, F_SETFL, ::fcntl(ports[m].master, F_GETFL) | O_NONBLOCK);
        ports[m].name = name;
        if (m < links.size()) {
            const std::string error = makeLink(name, links[m]);
            if (error.empty()) {
                ports[m].link = links[m];
            } else {
                std::fprintf(stderr, "cannot link %s: %s\n", links[m].c_str(), error.c_str());
                for (const Port& p : ports)
                    if (!p.link.empty()) removeLink(p.link, p.name);
                return 1;
            }
        }
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    for (const Port& p : ports)
        std::printf("%s\n", p.name.c_str());
    std::fflush(stdout);

    std::mutex printing;
    auto report = [&printing](const std::string& line) {
        std::lock_guard lock(printing);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    std::vector<std::thread> threads;
    for (std::size_t m = 0; m < ports.size(); ++m)
        threads.emplace_back([&, m] {
            Modem modem(static_cast<int>(m), ports[m].master, settings, stopRequested, report);
            modem.Run();
        });
    for (std::thread& t : threads)
        t.join();
    for (const Port& p : ports) {
        if (!p.link.empty()) removeLink(p.link, p.name);
        ::close(p.master);
    }
    return 0;
}
