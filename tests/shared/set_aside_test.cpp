#include "FileIo.h"
#include "FileSizeLimit.h"
#include "ScratchFolder.h"
#include "SetAside.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {
namespace set_aside_test {

namespace fs = std::filesystem;

const DateTime kNow = DateTime::fromParts(2026, 12, 14, 19, 55, 3);

fs::path writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(SetAside, NamesCarryTheTimeAndANumberFromTheSecondOn) {
    EXPECT_EQ(SetAsideName("Aktualne.txt", kNow), "Aktualne.txt.2026-12-14_19-55-03.bad");
    EXPECT_EQ(SetAsideName("serwer.ini", kNow, 1), "serwer.ini.2026-12-14_19-55-03.2.bad");
}

// Each set-aside of the same second takes a new name; the earlier ones keep their bytes, and the
// file itself stays where it was for the program to go on reading.
TEST(SetAside, CopiesBesideTheFileAndNeverOverwritesAnEarlierOne) {
    ScratchFolder dir("set_aside");
    const fs::path file = writeFile(dir.path() / "Aktualne.txt", "first");
    EXPECT_EQ(SetAsideBadFile(file, kNow), dir.path() / "Aktualne.txt.2026-12-14_19-55-03.bad");
    writeFile(file, "second");
    EXPECT_EQ(SetAsideBadFile(file, kNow), dir.path() / "Aktualne.txt.2026-12-14_19-55-03.2.bad");
    EXPECT_EQ(ReadWholeFile(dir.path() / "Aktualne.txt.2026-12-14_19-55-03.bad"), "first");
    EXPECT_EQ(ReadWholeFile(dir.path() / "Aktualne.txt.2026-12-14_19-55-03.2.bad"), "second");
    EXPECT_EQ(ReadWholeFile(file), "second");
}

// The same damage found at the next start is not kept twice; other bytes of the same size are.
TEST(SetAside, SameBytesKeptOnceOnly) {
    ScratchFolder dir("set_aside");
    const fs::path file = writeFile(dir.path() / "serwer.ini", "[a]\r\nx=1\r\nx=2\r\n");
    const fs::path first = SetAsideBadFile(file, kNow);
    EXPECT_EQ(SetAsideBadFile(file, kNow.addDays(1)), first);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    writeFile(file, "[a]\r\nx=3\r\nx=4\r\n");
    const fs::path second = SetAsideBadFile(file, kNow.addDays(1));
    EXPECT_NE(second, first);
    EXPECT_EQ(ReadWholeFile(second), "[a]\r\nx=3\r\nx=4\r\n");
    EXPECT_EQ(ReadWholeFile(first), "[a]\r\nx=1\r\nx=2\r\n");
}

// Where no copy fits (a full disk, here a file-size limit) the bytes are kept all the same, and a
// replace-by-rename write of the file afterwards does not reach them.
TEST(SetAside, OnAFullDiskTheBytesAreKeptWithoutACopy) {
    ScratchFolder dir("set_aside");
    const std::string bytes(64 * 1024, 'x');
    const fs::path file = writeFile(dir.path() / "config.ini", bytes);
    fs::path kept;
    {
        const FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.set());
        kept = SetAsideBadFile(file, kNow);
    }
    EXPECT_EQ(kept.filename(), "config.ini.2026-12-14_19-55-03.bad");
    WriteFileAtomically(file, "new");
    EXPECT_EQ(ReadWholeFile(kept), bytes);
    EXPECT_EQ(ReadWholeFile(file), "new");
    // Nothing else was left behind by the copy that did not fit.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(SetAside, AMissingFileCannotBeSetAside) {
    ScratchFolder dir("set_aside");
    EXPECT_THROW(SetAsideBadFile(dir.path() / "none.ini", kNow), std::runtime_error);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Moved aside, the file leaves its place free and never takes an earlier set-aside name.
TEST(SetAside, MovedAsideTheFileLeavesItsPlace) {
    ScratchFolder dir("set_aside");
    const fs::path file = writeFile(dir.path() / "Historia.sqlite-wal", "first");
    EXPECT_EQ(MoveAside(file, kNow), dir.path() / "Historia.sqlite-wal.2026-12-14_19-55-03.bad");
    EXPECT_FALSE(fs::exists(file));
    writeFile(file, "second");
    EXPECT_EQ(MoveAside(file, kNow), dir.path() / "Historia.sqlite-wal.2026-12-14_19-55-03.2.bad");
    EXPECT_EQ(ReadWholeFile(dir.path() / "Historia.sqlite-wal.2026-12-14_19-55-03.bad"), "first");
    EXPECT_EQ(FolderEntries(dir.path()),
              (std::vector<std::string>{"Historia.sqlite-wal.2026-12-14_19-55-03.2.bad",
                                        "Historia.sqlite-wal.2026-12-14_19-55-03.bad"}));
    EXPECT_THROW(MoveAside(file, kNow), std::runtime_error);
}

} // namespace set_aside_test
} // namespace
