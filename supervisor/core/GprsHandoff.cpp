#include "GprsHandoff.h"

#include "FileIo.h"
#include "Utilities.h"

#include <set>
#include <stdexcept>

GprsTable ReadGprsTable(const std::string& path) {
    GprsTable table;
    std::set<std::string> names;
    // A line the file's writer would never make: shown short, so one bad line never floods the console.
    const auto skip = [&](std::string_view line, const std::string& why) {
        constexpr std::size_t Shown = 200;
        table.skipped.push_back({std::string(line.substr(0, Shown)), why});
    };
    const std::string bytes = ReadWholeFile(path);
    aktualne::ReadAktualneColumns(
        bytes, {aktualne::colNAZWA, aktualne::colODCZYT},
        [&](aktualne::VehicleRow&& row, std::string_view line) {
            aktualne::cutToWidths(row);
            if (!names.insert(row.NAZWA).second) {
                // Which of the two is the vehicle's is unknown: the first stays, as in a unique index.
                skip(line, "NAZWA powtórzona");
                return;
            }
            table.rows.push_back(std::move(row));
        },
        skip);
    return table;
}

GprsReads GprsReadsOf(const std::vector<aktualne::VehicleRow>& table) {
    GprsReads reads;
    for (const aktualne::VehicleRow& row : table)
        reads.emplace(row.NAZWA, row.ODCZYT);
    return reads;
}

void ApplyGprsReads(std::vector<RegisterRow>& rows, const GprsReads& reads, int dni, const DateTime& now) {
    for (RegisterRow& row : rows) {
        const auto it = reads.find(row.Auto);
        if (it == reads.end() || !it->second || !(it->second->addDays(dni) > now)) continue;
        row.CzasZdarzenia = TimeOfDay(now.secondsOfDay());
        row.DataZdarzenia = now.date();
        row.OstDobryOdczyt = *it->second;
        row.status = CycleStatus::NoFurtherAttempt;
        row.StatusKoncowy = Light::Green;
        row.Port.clear();
        row.zrodlo.assign(1, 'G');
    }
}

ServerCommand BeaconhallCommand(const std::string& programFolder, const std::string& parametr) {
    ServerCommand c;
    const std::string folder = JoinPath(programFolder, "GPRS");
    c.program = JoinPath(folder, "Beaconhall");
    c.workingFolder = folder;
    size_t pos = 0;
    while (pos < parametr.size()) {
        const size_t blank = parametr.find(' ', pos);
        const size_t end = blank == std::string::npos ? parametr.size() : blank;
        if (end > pos) c.arguments.push_back(parametr.substr(pos, end - pos));
        pos = end + 1;
    }
    return c;
}
