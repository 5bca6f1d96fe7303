#pragma once

// Where the programs and files a benchmark starts are in this build tree. They live in a unit of
// their own that CMake writes (bench_paths): on a benchmark's compile line they would differ from
// clone to clone, and the compiler cache would serve a clone in another folder no benchmark.

#include <string>

extern const char* const KestaBenchSourceDir;
extern const char* const KestaBenchDevicesim;
extern const char* const KestaBenchBeaconhall;

#define KESTA_SOURCE_DIR KestaBenchSourceDir
#define DEVICESIM_PATH KestaBenchDevicesim
#define SMTP_SERVER_SCRIPT (std::string(KestaBenchSourceDir) + "/tests/support/smtp_server.py")
// Only in a build with the windows, which makes the program.
#ifdef KESTA_BENCH_WITH_BEACONHALL
#define BEACONHALL_PATH KestaBenchBeaconhall
#endif
