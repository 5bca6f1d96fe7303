/*
 * Measures how a real server copes when a whole fleet is due for download at once while other
 * vehicles keep sending positions. The server starts with a prepared table of vehicles; one thread
 * then plays the downloading devices, a second simulated fleet reports positions, and the calling
 * thread samples the server's memory and descriptors until the downloads end. Afterwards the
 * simulator's times, in seconds from the start, are joined by vehicle name with the stage offsets
 * in the server's log, in milliseconds from the report. Only downloads with every stage enter the
 * stage figures, and the rest of the output comes from the simulators, the error files and /proc.
 */
#include "FleetDownloads.h"

#include "BeaconhallProcess.h"
#include "Clock.h"
#include "DownloadFleet.h"
#include "FileText.h"
#include "PositionFleet.h"
#include "VehicleRow.h"

#include <array>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <sys/statvfs.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// The offsets of the server's line "D17 czasy pobierania [ms od raportu]: kolejka 1001, przyjecie
// 1003, ...", in its order; -1 for a stage not reached.
constexpr int ServerStages = 8;
using StageOffsets = std::array<double, ServerStages>;

std::map<std::string, StageOffsets> serverStages(const fs::path& folder) {
    static const std::string marker = " czasy pobierania [ms od raportu]: ";
    std::map<std::string, StageOffsets> byVehicle;
    // The older log is read first, so that a later line about the same vehicle can replace an
    // earlier one. A log that does not exist gives no lines.
    for (const char* name : {"log.txt.1", "log.txt"}) {
        std::ifstream in(folder / name, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find(marker);
            if (at == std::string::npos) continue;
            StageOffsets o;
            o.fill(-1);
            std::istringstream parts(line.substr(at + marker.size()));
            int i = 0;
            // The number is the last word of each part: " przyjecie 1003" gives 1003. A value that
            // begins with "-" becomes -1, and stages missing at the end of the line keep the -1
            // they were filled with.
            for (std::string part; i < ServerStages && std::getline(parts, part, ',');) {
                const auto space = part.find_last_of(' ');
                const std::string value = part.substr(space + 1);
                o[std::size_t(i++)] = value.rfind('-', 0) == 0 ? -1 : std::atof(value.c_str());
            }
            // The text before the marker is the key. try_emplace leaves an earlier entry in place,
            // so the next test decides which of the two stays.
            StageOffsets& kept = byVehicle.try_emplace(line.substr(0, at), o).first->second;
            // A vehicle's stored download is the one that sent the delete.
            if (kept[ServerStages - 1] < 0 || o[ServerStages - 1] >= 0) kept = o;
        }
    }
    return byVehicle;
}

// CPU seconds of the process's threads, summed by thread name.
std::map<std::string, double> threadCpu(pid_t pid) {
    std::map<std::string, double> cpu;
    std::error_code ec;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    // The error code form is used because the process is live: a failure to list its threads ends
    // the loop instead of throwing.
    for (auto it = fs::directory_iterator(tasks, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::ifstream stat(it->path() / "stat");
        const std::string all((std::istreambuf_iterator<char>(stat)), {});
        // A thread's name may itself contain brackets, so it runs from the first opening one to
        // the last closing one. A thread that ended after being listed gives an empty text and is
        // skipped.
        const auto open = all.find('('), close = all.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // Skips the bracket and the space after it, so the first word read is field 3 of the stat
        // line. Fields 14 and 15 are the user and system time.
        std::istringstream in(all.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && in >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        // The times are in clock ticks: at 100 ticks a second, 150 ticks are 1.5 s. Threads of the
        // same name are added up.
        cpu[all.substr(open + 1, close - open - 1)] += double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }
    return cpu;
}

std::map<std::string, double> minus(std::map<std::string, double> after,
                                    const std::map<std::string, double>& before) {
    // Works on its own copy of the later sample. A name absent from the earlier one belongs to
    // threads started since, and keeps its full time.
    for (auto& [name, seconds] : after)
        if (const auto it = before.find(name); it != before.end()) seconds -= it->second;
    return after;
}

// One stage over every stored download: its durations in milliseconds.
struct Stage {
    const char* name;
    std::vector<double> ms;
};

void printHistogram(const std::vector<Stage>& stages, double totalMs) {
    // Each bound is the highest value of its column, in milliseconds: 30 counts under "30" and 31
    // under "100". The counts have one place more than the bounds, for values above the last.
    static constexpr std::array<double, 9> bounds{10, 30, 100, 300, 1000, 3000, 10000, 30000, 100000};
    std::cout << "  stage histogram (downloads whose stage took up to ... ms; share: the stage's part of all "
                 "their time from the first report to the delete)\n"
              << "    " << std::left << std::setw(44) << "stage" << std::right << std::setw(9) << "p50"
              << std::setw(9) << "p99" << std::setw(9) << "max" << std::setw(7) << "share";
    for (const double b : bounds)
        std::cout << std::setw(7)
                  << (b >= 1000 ? std::to_string(int(b / 1000)) + "s" : std::to_string(int(b)));
    std::cout << std::setw(7) << "more"
              << "\n";
    for (const Stage& s : stages) {
        std::array<int, bounds.size() + 1> counts{};
        double sum = 0;
        for (const double v : s.ms) {
            sum += v;
            std::size_t b = 0;
            // Stops at the first bound not exceeded; past the last one, b is the index of the
            // extra "more" column.
            while (b < bounds.size() && v > bounds[b])
                ++b;
            ++counts[b];
        }
        // The share compares the stage's sum with the time of all downloads together, so a rare
        // but long stage shows up even when its median is small. A total of zero prints 0 instead
        // of dividing by it.
        std::cout << "    " << std::left << std::setw(44) << s.name << std::right << std::fixed
                  << std::setprecision(0) << std::setw(9) << percentile(s.ms, 0.5) << std::setw(9)
                  << percentile(s.ms, 0.99) << std::setw(9) << percentile(s.ms, 1.0) << std::setw(6)
                  << std::setprecision(1) << (totalMs > 0 ? 100.0 * sum / totalMs : 0.0) << "%";
        for (const int c : counts)
            std::cout << std::setw(7) << c;
        std::cout << "\n";
    }
}

// Bytes the run leaves on disk: every archive (data that does not compress: 262,294 bytes each), the
// raw log (surowe.txt, kept whole up to its size limit and one older generation), the vehicle logs.
std::uint64_t diskNeeded(int vehicles) {
    // Each vehicle is counted as 262,294 + 4,096 = 266,390 bytes and the logs as four times 100
    // MiB, so 1,000 vehicles need about 654 MiB. The 64-bit casts matter: in int the product would
    // overflow from 8,062 vehicles on.
    const std::uint64_t logLimit = std::uint64_t(100) << 20;
    return std::uint64_t(vehicles) * (262294 + 4096) + 4 * logLimit;
}
} // namespace

void FleetDownloads(const fs::path& root, int vehicles, int positions, int everyMs, bool perDownload,
                    const std::string& ini) {
    struct statvfs disk {};
    const std::uint64_t needed = diskNeeded(vehicles);
    // Counts the blocks open to ordinary users, not those reserved for root. If statvfs fails, the
    // free space is unknown and the benchmark runs anyway.
    if (::statvfs(root.c_str(), &disk) == 0 && std::uint64_t(disk.f_bavail) * disk.f_frsize < needed) {
        std::cout << "downloads: not run: " << std::uint64_t(disk.f_bavail) * disk.f_frsize / (1 << 20)
                  << " MiB free in " << root.string() << ", about " << needed / (1 << 20) << " MiB needed ("
                  << vehicles << " archives of 262,294 bytes and the raw log); free some space or set TMPDIR"
                  << std::endl;
        return;
    }
    // The fleet as the server knows it from yesterday, each vehicle with its device: the
    // position-only vehicles were read today, after the read moment (midnight), the others
    // yesterday, so they are due at their first report.
    std::vector<VehicleRow> fleetRows;
    // Taken once, so all the rows are dated from the same moment.
    const DateTime now = SystemClock().now();
    const auto add = [&](const std::string& name, const DateTime& read) {
        VehicleRow row;
        row.NAZWA = name;
        row.LICENCJA = "0012A4FF00003B01"; // the simulated devices' number
        row.ODCZYT = read;
        fleetRows.push_back(row);
    };
    for (int i = 0; i < positions; ++i)
        add("P" + std::to_string(i), now);
    for (int i = 0; i < vehicles; ++i)
        add("D" + std::to_string(i), now.addDays(-1));
    // The order is that of text, not of numbers: D10 comes before D2, and the D vehicles before
    // the P ones.
    std::sort(fleetRows.begin(), fleetRows.end(),
              [](const VehicleRow& a, const VehicleRow& b) { return a.NAZWA < b.NAZWA; });
    // Every device comes from 127.0.0.1: the bounds per address (downloads at once, new vehicles an
    // hour) would be all this measured.
    BeaconhallProcess server(
        root / "fleet",
        "Odpytywac=1\r\nGodzina=-1\r\nDownloadyNaAdres=100000\r\nNowePojazdyNaGodzine=0\r\n" + ini,
        aktualne::AktualneText(fleetRows));
    // Both samples are taken once the server exists and before any device connects, so the CPU
    // time of its start is not charged to the downloads.
    const ProcessSample before = server.sample();
    const auto threadsBefore = threadCpu(server.pid);
    FleetOptions options;
    options.port = server.port;
    options.vehicles = vehicles;
    // A device not asked for its data comes back at its next report, as the others report.
    options.reportAgain = std::chrono::milliseconds(everyMs);
    FleetResult fleet;
    PositionFleetOptions positionOptions;
    positionOptions.port = server.port;
    positionOptions.vehicles = positions;
    positionOptions.every = std::chrono::milliseconds(everyMs);
    // Created before the download thread and stopped after it has been joined, so positions are
    // under way for the whole of the downloads.
    auto reporting = std::make_unique<PositionFleet>(positionOptions);
    std::atomic<bool> done{false};
    std::thread downloads([&] {
        // The result is complete before the flag is set, and this thread reads it only after the
        // join.
        fleet = RunDownloadFleet(options);
        done = true;
    });
    long peakRss = 0;
    int peakDescriptors = 0;
    // The peaks are the highest of samples 100 ms apart, so a shorter spike may be missed.
    while (!done) {
        const ProcessSample s = server.sample();
        peakRss = std::max(peakRss, s.rssKb);
        peakDescriptors = std::max(peakDescriptors, s.descriptors);
        std::this_thread::sleep_for(100ms);
    }
    downloads.join();
    // Sampled before the position fleet is stopped, so the CPU figures cover downloads and
    // positions together but not the stopping.
    const ProcessSample after = server.sample();
    const auto threads = minus(threadCpu(server.pid), threadsBefore);
    const PositionFleetResult reports = reporting->stop();

    int archives = 0;
    // The comparison adds 1 for each file with the archive's extension and 0 for any other.
    for (const auto& e : fs::directory_iterator(server.folder))
        archives += e.path().extension() == ".sve";
    const auto stagesByVehicle = serverStages(server.folder);
    // The first stage comes from the simulator's times and the other eight from the server's
    // offsets, in the log's order; the loop below relies on offset s belonging to stage s + 1.
    std::vector<Stage> stages{{"a later report (the device was not asked)", {}},
                              {"report -> in line (the pause before the request)", {}},
                              {"in line -> admission (room in the budget)", {}},
                              {"admission -> request (the pause after it)", {}},
                              {"request -> first data", {}},
                              {"first data -> last page", {}},
                              {"last page -> archive stored", {}},
                              {"archive -> ODCZYT on disk", {}},
                              {"ODCZYT -> delete sent (the pause before it)", {}}};
    std::vector<double> archivedAt, total;
    double totalMs = 0;
    int withStages = 0;
    for (int i = 0; i < vehicles; ++i) {
        const FleetVehicle& v = fleet.vehicles[std::size_t(i)];
        const std::string name = options.prefix + std::to_string(i);
        const auto it = stagesByVehicle.find(name);
        // A vehicle without a delete, or without a line in the logs, is left out of the stage
        // figures.
        if (v.deleted < 0 || it == stagesByVehicle.end()) continue;
        const StageOffsets& o = it->second;
        // One missing stage excludes the download, as a -1 among the offsets would make the
        // differences below meaningless.
        if (std::find(o.begin(), o.end(), -1.0) != o.end()) continue;
        ++withStages;
        // How long the device had been reporting before the report that led to the request; 0 if
        // it was asked at its first.
        const double later = 1000.0 * (v.askedReport - v.firstReport);
        stages[0].ms.push_back(later);
        double previous = 0;
        for (int s = 0; s < ServerStages; ++s) {
            // Turns offsets from the report into durations: 1001 and 1003 give stages of 1001 and
            // 2 ms. The eight durations add up to the last offset, so together with the first
            // stage they make the download's total.
            stages[std::size_t(s) + 1].ms.push_back(o[std::size_t(s)] - previous);
            previous = o[std::size_t(s)];
        }
        // Offset 5 is the stored archive. Adding it to the report's time in seconds puts all
        // archives on one time axis, counted from the start.
        archivedAt.push_back(v.askedReport + o[5] / 1000.0);
        total.push_back(later + o[7]);
        totalMs += later + o[7];
        if (perDownload)
            std::cout << std::fixed << std::setprecision(3) << "  " << name << ": first report "
                      << v.firstReport << " s, asked at the report of " << v.askedReport
                      << " s; then in line " << o[0] / 1000 << ", admission " << o[1] / 1000 << ", request "
                      << o[2] / 1000 << ", first data " << o[3] / 1000 << ", last page " << o[4] / 1000
                      << ", archive " << o[5] / 1000 << ", ODCZYT " << o[6] / 1000 << ", delete "
                      << o[7] / 1000 << " s after it\n";
    }
    const std::string err2 = fileText(server.folder / "err2.txt");
    const std::string err = fileText(server.folder / "err.txt");
    // Counts answered positions only; those without an answer are reported separately as lost.
    const auto within =
        std::count_if(reports.waitsMs.begin(), reports.waitsMs.end(), [](double w) { return w <= 1000; });
    const double cpu = after.cpuSeconds - before.cpuSeconds;
    // The archives are counted on disk as a check on the simulator's own number of stored
    // downloads. CPU per archive divides by the files found and prints 0 if there are none.
    std::cout << std::fixed << std::setprecision(1) << "downloads: " << vehicles << " vehicles due at once, "
              << fleet.stored << " stored (" << archives << " archives), the last archive "
              << percentile(archivedAt, 1.0) << " s after the start (goal <= 180 s), half by "
              << percentile(archivedAt, 0.5) << " s; the last delete " << percentile(fleet.storedAt, 1.0)
              << " s; " << fleet.failed << " downloads failed; "
              << fleet.reports - fleet.stored - fleet.failed
              << " reports not followed by a request (such a device reports again after " << everyMs / 1000
              << " s)\n"
              << "  cut by the least rate (\"pobieranie zbyt wolne\"): "
              << count(err2, "pobieranie zbyt wolne")
              << "; sessions of vehicles failed: " << count(err, ", nrrej ") << "\n"
              << "  server CPU " << cpu << " s in " << fleet.seconds << " s: " << std::setprecision(1)
              << (archives ? 1000.0 * cpu / archives : 0.0) << " ms per archive; by thread:";
    // Threads that used less than 0.05 s are left out to keep the line short.
    for (const auto& [name, seconds] : threads)
        if (seconds >= 0.05) std::cout << " " << name << " " << seconds << " s";
    // What the failed sessions of vehicles said (the start's probe of the port sends no frame).
    std::map<std::string, int> failures;
    // Each pass moves one character past the last match, so the search goes on to the next entry
    // and ends when none is left.
    for (std::size_t at = 0; (at = err.find("sesja przerwana: ", at)) != std::string::npos; ++at) {
        const std::size_t end = err.find(")", at);
        if (err.substr(at, end - at).find(", nrrej ") == std::string::npos) continue;
        // Keeps the text between the 17 characters of the search phrase and " (adres", so sessions
        // that failed for the same reason at different addresses are counted together.
        ++failures[err.substr(at + 17, err.find(" (adres", at) - at - 17)];
    }
    for (const auto& [what, n] : failures)
        std::cout << "\n  failed " << n << " times: " << what;
    std::cout << "\n  peak RSS " << peakRss / 1024 << " MiB, peak descriptors " << peakDescriptors << "\n"
              << "  from the first report to the delete sent: p50 " << percentile(total, 0.5) / 1000
              << " s, p99 " << percentile(total, 0.99) / 1000 << " s, max " << percentile(total, 1.0) / 1000
              << " s (" << withStages << " downloads with every stage)\n";
    // The total has the same downloads behind it as the stages, so the shares add up to 100 %
    // apart from rounding.
    printHistogram(stages, totalMs);
    std::cout << "  positions meanwhile (" << positions << " vehicles, a report every " << everyMs / 1000
              << " s): " << reports.waitsMs.size() << " of " << reports.reports << " recorded, "
              << reports.lost << " not answered; within 1 s: "
              << (reports.waitsMs.empty() ? 0.0 : 100.0 * double(within) / double(reports.waitsMs.size()))
              << " %, p50 " << std::setprecision(0) << percentile(reports.waitsMs, 0.5) << " ms, p99 "
              << percentile(reports.waitsMs, 0.99) << " ms (goal <= 200 ms), max "
              << percentile(reports.waitsMs, 1.0) << " ms\n"
              << "  positions by when they were sent (s from the start: p50 / p99 / max ms):";
    // Shows whether waits grew at some point of the run, which the overall percentiles would hide.
    // Windows include their start and not their end: a position sent at 10.0 s belongs to 10-20.
    // sentAt and waitsMs are read with the same index, and the first window without a position
    // ends the list.
    for (double from = 0;; from += 10) {
        std::vector<double> window;
        for (std::size_t i = 0; i < reports.sentAt.size(); ++i)
            if (reports.sentAt[i] >= from && reports.sentAt[i] < from + 10)
                window.push_back(reports.waitsMs[i]);
        if (window.empty()) break;
        std::cout << std::setprecision(0) << " " << from << "-" << from + 10 << ": "
                  << percentile(window, 0.5) << " / " << percentile(window, 0.99) << " / "
                  << percentile(window, 1.0) << ";";
    }
    std::cout << std::endl;
}
