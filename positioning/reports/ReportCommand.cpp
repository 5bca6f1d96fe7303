/*
 * Runs one report from the command line: checks the arguments, reads the settings, opens the
 * history for reading, builds the report and writes it in the format the file's extension names.
 * Mileage months worth keeping are stored afterwards, through a second opening of the history for
 * writing. Wrong arguments end with 2, a failure during the work with 1 and success with 0.
 */
#include "ReportCommand.h"

#include "FileIo.h"
#include "HistorySettings.h"
#include "ReportFiles.h"
#include "ReportRun.h"
#include "RouteExportCommand.h"

#include <algorithm>
#include <ostream>

namespace {
namespace report_command {

const char* const usage =
    "Użycie: Beaconhall --raport RODZAJ POJAZD|wszystkie OD DO PLIK\n"
    "  RODZAJ: przejazdy, postoje, wizyty, podsumowanie (pojazdy i dni), kierowcy (kierowcy i dni),\n"
    "          ewidencja (ewidencja przebiegu pojazdu za każdy miesiąc zakresu)\n"
    "  OD, DO: RRRR-MM-DD lub RRRR-MM-DDTGG:MM, czas lokalny; DO samą datą obejmuje cały ten dzień\n"
    "  PLIK: .csv (UTF-8, średniki, przecinek dziesiętny), .xlsx (arkusz z sumami) lub .pdf (strony A4)\n";

} // namespace report_command
} // namespace

using namespace report_command;

// Takes exactly five arguments: kind, vehicle, from, to and file. An empty pdf printer is allowed
// and means that PDF is not offered.
int RunReportCommand(const std::vector<std::string>& args, const std::filesystem::path& programFolder,
                     std::ostream& out, std::ostream& err, const PdfPrinter& pdf) {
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
    // The extension list guards the export below: its last branch calls pdf for anything that is
    // neither .csv nor .xlsx, so .pdf may be listed only when there is a printer to call.
    std::vector<std::string> extensions = {".csv", ".xlsx"};
    if (pdf) extensions.push_back(".pdf");
    const auto range = ReadCommandRange(args[2], args[3], file, extensions, usage, err);
    if (!range) return 2;
    const std::string& ext = range->extension;
    try {
        const HistorySettings settings = ReadHistorySettings(programFolder / "serwer.ini");
        const TripSettings trips = ReadTripSettings(programFolder / "serwer.ini");
        // Problems in the settings are only warnings; the report goes on with what was read.
        for (const std::string& problem : settings.problems)
            err << "Uwaga: serwer.ini: " << problem << "\n";
        for (const std::string& problem : trips.problems)
            err << "Uwaga: serwer.ini: " << problem << "\n";
        const auto store = OpenHistoryStore(settings, StoreUse::Read);
        const std::vector<std::string> known = store->vehicles();
        ReportRequest request{*kind, {}, range->from, range->to};
        if (vehicle == "wszystkie") {
            // Checked against the store's own list, so a mistyped vehicle gives an error and not
            // an empty report. That needs the store open, which is why it ends with 1 and not with
            // the usage text.
            request.vehicles = known;
        } else if (std::find(known.begin(), known.end(), vehicle) != known.end()) {
            request.vehicles = {vehicle};
        } else {
            err << "Pojazdu " << vehicle << " nie ma w historii (" << store->describe() << ")\n";
            return 1;
        }
        const ReportContext context = ReportContext::From(store->catalog(), trips.rules);
        const ReportResult result = RunReport(*store, context, request, InstantNow());
        const ReportDocument document = result.document();
        // Written before anything is kept in the history, so a failure there still leaves the user
        // with the report.
        WriteExportFile(file, ext == ".csv"    ? DocumentCsv(document)
                              : ext == ".xlsx" ? DocumentXlsx(document)
                                               : pdf(PrintedReport(document)));
        for (const MileageMonth& m : result.months)
            out << MileageMonthLine(m) << "\n";
        out << "Raport " << args[0] << " (" << (vehicle == "wszystkie" ? "wszystkie pojazdy" : vehicle)
            << ") od " << MinutesText(range->from) << " do " << MinutesText(range->to)
            << ": wierszy: " << result.table.rows.size() << "; zapisano " << file.string() << "\n";
        if (std::any_of(result.months.begin(), result.months.end(), Keepable)) {
            // Only now for writing, and only the log's own tables are written.
            try {
                const auto writer = OpenHistoryStore(settings, StoreUse::Write);
                // Uses the context the report was built with and the result's own time of making,
                // so what is kept belongs to the same run as the file.
                const int kept = MileageLog(*writer, context, result.made).keep(result.months);
                if (kept > 0) out << "Zachowano w historii miesięcy ewidencji: " << kept << "\n";
            } catch (const std::exception& e) {
                // Caught here and not by the outer handler, whose message would say the whole
                // report failed although the file is already written. The code is still 1, so a
                // calling script notices.
                err << "Ewidencja zapisana do pliku, ale nie zachowana w historii: " << e.what() << "\n";
                return 1;
            }
        }
        return 0;
    } catch (const std::exception& e) {
        err << "Raport nieudany: " << e.what() << "\n";
        return 1;
    }
}
