#include "ReportCommand.h"

#include "Clock.h"
#include "Cp1250.h"
#include "FleetReportFiles.h"
#include "Settings.h"

#include <QGuiApplication>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

int RunFleetReportCommand(const std::string& programFolder, const std::string& file, const Clock& clock,
                          std::ostream& out, std::ostream& err) {
    if (!IsFleetReportFileName(file)) {
        err << "Raport zapisuje się do pliku .csv albo .pdf: " << file << std::endl;
        return 2;
    }
    const std::string settingsFile = SettingsFilePath(programFolder);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(settingsFile, ec)) {
        err << "Brak pliku konfiguracyjnego! (" << settingsFile << ")" << std::endl;
        return 1;
    }
    try {
        const RingwardenSettings settings = ReadSettings(settingsFile, programFolder);
        const DateTime now = clock.now();
        std::vector<std::string> errors;
        const std::vector<RegisterRow> vehicles = ReadRegisterForReport(settings.destfolder, errors);
        for (const std::string& e : errors)
            err << FromCp1250(e).toStdString() << std::endl;
        const FleetReport report =
            BuildFleetReport(vehicles, settings.destfolder, now, settings.dniBezOdczytu);
        for (const FleetReportRow& r : report.rows)
            if (!r.error.empty()) err << FromCp1250(r.Auto).toStdString() << ": " << r.error << std::endl;
        WriteFleetReportFile(report, file);
        out << "Raport zapisano: " << file << " (aut: " << report.rows.size()
            << ", zaległych: " << report.overdueCount() << ")" << std::endl;
        return 0;
    } catch (const std::exception& e) {
        err << "Nie zapisano raportu: " << e.what() << std::endl;
        return 1;
    }
}

bool IsFleetReportCall(int argc, char* argv[]) {
    return argc >= 2 && std::strcmp(argv[1], "--raport") == 0;
}

int FleetReportProgram(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "Użycie: Ringwarden --raport PLIK.csv|PLIK.pdf" << std::endl;
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    SystemClock clock;
    return RunFleetReportCommand(QCoreApplication::applicationDirPath().toStdString(), argv[2], clock,
                                 std::cout, std::cerr);
}
