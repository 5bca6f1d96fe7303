#pragma once
// Lets one program hold every Qt Test window suite of a folder: each suite registers itself under its
// class name, and the folder's main runs the one named on its command line (or all of them).
#include <QObject>

#include <functional>
#include <memory>

namespace kesta_qtest {

using SuiteFactory = std::function<std::unique_ptr<QObject>()>;

bool registerSuite(const char* name, SuiteFactory make);

} // namespace kesta_qtest

// Also read by tests/CMakeLists.txt, which makes one ctest entry per suite: keep it on one line.
#define KESTA_QTEST(Class)                                                                              \
    [[maybe_unused]] const bool kestaRegistered##Class =                                                \
        ::kesta_qtest::registerSuite(#Class, [] { return std::unique_ptr<QObject>(new Class); });
