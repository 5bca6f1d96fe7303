// devicesim: plays vehicle devices against a positioning server over TCP.
#include "DeviceSimulator.h"

#include "Listener.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {
void usage() {
    std::cout <<
        R"(usage: devicesim [options]
  --host ADDR            server address (127.0.0.1)
  --port N               server port (4500)
  --fleet N              distinct vehicles SIM0 .. SIM<N-1> (1)
  --prefix TEXT          registration prefix for a fleet (SIM)
  --registration TEXT    registration of a single vehicle
  --connections N        connections in all (one per vehicle)
  --concurrency N        connections open at once (all)
  --device-number HEX16  device number (0012A4FF00003B01)
  --speed HUNDREDTHS     speed in hundredths of km/h (4567)
  --engine on|off        engine bit (on)
  --gps A|V|X            GPS fix byte (A)
  --date YYYY-MM-DD-HH-MM device time (2024-05-24-10-00)
  --fuel TYPE,VALUE      fuel sensor type and reading (3,57)
  --driver ABC           driver identifier (none)
  --wrong-length         send a frame one byte too long
  --no-frame             connect and send nothing
  --pages N              pages in the download answer (3)
  --last-page N          page number in the end markers (pages-1)
  --end-markers N        end markers sent (2)
  --mismatched-markers   second end marker one page higher
  --bad-page P[,P...]    pages with a wrong checksum (repeatable)
  --missing-page P[,P...] pages left out (repeatable)
  --bad-copies N         send each bad page N times in the download (1)
  --pairs-in-data        page data hold the pairs AB CD and DC BA
  --bad-repeats N        repeat answers that are still bad, per page (0)
  --ignore-repeats       never answer a repeat request
  --close-after-markers  vanish right after the end markers
  --no-download          ignore the download request
  --no-confirm           do not answer the delete command
  --stay-after-confirm   keep the connection after "KKKKKK"
  --slow MS              pause between 512-byte chunks
  --vanish-after-frame MS close this long after the frame
  --limit MS             a device gives up after this (600000)
  --quiet                summary line only
)";
}

int number(const char* text) {
    return std::atoi(text);
}

// "1,2,5": every number of a comma-separated list.
void addNumbers(const char* text, std::set<int>& to) {
    std::istringstream in(text);
    std::string one;
    while (std::getline(in, one, ','))
        if (!one.empty()) to.insert(number(one.c_str()));
}

std::string hexBytes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}
} // namespace

int main(int argc, char** argv) {
    DeviceOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::cerr << "devicesim: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--host")
            o.host = value();
        else if (a == "--port")
            o.port = static_cast<std::uint16_t>(number(value()));
        else if (a == "--fleet")
            o.fleet = number(value());
        else if (a == "--prefix")
            o.prefix = value();
        else if (a == "--registration")
            o.registration = value();
        else if (a == "--connections")
            o.connections = number(value());
        else if (a == "--concurrency")
            o.concurrency = number(value());
        else if (a == "--device-number")
            o.deviceNumber = hexBytes(value());
        else if (a == "--speed")
            o.speedHundredths = number(value());
        else if (a == "--engine")
            o.engine = std::string(value()) == "on";
        else if (a == "--gps")
            o.gps = value()[0];
        else if (a == "--date") {
            if (std::sscanf(value(), "%d-%d-%d-%d-%d", &o.year, &o.month, &o.day, &o.hour, &o.minute) != 5) {
                std::cerr << "devicesim: bad --date\n";
                return 2;
            }
        } else if (a == "--fuel") {
            if (std::sscanf(value(), "%d,%d", &o.fuelType, &o.fuelValue) != 2) {
                std::cerr << "devicesim: bad --fuel\n";
                return 2;
            }
        } else if (a == "--driver")
            o.driver = value();
        else if (a == "--wrong-length")
            o.wrongLength = true;
        else if (a == "--no-frame")
            o.sendFrame = false;
        else if (a == "--pages")
            o.pages = number(value());
        else if (a == "--last-page")
            o.lastPage = number(value());
        else if (a == "--end-markers")
            o.endMarkers = number(value());
        else if (a == "--mismatched-markers")
            o.mismatchedMarkers = true;
        else if (a == "--bad-page")
            addNumbers(value(), o.badPages);
        else if (a == "--missing-page")
            addNumbers(value(), o.missingPages);
        else if (a == "--bad-copies")
            o.badCopies = number(value());
        else if (a == "--pairs-in-data")
            o.pairsInData = true;
        else if (a == "--bad-repeats")
            o.badRepeats = number(value());
        else if (a == "--ignore-repeats")
            o.answerRepeats = false;
        else if (a == "--close-after-markers")
            o.closeAfterMarkers = true;
        else if (a == "--no-download")
            o.answerDownload = false;
        else if (a == "--no-confirm")
            o.confirmDelete = false;
        else if (a == "--stay-after-confirm")
            o.stayAfterConfirm = true;
        else if (a == "--slow")
            o.slow = std::chrono::milliseconds(number(value()));
        else if (a == "--vanish-after-frame")
            o.vanishAfterFrame = std::chrono::milliseconds(number(value()));
        else if (a == "--limit")
            o.limit = std::chrono::milliseconds(number(value()));
        else if (a == "--quiet")
            o.quiet = true;
        else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else {
            std::cerr << "devicesim: unknown option " << a << "\n";
            usage();
            return 2;
        }
    }
    RaiseOpenFileLimit();
    std::vector<DeviceResult> results;
    const Summary s = RunDevices(o, results);
    if (!o.quiet) {
        for (const auto& r : results) {
            std::ostringstream commands;
            for (std::size_t i = 0; i < r.commands.size(); ++i)
                commands << (i ? "," : "") << r.commands[i];
            std::cout << "device=" << r.index << " registration=" << r.registration
                      << " connected=" << r.connected << " frame=" << r.frameSent
                      << " commands=" << commands.str() << " closed_by=" << r.closedBy
                      << " held_ms=" << r.heldMs << "\n";
        }
    }
    std::map<std::string, int> errors;
    for (const auto& r : results)
        if (r.closedBy.rfind("error", 0) == 0 || r.closedBy == "timeout") ++errors[r.closedBy];
    for (const auto& [what, count] : errors)
        std::cout << "errors " << count << ": " << what << "\n";
    std::cout << "summary devices=" << s.devices << " connected=" << s.connected << " frames=" << s.framesSent
              << " closed_by_server=" << s.closedByServer << " peak_open=" << s.peakOpen
              << " elapsed_ms=" << s.elapsedMs << std::endl;
    return s.connected == s.devices ? 0 : 1;
}
