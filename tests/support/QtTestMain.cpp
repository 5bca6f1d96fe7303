// main of a folder's window suites: `<program> <Suite> [Qt Test options]` runs one suite, as ctest
// does (each in a process of its own, so no suite sees another's windows or settings);
// `<program>` alone runs them all; `<program> --suites` lists them.
#include "QtTestRegistry.h"

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::map<std::string, kesta_qtest::SuiteFactory>& suites() {
    static std::map<std::string, kesta_qtest::SuiteFactory> all;
    return all;
}

} // namespace

bool kesta_qtest::registerSuite(const char* name, SuiteFactory make) {
    return suites().emplace(name, std::move(make)).second;
}

int main(int argc, char** argv) {
    // Windows without a display open on the office's screen, 1366 by 768, not on Qt's 800 by 800:
    // their sizes and places are the ones a dispatcher meets.
    const std::filesystem::path screen =
        std::filesystem::temp_directory_path() / ("kesta_screen_" + std::to_string(::getpid()) + ".json");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && std::strcmp(platform, "offscreen") == 0) {
        std::ofstream(screen) << R"({"screens": [{"name": "office", "x": 0, "y": 0, "width": 1366,)"
                              << R"( "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screen.string()).c_str(), 1);
    }
    // What QTEST_MAIN does for a widgets suite.
    QApplication app(argc, argv);
    std::error_code ignored;
    std::filesystem::remove(screen, ignored);
    app.setAttribute(Qt::AA_Use96Dpi, true);

    if (argc > 1 && std::strcmp(argv[1], "--suites") == 0) {
        for (const auto& [name, make] : suites()) std::printf("%s\n", name.c_str());
        return 0;
    }
    std::vector<std::string> chosen;
    std::vector<char*> rest{argv[0]};
    int first = 1;
    if (argc > 1 && argv[1][0] != '-') {
        if (!suites().count(argv[1])) {
            std::fprintf(stderr, "no suite named %s (see --suites)\n", argv[1]);
            return 2;
        }
        chosen.push_back(argv[1]);
        first = 2;
    } else {
        for (const auto& [name, make] : suites()) chosen.push_back(name);
    }
    for (int i = first; i < argc; ++i) rest.push_back(argv[i]);

    int failed = 0;
    for (const auto& name : chosen) {
        const auto suite = suites().at(name)();
        failed += QTest::qExec(suite.get(), int(rest.size()), rest.data());
    }
    return failed;
}
