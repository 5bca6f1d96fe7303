// devicesim: plays vehicle devices against a positioning server over TCP.
#include "DeviceSimulator.h"
#include "RoutePlan.h"

#include "Listener.h"

#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {
// The raw string ends at the first closing bracket followed directly by a double quote, so the
// text must not hold that pair. The defaults in brackets are typed by hand, not read from
// DeviceOptions, and have to be changed here whenever the real ones change.
void usage() {
    std::cout <<
        R"(usage: devicesim [options]
  --host ADDR            server address (127.0.0.1)
  --from ADDR            local address to connect from (127.0.0.2 plays another network)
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
  --date YYYY-MM-DD-HH-MM device time (the current time, UTC as devices keep it)
  --position LAT,LON     where the device reports (52.20575,19.20575)
  --speed-limit KMH      speed limit in the frame (90)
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
  --hang-up-on-repeat    end the connection at the first repeat request
  --close-after-markers  vanish right after the end markers
  --silent               send nothing and answer nothing
  --no-download          ignore the download request
  --no-confirm           do not answer the delete command
  --stay-after-confirm   keep the connection after "KKKKKK"
  --slow MS              pause between 512-byte chunks
  --vanish-after-frame MS close this long after the frame
  --limit MS             a device gives up after this (600000)
  --quiet                summary line only
A fleet on the move (one connection per report):
  --centre LAT,LON       vehicles start around this place and drive along road-like paths, speed
                         varying, now and then stopping or above the limit of their road
  --area KM              how far from the centre they start and drive (10)
  --reports N            reports per vehicle, 0 for without end (1)
  --every MS             pause between a vehicle's reports, after the server closes (5000)
  --fall-silent N        the last N vehicles of the fleet stop reporting...
  --silent-after N       ...after this many reports (2)
  --seed N               another fleet's paths (1)
A route played (one connection per report, on time):
  --route FILE           the route: "start LAT LON", then "stand SECONDS [engine]",
                         "drive LAT LON KMH [silent]" (silent: no coverage), "driver ABC"
  --route-every S        seconds of the route between reports (60)
  --time-scale N         the route's time runs N times faster than the clock (1)
  --distance UNITS       the distance counter at the start, in 100 m (123)
)";
}

} // namespace

// Collects the options into one DeviceOptions, runs the devices to the end and only then prints
// the results. Exit code 2 means a bad command line, 1 that fewer devices connected than were
// counted, 0 that all connected or that help was asked for.
int main(int argc, char** argv) {
    DeviceOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        }
        // "--port" gives "port"; a word without the two dashes leaves the name empty.
        const std::string name = a.rfind("--", 0) == 0 ? a.substr(2) : std::string();
        std::string value;
        // For an option that takes no value, value stays empty and the next word is read as an
        // option of its own.
        if (DeviceOptionTakesValue(name)) {
            if (i + 1 >= argc) {
                std::cerr << "devicesim: " << a << " needs a value\n";
                return 2;
            }
            // Moves the loop past the value. The word is taken as it stands, so a position with a
            // leading minus sign gets through.
            value = argv[++i];
        }
        // With an empty name the word is passed as typed, so a stray word reaches SetDeviceOption
        // instead of an empty text.
        const std::string error = SetDeviceOption(o, name.empty() ? a : name, value);
        if (!error.empty()) {
            std::cerr << "devicesim: " << error << "\n";
            usage();
            return 2;
        }
    }
    // Each open TCP connection holds a file descriptor, so the limit has to be raised before
    // RunDevices starts opening them.
    RaiseOpenFileLimit();
    std::vector<DeviceResult> results;
    const Summary s = RunDevices(o, results);
    if (!o.quiet) {
        for (const auto& r : results) {
            std::ostringstream commands;
            // The commands are joined by commas without spaces, as in "AC:0037,DC:0002", which
            // keeps them one field of the line below.
            for (std::size_t i = 0; i < r.commands.size(); ++i)
                commands << (i ? "," : "") << r.commands[i];
            std::cout << "device=" << r.index << " registration=" << r.registration
                      << " connected=" << r.connected << " frame=" << r.frameSent
                      << " commands=" << commands.str() << " closed_by=" << r.closedBy
                      << " held_ms=" << r.heldMs << "\n";
        }
    }
    // Equal endings are tallied by their full text: 200 devices with the same error give one line
    // with the count 200. This tally and the lines after it do not depend on quiet.
    std::map<std::string, int> errors;
    for (const auto& r : results)
        if (r.closedBy.rfind("error", 0) == 0 || r.closedBy == "timeout") ++errors[r.closedBy];
    for (const auto& [what, count] : errors)
        std::cout << "errors " << count << ": " << what << "\n";
    if (!o.route.empty()) {
        std::string error;
        // o.route is handed over as the route's text, not as a file name, and the plan is built
        // here only for its totals.
        const RoutePlan plan = RoutePlan::Parse(o.route, error);
        // The casts cut the fraction off instead of rounding: 1234.9 m prints as 1234.
        std::cout << "route length_m=" << static_cast<long long>(plan.Length())
                  << " duration_s=" << static_cast<long long>(plan.Duration()) << "\n";
    }
    std::cout << "summary devices=" << s.devices << " connected=" << s.connected << " frames=" << s.framesSent
              << " closed_by_server=" << s.closedByServer << " peak_open=" << s.peakOpen
              << " elapsed_ms=" << s.elapsedMs << std::endl;
    // Only connecting counts here: a device that connected and later ended with an error or a
    // timeout does not change the exit code.
    return s.connected == s.devices ? 0 : 1;
}
