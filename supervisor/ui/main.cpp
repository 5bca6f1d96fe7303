#include "ufrmRingwarden.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <clocale>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The program's title; windows without a caption of their own show it on this desktop.
    QApplication::setApplicationName(ApplicationTitle);
    // Number texts follow the regional settings, as on the office computer.
    std::setlocale(LC_NUMERIC, "");
    QTranslator qtPolish;
    if (qtPolish.load(QStringLiteral("qtbase_pl"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtPolish);
    // The tray keeps the program alive while its window is hidden; only a confirmed close ends it.
    app.setQuitOnLastWindowClosed(false);

    TfrmRingwarden window;
    if (window.endRequested()) return 0;
    QObject::connect(&window, &TfrmRingwarden::closed, &app, &QApplication::quit);
    window.show();
    return app.exec();
}
