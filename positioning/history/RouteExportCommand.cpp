#include "RouteExportCommand.h"

#include "FileIo.h"
#include "HistorySettings.h"
#include "RouteExport.h"
#include "RouteSummary.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace {
namespace route_command {

const char* const usage =
    "Użycie: Beaconhall --eksport-trasy POJAZD OD DO PLIK\n"
    "  OD, DO: RRRR-MM-DD lub RRRR-MM-DDTGG:MM, czas lokalny; DO samą datą obejmuje cały ten dzień\n"
    "  PLIK: .gpx (GPX 1.1) lub .csv (UTF-8, średniki, przecinek dziesiętny)\n";

std::optional<DateTime> parseMoment(const std::string& text, bool& dateOnly) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    int used = 0;
    if (text.size() == 10 && std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) == 3 &&
        used == 10) {
        dateOnly = true;
        return DateTime::tryFromParts(y, mo, d);
    }
    if (text.size() == 16 &&
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d%n", &y, &mo, &d, &h, &mi, &used) == 5 && used == 16 &&
        std::all_of(text.begin(), text.end(),
                    [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == 'T' || c == ':'; })) {
        dateOnly = false;
        return DateTime::tryFromParts(y, mo, d, h, mi);
    }
    return std::nullopt;
}

std::string durationText(std::chrono::seconds s) {
    const auto minutes = s.count() / 60;
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

} // namespace route_command
} // namespace

using namespace route_command;

std::optional<DateTime> RangeStart(const std::string& text) {
    bool dateOnly = false;
    return parseMoment(text, dateOnly);
}

std::optional<DateTime> RangeEnd(const std::string& text) {
    bool dateOnly = false;
    auto moment = parseMoment(text, dateOnly);
    if (moment && dateOnly) moment = moment->addDays(1);
    return moment;
}

std::string MinutesText(const DateTime& t) {
    return t.isoDate() + " " + t.isoTime().substr(0, 5);
}

std::optional<CommandRange> ReadCommandRange(const std::string& fromText, const std::string& toText,
                                             const std::filesystem::path& file,
                                             const std::vector<std::string>& extensions,
                                             std::string_view usage, std::ostream& err) {
    const auto from = RangeStart(fromText);
    const auto to = RangeEnd(toText);
    if (!from || !to) {
        err << "Zła data: " << (!from ? fromText : toText) << "\n" << usage;
        return std::nullopt;
    }
    if (*to <= *from) {
        err << "Koniec zakresu " << toText << " nie leży po jego początku " << fromText << "\n";
        return std::nullopt;
    }
    std::string ext = file.extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) {
        std::string listed;
        for (const std::string& e : extensions)
            listed += (listed.empty() ? "" : " lub ") + e;
        err << "Nieznany format pliku " << file.string() << ": rozszerzenie " << listed << "\n" << usage;
        return std::nullopt;
    }
    return CommandRange{*from, *to, ext};
}

int RunRouteExportCommand(const std::vector<std::string>& args, const std::filesystem::path& programFolder,
                          std::ostream& out, std::ostream& err) {
    if (args.size() != 4) {
        err << usage;
        return 2;
    }
    const std::string& vehicle = args[0];
    const std::filesystem::path file = args[3];
    const auto range = ReadCommandRange(args[1], args[2], file, {".gpx", ".csv"}, usage, err);
    if (!range) return 2;
    const DateTime *from = &range->from, *to = &range->to;
    const std::string& ext = range->extension;
    try {
        const HistorySettings settings = ReadHistorySettings(programFolder / "serwer.ini");
        for (const std::string& problem : settings.problems)
            err << "Uwaga: serwer.ini: " << problem << "\n";
        const auto store = OpenHistoryStore(settings, StoreUse::Read);
        const auto points = store->route(vehicle, InstantFromLocal(*from), InstantFromLocal(*to));
        if (points.empty()) {
            const auto known = store->vehicles();
            if (std::find(known.begin(), known.end(), vehicle) == known.end()) {
                err << "Pojazdu " << vehicle << " nie ma w historii (" << store->describe() << ")\n";
                return 1;
            }
        }
        const RouteExportOptions options{.server = settings.exportServer};
        WriteExportFile(file, ext == ".gpx" ? RouteGpx(vehicle, points, options) : RouteCsv(points, options));
        const RouteSummary summary = SummarizeRoute(points);
        out << "Trasa " << vehicle << " od " << MinutesText(*from) << " do " << MinutesText(*to)
            << ": punktów: " << summary.points
            << ", dystans: " << DecimalText(summary.distanceM / 1000, 1, ',')
            << " km, jazda: " << durationText(summary.driving) << ", postojów ponad "
            << std::chrono::duration_cast<std::chrono::minutes>(RouteRules{}.shortestStop).count()
            << " min: " << summary.stops.size() << "; zapisano " << file.string() << "\n";
        return 0;
    } catch (const std::exception& e) {
        err << "Eksport trasy nieudany: " << e.what() << "\n";
        return 1;
    }
}
