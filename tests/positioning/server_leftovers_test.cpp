#include "FileIo.h"
#include "ScratchFolder.h"
#include "ServerLeftovers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {
namespace server_leftovers_test {

namespace fs = std::filesystem;

void put(const fs::path& path) {
    std::ofstream(path) << "x";
}

// The program folder and the data folder may hold the Supervisor's files and the reader's too.
TEST(ServerLeftoversTest, StartUpRemovesTemporaryFilesOfTheServersOwnFilesOnly) {
    ScratchFolder dir("kesta_server_leftovers");
    const fs::path program = dir.path();
    const fs::path data = program / "dane";
    fs::create_directories(data / "KR1");
    const std::vector<fs::path> removed = {
        program / ".serwer.ini.kesta-tmp.a1B2c3",
        program / ".okno.ini.kesta-tmp.IFwEYa", // the window's layout, cut short by a kill
        data / ".Aktualne.txt.kesta-tmp.a1B2c3",
        data / ".Urzadzenia.txt.kesta-tmp.a1B2c3",
        data / ".WX1234522_22_16.sve.kesta-tmp.a1B2c3",
        data / ".WX1234522_22_16_1.sve.kesta-tmp.Zz0000",
    };
    const std::vector<fs::path> kept = {
        program / ".Ringwarden.ini.kesta-tmp.a1B2c3",
        data / ".config.ini.kesta-tmp.a1B2c3",
        data / ".okno.ini.kesta-tmp.a1B2c3",
        data / "KR1" / ".config.ini.kesta-tmp.a1B2c3",
        data / "KR1" / ".KR112_00_00.sve.kesta-tmp.a1B2c3",
        data / ".Aktualne.txt.a1B2c3",
        data / "Aktualne.txt",
        data / "WX1234522_22_16.sve",
        data / "..sve.kesta-tmp.a1B2c3",
    };
    for (const fs::path& f : removed)
        put(f);
    for (const fs::path& f : kept)
        put(f);
    std::vector<std::string> names = RemoveServerLeftovers(program, data);
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (const fs::path& f : removed)
        expected.push_back(f.filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    for (const fs::path& f : removed)
        EXPECT_FALSE(fs::exists(f)) << f;
    for (const fs::path& f : kept)
        EXPECT_TRUE(fs::exists(f)) << f;

    // The data folder may be the program folder itself.
    put(program / ".Aktualne.txt.kesta-tmp.a1B2c3");
    EXPECT_EQ(RemoveServerLeftovers(program, program / "."),
              std::vector<std::string>{".Aktualne.txt.kesta-tmp.a1B2c3"});
}

} // namespace server_leftovers_test
} // namespace
