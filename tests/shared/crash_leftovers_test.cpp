#include "FileIo.h"
#include "FileSizeLimit.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sys/wait.h>
#include <unistd.h>

namespace {
namespace crash_leftovers_test {

namespace fs = std::filesystem;

// A crash in the middle of a write leaves the file as it was and a temporary file beside it, which the
// programs remove at their next start, and only that.

void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct CrashCase {
    const char* name;
    const char* file;
    std::optional<std::string> old; // the file before the write
    std::function<void(const fs::path&, const std::string&)> write;
};

void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.name;
}

class CrashInWriteTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashInWriteTest, LeavesTheOldStateAndATemporaryFileThatTheCleanUpRemoves) {
    const CrashCase& c = GetParam();
    ScratchFolder dir("kesta_crash");
    const fs::path path = dir.path() / c.file;
    if (c.old) put(path, *c.old);
    const std::string bytes(4096, 'n');

    const int status = StatusOfChildKilledWhileWriting(1000, [&] { c.write(path, bytes); });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;

    if (c.old)
        EXPECT_EQ(ReadWholeFile(path), *c.old);
    else
        EXPECT_FALSE(fs::exists(path));
    std::vector<std::string> names = FolderEntries(dir.path());
    std::erase(names, std::string(c.file));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(AtomicTempTarget(names[0]), std::string(c.file));

    EXPECT_EQ(RemoveAtomicLeftovers(dir.path(), [&](std::string_view t) { return t == c.file; }), names);
    EXPECT_EQ(FolderEntries(dir.path()),
              c.old ? std::vector<std::string>{c.file} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Writers, CrashInWriteTest,
                         ::testing::Values(CrashCase{"replace", "Aktualne.txt", std::string("old rows\r\n"),
                                                     [](const fs::path& p, const std::string& b) {
                                                         WriteFileAtomically(p, b);
                                                     }},
                                           CrashCase{"new", "WX1234522_22_16.sve", std::nullopt,
                                                     [](const fs::path& p, const std::string& b) {
                                                         WriteNewFileAtomically(p, b);
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AtomicTempNameTest, OnlyTheMarkedFormCountsAsOurs) {
    const struct {
        const char* name;
        std::optional<std::string> target;
    } cases[] = {
        {".Aktualne.txt.kesta-tmp.Ab12Z9", "Aktualne.txt"},
        {".config.ini.kesta-tmp.abcdef", "config.ini"},
        {".K0000001D012_00_00.sve.kesta-tmp.000000", "K0000001D012_00_00.sve"},
        {".Aktualne.txt.Ab12Z9", std::nullopt},            // the form without the mark: anyone's
        {"Aktualne.txt.kesta-tmp.Ab12Z9", std::nullopt},   // not hidden
        {".Aktualne.txt.kesta-tmp.Ab12Z", std::nullopt},   // five characters
        {".Aktualne.txt.kesta-tmp.Ab12Z9x", std::nullopt}, // seven
        {".Aktualne.txt.kesta-tmp.Ab-2Z9", std::nullopt},
        {"..kesta-tmp.abcdef", std::nullopt}, // no file name
        {"Aktualne.txt", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AtomicTempTarget(c.name), c.target) << c.name;
}

TEST(AtomicLeftoversTest, CleanUpRemovesOnlyRegularTemporaryFilesOfTheOwnFiles) {
    ScratchFolder dir("kesta_leftovers");
    const fs::path d = dir.path();
    put(d / "Aktualne.txt", "rows");
    put(d / ".Aktualne.txt.kesta-tmp.Ab12Z9", "half");
    put(d / ".config.ini.kesta-tmp.Ab12Z9", "another program's write in progress");
    put(d / ".Aktualne.txt.Ab12Z9", "not ours");
    fs::create_directory(d / ".Aktualne.txt.kesta-tmp.Dir123");
    fs::create_symlink(d / "Aktualne.txt", d / ".Aktualne.txt.kesta-tmp.Link12");
    fs::create_directory(d / "sub");
    put(d / "sub" / ".Aktualne.txt.kesta-tmp.Ab12Z9", "in a subfolder");

    const auto own = [](std::string_view t) { return t == "Aktualne.txt"; };
    EXPECT_EQ(RemoveAtomicLeftovers(d, own), std::vector<std::string>{".Aktualne.txt.kesta-tmp.Ab12Z9"});
    EXPECT_EQ(FolderEntries(d),
              (std::vector<std::string>{".Aktualne.txt.Ab12Z9", ".Aktualne.txt.kesta-tmp.Dir123",
                                        ".Aktualne.txt.kesta-tmp.Link12", ".config.ini.kesta-tmp.Ab12Z9",
                                        "Aktualne.txt", "sub"}));
    EXPECT_EQ(ReadWholeFile(d / "Aktualne.txt"), "rows");
    EXPECT_TRUE(fs::exists(d / "sub" / ".Aktualne.txt.kesta-tmp.Ab12Z9"));
    EXPECT_TRUE(RemoveAtomicLeftovers(d / "missing", own).empty());
}

TEST(WriteNewFileTest, ClaimsOnlyAFreeNameAndLeavesNoTemporaryFile) {
    ScratchFolder dir("kesta_new_file");
    const fs::path path = dir.path() / "A.sve";
    EXPECT_TRUE(WriteNewFileAtomically(path, "first"));
    EXPECT_FALSE(WriteNewFileAtomically(path, "second"));
    EXPECT_EQ(ReadWholeFile(path), "first");
    fs::create_directory(dir.path() / "B.sve");
    EXPECT_FALSE(WriteNewFileAtomically(dir.path() / "B.sve", "third"));
    EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"A.sve", "B.sve"}));
    EXPECT_THROW(WriteNewFileAtomically(dir.path() / "missing" / "C.sve", "x"), std::runtime_error);
}

} // namespace crash_leftovers_test
} // namespace
