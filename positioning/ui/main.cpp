// Beaconhall: the Positioning server.
#include "BeaconhallService.h"
#include "DeviceCommand.h"
#include "EventsCommand.h"
#include "MapSettings.h"
#include "PdfPrinter.h"
#include "ReportCommand.h"
#include "RouteExportCommand.h"
#include "TerminalPassword.h"
#include "WebUserCommand.h"
#include "utestserver2.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <clocale>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <string_view>

int main(int argc, char** argv) {
    // Under a file-size limit a write that does not fit fails with an error the session reports,
    // instead of the signal ending the server.
    std::signal(SIGXFSZ, SIG_IGN);
    // Blocks of downloads (64 KiB and up) come from the system and go back to it when freed, so
    // the memory held follows the budget of downloads; the many small blocks of sessions stay with
    // the allocator instead of being handed back and asked for again at every burst.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path programFolder = ec ? std::filesystem::path(".") : self.parent_path();
    // The route export and the reports run beside a running server: no window, no guard, no
    // listener, no settings written, so they never touch the live server's files.
    if (argc >= 2 &&
        (std::string_view(argv[1]) == RouteExportOption || std::string_view(argv[1]) == ReportOption ||
         std::string_view(argv[1]) == EventsOption)) {
        const std::vector<std::string> args(argv + 2, argv + argc);
        if (std::string_view(argv[1]) == RouteExportOption)
            return RunRouteExportCommand(args, programFolder, std::cout, std::cerr);
        if (std::string_view(argv[1]) == EventsOption)
            return RunEventsCommand(args, programFolder, std::cout, std::cerr);
        // The printed pages need Qt's fonts and painter, never a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return RunReportCommand(args, programFolder, std::cout, std::cerr, [](const print::Document& d) {
            const QByteArray pdf = PrintPdf(d);
            return pdf.toStdString();
        });
    }
    // The pages' users, beside a running server as well; the password only on the terminal.
    if (argc >= 2 && IsWebUserOption(argv[1])) {
        return RunWebUserCommand(argv[1], std::vector<std::string>(argv + 2, argv + argc), programFolder, AskOnTerminal,
                                 std::cout, std::cerr);
    }
    // The operator's decisions on devices, also beside a running server, which carries them out.
    if (argc >= 2 && IsDeviceCommand(argv[1])) {
        QCoreApplication app(argc, argv);
        return RunDeviceCommand(argv[1], std::vector<std::string>(argv + 2, argv + argc), programFolder,
                                std::cout, std::cerr);
    }
    // Without a desktop: no display is opened, so it starts with none.
    if (argc >= 2 && std::string_view(argv[1]) == ServiceOption) {
        QCoreApplication app(argc, argv);
        std::setlocale(LC_NUMERIC, "");
        RaiseOpenFileLimit();
        return RunBeaconhallService(std::vector<std::string>(argv + 2, argv + argc), programFolder);
    }
    QApplication app(argc, argv);
    // Decimal numbers follow the regional settings, as the platform's programs do.
    std::setlocale(LC_NUMERIC, "");
    QTranslator polish;
    if (polish.load(QStringLiteral("qtbase_pl"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&polish);
    RaiseOpenFileLimit();

    ServerSetup setup;
    setup.defaultTileUrl = QString::fromLatin1(MapSettings::OpenStreetMapTiles);
    TfrmMain window(app.arguments().mid(1), setup);
    if (window.endRequested()) return 0;
    window.show();
    return app.exec();
}
