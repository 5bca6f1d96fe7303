#include "ReportCommand.h"
#include "ufrmRingwarden.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>

#include <sys/socket.h>
#include <unistd.h>

#include <clocale>
#include <csignal>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char* argv[]) {
    // The fleet report from the command line does nothing of what the window's start-up does.
    if (IsFleetReportCall(argc, argv)) return FleetReportProgram(argc, argv);
    // Under a file-size limit a write that does not fit fails with an error that is reported, instead
    // of the signal ending the program before it has saved the vehicles' states.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    // SIGTERM and SIGINT save every vehicle's state as a confirmed close does. The handler only
    // wakes the window thread; a signal during start-up waits in the pipe until the window is up.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        struct sigaction action {};
        action.sa_handler = onTerminate;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }
    // The program's title; windows without a caption of their own show it on this desktop.
    QApplication::setApplicationName(ApplicationTitle);
    // Number texts follow the regional settings, as on the office computer.
    std::setlocale(LC_NUMERIC, "");
    QTranslator qtPolish;
    if (qtPolish.load(QStringLiteral("qtbase_pl"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtPolish);
    // The tray keeps the program alive while its window is hidden; only a confirmed close ends it.
    app.setQuitOnLastWindowClosed(false);

    // Heard before any box of the start-up opens: a box is a nested event loop, and a signal that
    // came then must close it rather than wait for a click that never comes at a shutdown.
    TfrmRingwarden* window = nullptr;
    bool signalled = false;
    if (signalPipe[0] >= 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&window, &signalled, notifier] {
            char byte;
            [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
            notifier->setEnabled(false);
            signalled = true;
            WindowOperator::endWithoutAsking();
            if (window) {
                window->closeWithoutQuestion();
                return;
            }
            // Start-up is still running: its open box goes, the ones after it go to standard error.
            while (QWidget* box = QApplication::activeModalWidget()) {
                box->close();
                if (QApplication::activeModalWidget() == box) break;
            }
        });
    }

    TfrmRingwarden frm;
    if (frm.endRequested()) return 0;
    if (signalled) {
        frm.closeWithoutQuestion();
        return 0;
    }
    window = &frm;
    QObject::connect(&frm, &TfrmRingwarden::closed, &app, &QApplication::quit);
    frm.show();
    return app.exec();
}
