// Ringwarden's start-up when a vehicle's config.ini holds one value of megabytes (a damaged file, a
// copy gone wrong): the register loaded with the error for that vehicle, and the error box that
// shows it built, laid out and painted. The message quotes the value cut, so neither should depend
// much on the value's size.
// --uncut times, for comparison, a plain box given the whole value, as the box was before the cut.
// Usage: longvalue_bench [--megabytes N (10)] [--runs R (5)] [--folder PATH] [--uncut]
#include "Clock.h"
#include "RingwardenCore.h"
#include "Timed.h"
#include "WindowOperator.h"
#include "supervisor_FakeOperator.h"

#include <QApplication>
#include <QMessageBox>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

void print(const std::string& what, const Figures& f) {
    std::cout.setf(std::ios::fixed);
    std::cout.precision(1);
    std::cout << what << ": median " << f.median << " ms, max " << f.max << " ms" << std::endl;
}

} // namespace

int main(int argc, char* argv[]) {
    int megabytes = 10;
    int runs = 5;
    fs::path root = "/tmp/kesta_longvalue_bench";
    bool uncut = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--uncut") uncut = true;
        if (i + 1 >= argc) continue;
        if (option == "--megabytes") megabytes = std::stoi(argv[i + 1]);
        if (option == "--runs") runs = std::stoi(argv[i + 1]);
        if (option == "--folder") root = argv[i + 1];
    }
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);

    fs::remove_all(root);
    const fs::path data = root / "Data";
    fs::create_directories(data / "KR1");
    fs::create_directories(data / "KR2");
    std::ofstream(root / "Ringwarden.ini", std::ios::binary)
        << "[database]\r\ninit=x\r\n[online]\r\ndestfolder=" << data.string() << "\r\n";
    std::ofstream(data / "KR1" / "config.ini", std::ios::binary)
        << "[config]\r\ntelefon=600100200\r\nstarttime=" << std::string(size_t(megabytes) << 20, '7')
        << "\r\n";
    std::ofstream(data / "KR2" / "config.ini", std::ios::binary) << "[config]\r\ntelefon=600100201\r\n";
    std::cout << "config.ini with a start time of " << megabytes << " MB beside a good one" << std::endl;

    FakeClock clock(DateTime::fromParts(2025, 6, 30, 16, 0));
    QString message;
    const Figures startUp = timed(runs, [&] {
        FakeOperator op;
        RingwardenCore core(root.string(), clock, op);
        if (!core.startUp() || core.Dane().rowCount() != 2 || op.errors.size() != 1)
            throw std::runtime_error("start-up did not load both vehicles with one error");
        message = op.errors.front();
        for (const auto& e : fs::directory_iterator(data / "KR1")) // the copy kept aside each run
            if (e.path().extension() == ".bad") fs::remove(e.path());
    });
    print("start-up, register loaded and its error told", startUp);
    std::cout << "the error message: " << message.size() << " characters" << std::endl;

    const Figures box = timed(runs, [&] {
        QMessageBox shown(QMessageBox::Critical, ApplicationTitle, QString(), QMessageBox::Ok);
        SetBoxText(shown, message);
        shown.show();
        shown.grab(); // laid out and painted
        shown.hide();
    });
    print("the error box built, laid out and painted", box);
    if (uncut) {
        const QString whole =
            QStringLiteral("KR1: '%1' is not a valid time").arg(QString(megabytes << 20, u'7'));
        const Figures old = timed(1, [&] {
            QMessageBox shown(QMessageBox::Critical, ApplicationTitle, whole, QMessageBox::Ok);
            shown.show();
            shown.grab();
            shown.hide();
        });
        print("a plain box given the whole value (one run)", old);
    }
    fs::remove_all(root);
    return 0;
}
