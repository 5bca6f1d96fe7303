/*
 * Runs the command that exports events of one vehicle, or of all, to a CSV or XLSX file. It checks
 * the arguments, queries the store opened for reading, builds the table and writes it. The result
 * is the exit code: 2 for wrong arguments, 1 for an unknown vehicle or a failure, 0 when the file
 * is written.
 */
#include "EventsCommand.h"

#include "EventTable.h"
#include "FileIo.h"
#include "HistorySettings.h"
#include "ReportFiles.h"
#include "RouteExportCommand.h"

#include <algorithm>
#include <ostream>

namespace {
namespace events_command {

const char* const usage =
    "Użycie: Beaconhall --zdarzenia POJAZD|wszystkie OD DO PLIK\n"
    "  OD, DO: RRRR-MM-DD lub RRRR-MM-DDTGG:MM, czas lokalny; DO samą datą obejmuje cały ten dzień\n"
    "  PLIK: .csv (UTF-8, średniki, przecinek dziesiętny) lub .xlsx (arkusz)\n";

} // namespace events_command
} // namespace

using namespace events_command;

int RunEventsCommand(const std::vector<std::string>& args, const std::filesystem::path& programFolder,
                     std::ostream& out, std::ostream& err) {
    if (args.size() != 4) {
        err << usage;
        return 2;
    }
    const std::string& vehicle = args[0];
    const std::filesystem::path file = args[3];
    const auto range = ReadCommandRange(args[1], args[2], file, {".csv", ".xlsx"}, usage, err);
    if (!range) return 2;
    try {
        const HistorySettings settings = ReadHistorySettings(programFolder / "serwer.ini");
        for (const std::string& problem : settings.problems)
            err << "Uwaga: serwer.ini: " << problem << "\n";
        const auto store = OpenHistoryStore(settings, StoreUse::Read);
        // This word in place of a vehicle leaves the query without a vehicle filter.
        const bool all = vehicle == "wszystkie";
        EventQuery query;
        query.from = InstantFromLocal(range->from);
        query.to = InstantFromLocal(range->to);
        if (!all) query.vehicle = vehicle;
        std::vector<FleetEvent> events = store->events().events(query);
        // A refused device's vehicle may have events and no positions.
        if (!all && events.empty()) {
            const auto known = store->vehicles();
            // Unknown means neither in the vehicle list nor with a single event outside the asked
            // range; a limit of 1 is enough to tell. A known vehicle without events in the range
            // goes on and gets a table with no rows.
            if (std::find(known.begin(), known.end(), vehicle) == known.end() &&
                store->events().events(EventQuery{{}, Instant::max(), vehicle, {}, 1}).empty()) {
                err << "Pojazdu " << vehicle << " nie ma w historii (" << store->describe() << ")\n";
                return 1;
            }
        }
        // Turned round here because EventTable() keeps the order it is given.
        std::reverse(events.begin(), events.end());
        const ReportTable table = EventTable(events, settings.exportServer);
        // ReadCommandRange() was given just two extensions, so what is not .csv is written as
        // XLSX.
        WriteExportFile(file, range->extension == ".csv" ? ReportCsv(table) : ReportXlsx(table));
        out << "Zdarzenia (" << (all ? "wszystkie pojazdy" : vehicle) << ") od " << MinutesText(range->from)
            << " do " << MinutesText(range->to) << ": " << events.size() << "; zapisano " << file.string()
            << "\n";
        return 0;
    } catch (const std::exception& e) {
        err << "Lista zdarzeń nieudana: " << e.what() << "\n";
        return 1;
    }
}
