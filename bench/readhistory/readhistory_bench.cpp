// Ringwarden's office view over a fleet with a year of read history per vehicle:
//  1. start-up (the register loaded, no port) of the same register without and with the history files:
//     start-up reads no history, so the two should not differ;
//  2. the history window of one vehicle opened and painted: a vehicle read at the first attempt most
//     days, and one with ten attempts every day of the year;
//  3. the fleet report as `Ringwarden --raport` makes it: settings, register, the last 30 days of every
//     history, the file written (CSV and PDF).
// Usage: readhistory_bench [--vehicles N (5000)] [--days D (365)] [--folder PATH] [--keep]
// The fleet is generated once in PATH (default /tmp/kesta_readhistory_bench) and reused while it is kept.
#include "Clock.h"
#include "ReadHistory.h"
#include "ReportCommand.h"
#include "RingwardenCore.h"
#include "Timed.h"
#include "supervisor_FakeOperator.h"
#include "ufrmHistoria.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

const DateTime Now = DateTime::fromParts(2025, 6, 30, 16, 0);
const int FailureCodes[] = {-8, -10, -9, -17, -15, -13};

std::string vehicleName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "V%05d", i);
    return name;
}

// One vehicle's year: a GPRS download every night (every fifth vehicle), or modem reads from its start
// time, each failing with a chance of one in five and retried half an hour later, four at most.
// The first vehicle is tried ten times every day. Returns the last good read.
std::optional<DateTime> writeYear(const fs::path& file, int vehicle, int days) {
    std::mt19937 draw{unsigned(vehicle)};
    std::string text = "# czas\tport\tnr\tkod\tzrodlo\tczas trwania [s]\tznaczenie\r\n";
    std::optional<DateTime> last;
    int counter = 0;
    for (int d = days - 1; d >= 0; --d) {
        const DateTime day = Now.date().addDays(-d);
        ReadAttempt a;
        if (vehicle % 5 == 0) {
            a.time = day.addSeconds(2 * 3600 + int(draw() % 3600));
            a.code = 1;
            a.source = 'G';
            text += HistoryLineText(a);
            last = a.time;
            continue;
        }
        const int attempts = vehicle == 1 ? 10 : 4;
        DateTime at = day.addSeconds(6 * 3600 + 60 * (vehicle % 600));
        for (int n = 0; n < attempts; ++n, at = at.addSeconds(1800)) {
            const bool good = vehicle == 1 ? n == attempts - 1 : draw() % 5 != 0 || n == attempts - 1;
            a.time = at;
            a.port = "COM" + std::to_string(1 + vehicle % 4);
            a.counter = ++counter;
            a.code = good ? 1 : FailureCodes[draw() % std::size(FailureCodes)];
            a.durationSeconds = int(20 + draw() % 200);
            text += HistoryLineText(a);
            if (good) {
                last = at;
                break;
            }
        }
    }
    std::ofstream(file, std::ios::binary) << text;
    return last;
}

// <root>/<name>/Ringwarden.ini and its data folder with the vehicles, their history files or not.
void makeFleet(const fs::path& root, const std::string& name, int vehicles, int days, bool history) {
    const fs::path program = root / name;
    const fs::path data = program / "Data";
    fs::create_directories(data);
    std::ofstream(program / "Ringwarden.ini", std::ios::binary)
        << "[database]\r\ninit=x\r\n[online]\r\ndestfolder=" << data.string() << "\r\n";
    for (int i = 1; i <= vehicles; ++i) {
        const fs::path folder = data / vehicleName(i);
        fs::create_directories(folder);
        const std::optional<DateTime> last = writeYear(folder / HistoryFileName, i, days);
        if (!history) fs::remove(folder / HistoryFileName);
        std::ostringstream config;
        config << "[config]\r\ntelefon=600" << i
               << "\r\nstarttime=" << TimeFromMinutes(360 + i % 600).isoTime() << "\r\naktualizowac=T\r\n";
        for (const char* key : DayKeys)
            config << key << "=T\r\n";
        config << "[status]\r\nstan=0\r\ndata=" << Now.addDays(-1).isoDate()
               << "\r\nczas=10:00:00\r\nostakt=" << (last ? last->isoDateTime() : "")
               << "\r\nzrodlo=" << (i % 5 == 0 ? "G" : "M") << "\r\n";
        std::ofstream(folder / "config.ini", std::ios::binary) << config.str();
    }
}

double ms(SteadyClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string figures(const Figures& f) {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(1);
    out << "median " << f.median << " ms, max " << f.max << " ms";
    return out.str();
}

uintmax_t folderBytes(const fs::path& folder) {
    uintmax_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) bytes += e.file_size();
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform's note on every window shown would bury the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (!text.contains(QLatin1String("does not support"))) std::cerr << text.toStdString() << std::endl;
    });
    QApplication app(argc, argv);
    int vehicles = 5000, days = 365;
    fs::path root = fs::temp_directory_path() / "kesta_readhistory_bench";
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--vehicles" && i + 1 < argc)
            vehicles = std::stoi(argv[++i]);
        else if (arg == "--days" && i + 1 < argc)
            days = std::stoi(argv[++i]);
        else if (arg == "--folder" && i + 1 < argc)
            root = argv[++i];
        else if (arg == "--keep")
            keep = true;
        else {
            std::cerr << "usage: readhistory_bench [--vehicles N] [--days D] [--folder PATH] [--keep]\n";
            return 2;
        }
    }
    const fs::path ready = root / ("ready_" + std::to_string(vehicles) + "_" + std::to_string(days));
    if (!fs::exists(ready)) {
        fs::remove_all(root);
        const auto start = SteadyClock::now();
        makeFleet(root, "plain", vehicles, days, false);
        makeFleet(root, "history", vehicles, days, true);
        std::ofstream{ready};
        std::cout << "fleet made in " << ms(SteadyClock::now() - start) / 1000 << " s" << std::endl;
    }
    const fs::path data = root / "history" / "Data";
    size_t lines = 0;
    for (int i = 1; i <= vehicles; ++i)
        lines += ReadHistoryFile((data / vehicleName(i) / HistoryFileName).string()).entries.size();
    std::cout << vehicles << " vehicles, " << days << " days of history each: " << lines << " lines, "
              << folderBytes(data) / 1000000 << " MB (files warm in the page cache)" << std::endl;

    FakeClock clock(Now);
    FakeOperator op;
    // The two registers in turn, so a busy moment of the machine falls on both alike.
    std::map<std::string, std::vector<double>> startUps;
    for (int run = 0; run < 7; ++run) {
        for (const char* name : {"history", "plain"}) {
            const auto start = SteadyClock::now();
            RingwardenCore core((root / name).string(), clock, op);
            if (!core.startUp() || core.Dane().rowCount() != vehicles)
                throw std::runtime_error("start-up failed");
            startUps[name].push_back(ms(SteadyClock::now() - start));
        }
    }
    for (const char* name : {"plain", "history"}) {
        std::vector<double>& t = startUps[name];
        std::sort(t.begin(), t.end());
        std::cout << "start-up, register of " << vehicles
                  << (std::string(name) == "plain" ? " without" : " with")
                  << " history files: " << figures({t[t.size() / 2], t.back()}) << " (7 runs)" << std::endl;
    }

    size_t shown = 0;
    const auto openWindow = [&](const std::string& file, int vehicle) {
        TfrmHistoria window(vehicleName(vehicle), file, clock, op);
        window.show();
        window.grab(); // painted
        QApplication::processEvents();
        shown = size_t(window.model().rowCount());
    };
    // In Ringwarden the main window has loaded fonts and styles before any history window opens.
    const Figures first =
        timed(1, [&] { openWindow((data / vehicleName(3) / HistoryFileName).string(), 3); });
    std::cout << "first window of the process (fonts and styles loaded): " << figures(first) << std::endl;
    for (int vehicle : {2, 1}) {
        const std::string file = (data / vehicleName(vehicle) / HistoryFileName).string();
        const Figures f = timed(20, [&] { openWindow(file, vehicle); });
        std::cout << "history window of " << vehicleName(vehicle) << " ("
                  << ReadHistoryFile(file).entries.size() << " lines, " << shown
                  << " shown for 30 days), open and painted: " << figures(f) << std::endl;
    }

    std::ostringstream out, err;
    for (const char* type : {"csv", "pdf"}) {
        const std::string file = (root / ("raport." + std::string(type))).string();
        const Figures f = timed(3, [&] {
            if (RunFleetReportCommand((root / "history").string(), file, clock, out, err) != 0)
                throw std::runtime_error("report failed: " + err.str());
        });
        std::cout << "fleet report, " << type << " (" << fs::file_size(file) / 1000
                  << " kB), settings, register, "
                  << "30 days of every history, file: " << figures(f) << std::endl;
    }
    if (!keep) fs::remove_all(root);
    return 0;
}
