#include "DayPlayer.h"

#include "Cp1250.h"
#include "ReaderResultCodes.h"
#include "ResultLine.h"
#include "Utilities.h"

#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>

#include <unistd.h>

namespace fs = std::filesystem;
using readercodes::ResultCode;

std::optional<VehicleKind> ParseVehicleKind(const std::string& text) {
    if (text == "modem") return VehicleKind{VehicleKind::Modem};
    if (text == "gprs") return VehicleKind{VehicleKind::Gprs};
    if (text == "flaky") return VehicleKind{VehicleKind::Flaky};
    if (text.starts_with("busy:")) {
        try {
            const int days = std::stoi(text.substr(5));
            if (days >= 0) return VehicleKind{VehicleKind::BusyLately, days};
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

namespace {

// Readers that take their time and answer by the vehicle's kind.
class PlayedReaders : public PollingPorts {
  public:
    PlayedReaders(const PlayOptions& options, std::vector<TPortRec>& ports)
        : m_options(options), m_ports(ports), m_random(options.seed) {}

    DateTime now;

    TextList probeAll(const std::vector<TPortRec>& ports) override { return TextList(ports.size(), "M"); }
    bool isPortFree(const TPortRec&) override { return true; }
    bool startReader(size_t i, const ReaderCommand& command) override {
        const auto [code, seconds] = outcome(command.arguments.at(0));
        m_running[i] = {now.addSeconds(seconds),
                        ResultLineText(command.arguments.at(5), command.arguments.at(0), code)};
        return true;
    }
    bool readerRunning(size_t i) override {
        finishEnded();
        return m_running.count(i) > 0;
    }
    std::optional<DateTime> readerEndedAt(size_t i) override {
        const auto it = m_ended.find(i);
        return it == m_ended.end() ? std::nullopt : std::optional<DateTime>(it->second);
    }
    // Readers whose time is up write their line and end.
    void finishEnded() {
        for (auto it = m_running.begin(); it != m_running.end();) {
            if (it->second.end > now) {
                ++it;
                continue;
            }
            std::ofstream(m_ports.at(it->first).LogFile, std::ios::app | std::ios::binary) << it->second.line;
            m_ended[it->first] = it->second.end;
            it = m_running.erase(it);
        }
    }

  private:
    struct Running {
        DateTime end;
        std::string line;
    };

    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    std::pair<ResultCode, int> outcome(const std::string& vehicle) {
        const auto kind = m_options.kinds.find(FromCp1250(vehicle).toStdString());
        const VehicleKind k = kind == m_options.kinds.end() ? VehicleKind{} : kind->second;
        const DateTime busyFrom = m_options.today.date().addDays(-k.days);
        if (k.kind == VehicleKind::BusyLately && now >= busyFrom) return {ResultCode::Busy, between(12, 25)};
        const int failPercent = k.kind == VehicleKind::Flaky ? 50 : k.kind == VehicleKind::Gprs ? 0 : 15;
        if (between(1, 100) > failPercent) return {ResultCode::Success, between(70, 230)};
        static const std::pair<ResultCode, int> failures[] = {
            {ResultCode::Busy, 18},          {ResultCode::NoAnswer, 50},    {ResultCode::NoCarrier, 25},
            {ResultCode::PageStaysBad, 150}, {ResultCode::CarrierLost, 95},
        };
        const auto& f = failures[size_t(between(0, int(std::size(failures)) - 1))];
        return {f.first, f.second + between(0, 20)};
    }

    const PlayOptions& m_options;
    std::vector<TPortRec>& m_ports;
    std::mt19937 m_random;
    std::map<size_t, Running> m_running;
    std::map<size_t, DateTime> m_ended;
};

} // namespace

int PlayPastDays(const PlayOptions& options, std::ostream& log) {
    std::vector<RegisterRow> rows;
    std::vector<std::string> errors;
    const DateTime first = options.today.date().addDays(-options.days);
    LoadRegisterRows(options.dataFolder, first, rows, errors);
    for (const std::string& e : errors)
        log << FromCp1250(e).toStdString() << "\n";
    if (rows.empty()) throw std::runtime_error("no vehicles in " + options.dataFolder);

    // The readers' result lines go to per-port files of a scratch folder, never into the data folder.
    const fs::path scratch = fs::temp_directory_path() / ("historyplay_" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    std::vector<TPortRec> ports(size_t(std::max(1, options.ports)));
    for (size_t p = 0; p < ports.size(); ++p) {
        ports[p].PortName = "COM" + std::to_string(p + 1);
        ports[p].LogFile = (scratch / (ports[p].PortName + ".txt")).string();
        std::ofstream(ports[p].LogFile);
    }
    PlayedReaders world(options, ports);
    Scheduler scheduler(ports, world, "/played");
    std::vector<ReadAttempt> attempts;
    ReadHistoryWriter history;
    history.configure(options.dataFolder, 365);

    std::mt19937 nights(options.seed + 1);
    GprsReads reads;
    int lines = 0;
    for (DateTime now = first; now < options.today.date(); now = now.addSeconds(60)) {
        world.now = now;
        world.finishEnded();
        if (now.secondsOfDay() == 0) // tonight's GPRS downloads, some time between 1 and 5 o'clock
            for (const auto& [name, kind] : options.kinds)
                if (kind.kind == VehicleKind::Gprs)
                    reads[ToCp1250(QString::fromStdString(name))] =
                        now.addSeconds(std::uniform_int_distribution<int>(3600, 5 * 3600)(nights));
        GprsReads known; // what Aktualne.txt would hold at this moment
        for (const auto& [name, odczyt] : reads)
            if (odczyt && *odczyt <= now) known[name] = odczyt;
        scheduler.beginTick();
        ApplyGprsReads(rows, known, 3, now);
        const std::vector<ReadAttempt> fresh = history.newGprsReads(rows, known);
        attempts.insert(attempts.end(), fresh.begin(), fresh.end());
        scheduler.ResetDailyCycle(rows, now);
        for (ReadAttempt& a : scheduler.CollectResults(rows, now))
            attempts.push_back(std::move(a));
        TextList letters;
        for (ReadAttempt& a : scheduler.StartDueReads(rows, now, letters))
            attempts.push_back(std::move(a));
        lines += int(attempts.size());
        for (const std::string& e : history.record(attempts, now))
            log << e << "\n";
        attempts.clear();
    }
    fs::remove_all(scratch);
    for (const std::string& e : SaveStatusRows(options.dataFolder, rows))
        log << e << "\n";
    return lines;
}
