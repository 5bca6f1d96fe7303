// main of a folder's window suites: `<program> <Suite> [Qt Test options]` runs one suite, as ctest
// does (each in a process of its own, so no suite sees another's windows or settings);
// `<program>` alone runs them all; `<program> --suites` lists them.
#include "QtTestRegistry.h"

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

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
    // What QTEST_MAIN does for a widgets suite.
    QApplication app(argc, argv);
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
