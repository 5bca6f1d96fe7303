#include "ReportCommand.h"

#include "FileIo.h"
#include "HistorySettings.h"
#include "ReportBuilder.h"
#include "ReportFiles.h"
#include "RouteExportCommand.h"

#include <algorithm>
#include <ostream>

namespace {
namespace report_command {

const char* const usage =
    "Użycie: Beaconhall --raport RODZAJ POJAZD|wszystkie OD DO PLIK\n"
    "  RODZAJ: przejazdy, postoje, wizyty, podsumowanie (pojazdy i dni), kierowcy (kierowcy i dni)\n"
    "  OD, DO: RRRR-MM-DD lub RRRR-MM-DDTGG:MM, czas lokalny; DO samą datą obejmuje cały ten dzień\n"
    "  PLIK: .csv (UTF-8, średniki, przecinek dziesiętny) lub .xlsx (arkusz z sumami)\n";

} // namespace report_command
} // namespace

using namespace report_command;

int RunReportCommand(const std::vector<std::string>& args, const std::filesystem::path& programFolder,
                     std::ostream& out, std::ostream& err) {
    if (args.size() != 5) {
        err << usage;
        return 2;
    }
    const auto kind = ReportKindNamed(args[0]);
    const std::string& vehicle = args[1];
    const std::filesystem::path file = args[4];
    if (!kind) {
        err << "Nieznany rodzaj raportu: " << args[0] << "\n" << usage;
        return 2;
    }
    const auto range = ReadCommandRange(args[2], args[3], file, {".csv", ".xlsx"}, usage, err);
    if (!range) return 2;
    const DateTime *from = &range->from, *to = &range->to;
    const std::string& ext = range->extension;
    try {
        const HistorySettings settings = ReadHistorySettings(programFolder / "serwer.ini");
        const TripSettings trips = ReadTripSettings(programFolder / "serwer.ini");
        for (const std::string& problem : settings.problems)
            err << "Uwaga: serwer.ini: " << problem << "\n";
        for (const std::string& problem : trips.problems)
            err << "Uwaga: serwer.ini: " << problem << "\n";
        const auto store = OpenHistoryStore(settings, StoreUse::Read);
        const std::vector<std::string> known = store->vehicles();
        std::vector<std::string> vehicles;
        if (vehicle == "wszystkie") {
            vehicles = known;
        } else if (std::find(known.begin(), known.end(), vehicle) != known.end()) {
            vehicles = {vehicle};
        } else {
            err << "Pojazdu " << vehicle << " nie ma w historii (" << store->describe() << ")\n";
            return 1;
        }
        const ReportContext context = ReportContext::From(store->catalog(), trips.rules);
        ReportBuilder builder(*kind, context);
        const Instant start = InstantFromLocal(*from), end = InstantFromLocal(*to);
        for (const std::string& v : vehicles)
            builder.add(v, store->route(v, start, end));
        const ReportTable table = builder.table();
        WriteExportFile(file, ext == ".csv" ? ReportCsv(table) : ReportXlsx(table));
        out << "Raport " << args[0] << " (" << (vehicle == "wszystkie" ? "wszystkie pojazdy" : vehicle)
            << ") od " << MinutesText(*from) << " do " << MinutesText(*to)
            << ": wierszy: " << table.rows.size() << "; zapisano " << file.string() << "\n";
        return 0;
    } catch (const std::exception& e) {
        err << "Raport nieudany: " << e.what() << "\n";
        return 1;
    }
}
