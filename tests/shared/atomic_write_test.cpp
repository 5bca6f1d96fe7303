#include "FileIo.h"
#include "IniFile.h"
#include "OwnedFile.h"
#include "ScratchFolder.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
namespace atomic_write_test {

namespace fs = std::filesystem;

// Every write of a settings file replaces it through a temporary file and a rename. These cases check
// on real files that the replacement behaves like a write into the old file would.

const std::string OldBytes = "[porty]\r\nCOM1=/opt/a.drv\r\n[database]\r\ninit=$argon2id$x\r\n";

// The folder of each case is open to everyone, so that only the file's own protection can refuse.
struct WriteCase {
    const char* name;
    std::function<fs::path(const fs::path& dir)> prepare; // the path to write
    bool asNobody;
    mode_t newFileMode;
    bool refused;
    std::function<void(const fs::path& dir)> check;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string Written =
    "[porty]\r\nCOM1=/opt/a.drv\r\n[database]\r\ninit=$argon2id$x\r\n[gprs]\r\ndni=5\r\n";

const WriteCase WriteCases[] = {
    {"ReadOnlyFileOfAnotherUser",
     [](const fs::path& d) {
         PutFile(d / "config.ini", OldBytes, 0444);
         return d / "config.ini";
     },
     true, 0644, true,
     [](const fs::path& d) {
         EXPECT_EQ(ReadWholeFile(d / "config.ini"), OldBytes);
         EXPECT_EQ(FolderEntries(d), std::vector<std::string>{"config.ini"}); // no temporary file left
     }},
    {"OwnReadOnlyFile",
     [](const fs::path& d) {
         PutFile(d / "config.ini", OldBytes, 0444, Unprivileged::uid(), Unprivileged::gid());
         return d / "config.ini";
     },
     true, 0644, true, [](const fs::path& d) { EXPECT_EQ(ReadWholeFile(d / "config.ini"), OldBytes); }},
    {"OwnWritableFile",
     [](const fs::path& d) {
         PutFile(d / "config.ini", OldBytes, 0640, Unprivileged::uid(), Unprivileged::gid());
         return d / "config.ini";
     },
     true, 0644, false,
     [](const fs::path& d) {
         const struct stat st = LstatOf(d / "config.ini");
         EXPECT_EQ(st.st_mode & 07777, 0640u);
         EXPECT_EQ(st.st_uid, Unprivileged::uid());
     }},
    {"PasswordFileKeeps0600",
     [](const fs::path& d) {
         PutFile(d / "Ringwarden.ini", OldBytes, 0600);
         return d / "Ringwarden.ini";
     },
     false, 0644, false,
     [](const fs::path& d) { EXPECT_EQ(LstatOf(d / "Ringwarden.ini").st_mode & 07777, 0600u); }},
    {"OwnerAndGroupKept",
     [](const fs::path& d) {
         PutFile(d / "config.ini", OldBytes, 0660, Unprivileged::uid(), Unprivileged::gid());
         return d / "config.ini";
     },
     false, 0644, false,
     [](const fs::path& d) {
         const struct stat st = LstatOf(d / "config.ini");
         EXPECT_EQ(st.st_mode & 07777, 0660u);
         EXPECT_EQ(st.st_uid, Unprivileged::uid());
         EXPECT_EQ(st.st_gid, Unprivileged::gid());
     }},
    {"LinkChainFollowedAndTargetReplacedInItsFolder",
     [](const fs::path& d) {
         fs::create_directories(d / "etc");
         fs::create_directories(d / "real");
         PutFile(d / "real" / "Ringwarden.ini", OldBytes, 0600);
         fs::create_symlink("Ringwarden.ini", d / "real" / "current.ini"); // relative to its folder
         fs::create_symlink(d / "real" / "current.ini", d / "etc" / "Ringwarden.ini");
         return d / "etc" / "Ringwarden.ini";
     },
     false, 0644, false,
     [](const fs::path& d) {
         EXPECT_EQ(fs::read_symlink(d / "etc" / "Ringwarden.ini"), d / "real" / "current.ini");
         EXPECT_EQ(fs::read_symlink(d / "real" / "current.ini"), "Ringwarden.ini");
         EXPECT_EQ(ReadWholeFile(d / "real" / "Ringwarden.ini"), Written);
         EXPECT_EQ(LstatOf(d / "real" / "Ringwarden.ini").st_mode & 07777, 0600u);
         EXPECT_EQ(FolderEntries(d / "etc"), std::vector<std::string>{"Ringwarden.ini"});
         EXPECT_EQ(FolderEntries(d / "real"), (std::vector<std::string>{"Ringwarden.ini", "current.ini"}));
     }},
    {"LinkToNoFileCreatesItsTarget",
     [](const fs::path& d) {
         fs::create_symlink("target.ini", d / "link.ini");
         return d / "link.ini";
     },
     false, 0644, false,
     [](const fs::path& d) {
         EXPECT_TRUE(fs::is_symlink(d / "link.ini"));
         EXPECT_EQ(ReadWholeFile(d / "target.ini"), "[gprs]\r\ndni=5\r\n");
     }},
    {"LinkToAReadOnlyFileIsRefused",
     [](const fs::path& d) {
         PutFile(d / "target.ini", OldBytes, 0444);
         fs::create_symlink("target.ini", d / "link.ini");
         return d / "link.ini";
     },
     true, 0644, true,
     [](const fs::path& d) {
         EXPECT_TRUE(fs::is_symlink(d / "link.ini"));
         EXPECT_EQ(ReadWholeFile(d / "target.ini"), OldBytes);
     }},
    {"NewFileWithTheModeAskedFor", [](const fs::path& d) { return d / "Ringwarden.ini"; }, false, 0600, false,
     [](const fs::path& d) { EXPECT_EQ(LstatOf(d / "Ringwarden.ini").st_mode & 07777, 0600u); }},
    {"NewFileByDefault", [](const fs::path& d) { return d / "config.ini"; }, false, 0644, false,
     [](const fs::path& d) { EXPECT_EQ(LstatOf(d / "config.ini").st_mode & 07777, 0644u); }},
    {"FileThatCannotBeReadIsNeverWrittenOver",
     [](const fs::path& d) {
         PutFile(d / "Ringwarden.ini", OldBytes, 0200, Unprivileged::uid(), Unprivileged::gid());
         return d / "Ringwarden.ini";
     },
     true, 0644, true, [](const fs::path& d) { EXPECT_EQ(ReadWholeFile(d / "Ringwarden.ini"), OldBytes); }},
};

class AtomicWriteTest : public ::testing::TestWithParam<WriteCase> {
  protected:
    ScratchFolder m_scratch{"atomic_write"};
};

TEST_P(AtomicWriteTest, ReplacementBehavesAsAWriteIntoTheOldFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "the cases give files to another user: run as root";
    const WriteCase& c = GetParam();
    const fs::path dir = m_scratch.path() / "w";
    fs::create_directories(dir);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    const fs::path path = c.prepare(dir);
    bool refused = false;
    {
        std::optional<Unprivileged> nobody;
        if (c.asNobody) nobody.emplace();
        try {
            IniFile(path, c.newFileMode).writeString("gprs", "dni", "5");
        } catch (const std::runtime_error&) {
            refused = true;
        }
    }
    EXPECT_EQ(refused, c.refused);
    if (!refused) {
        EXPECT_EQ(IniFile(path).readString("gprs", "dni", ""), "5");
    }
    c.check(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, AtomicWriteTest, ::testing::ValuesIn(WriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each name a writer puts in place is followed by a sync of the folder that holds it, before the
// writer returns: a settings file (replaced where a link points, in the target's folder), a new
// archive, and nothing for a name already taken.
struct DurableCase {
    const char* name;
    std::function<void(const fs::path& dir)> write;
    std::vector<std::string> steps; // "<step> <path below dir>"
};

const DurableCase DurableCases[] = {
    {"SettingsFileRenamedThenItsFolderSynced",
     [](const fs::path& d) { IniFile(d / "serwer.ini").writeString("Ustawienia", "Port", "4500"); },
     {"rename serwer.ini", "sync ."}},
    {"LinkedSettingsFileSyncsTheTargetsFolder",
     [](const fs::path& d) {
         fs::create_directories(d / "real");
         PutFile(d / "real" / "Ringwarden.ini", OldBytes, 0644);
         fs::create_symlink("real/Ringwarden.ini", d / "Ringwarden.ini");
         IniFile(d / "Ringwarden.ini").writeString("gprs", "dni", "5");
     },
     {"rename real/Ringwarden.ini", "sync real"}},
    {"NewArchiveLinkedThenItsFolderSynced",
     [](const fs::path& d) { EXPECT_TRUE(WriteNewFileAtomically(d / "WX1.sve", "zip")); },
     {"link WX1.sve", "sync ."}},
    {"NameAlreadyTakenSyncsNothing",
     [](const fs::path& d) {
         PutFile(d / "WX1.sve", "old", 0644);
         EXPECT_FALSE(WriteNewFileAtomically(d / "WX1.sve", "zip"));
     },
     {}},
};

class DurableWriteTest : public ::testing::TestWithParam<DurableCase> {
  protected:
    void TearDown() override { SetDurableStepWatcher({}); }
    ScratchFolder m_scratch{"durable_write"};
};

TEST_P(DurableWriteTest, EveryNamePutInPlaceIsFollowedBySyncingItsFolder) {
    const DurableCase& c = GetParam();
    const fs::path dir = fs::canonical(m_scratch.path());
    std::vector<std::string> steps;
    SetDurableStepWatcher([&](DurableStep step, const fs::path& path) {
        const char* what = step == DurableStep::Link     ? "link "
                           : step == DurableStep::Rename ? "rename "
                                                         : "sync ";
        steps.push_back(what + fs::weakly_canonical(path).lexically_relative(dir).string());
    });
    c.write(dir);
    SetDurableStepWatcher({});
    EXPECT_EQ(steps, c.steps);
}

INSTANTIATE_TEST_SUITE_P(Cases, DurableWriteTest, ::testing::ValuesIn(DurableCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadFileTest, AFileThatExistsButCannotBeReadIsAnErrorAndAMissingOneIsEmpty) {
    if (::geteuid() != 0) GTEST_SKIP() << "the file is given to root: run as root";
    ScratchFolder scratch("read_file");
    const fs::path file = scratch.path() / "Ringwarden.ini";
    PutFile(file, OldBytes, 0600);
    Unprivileged nobody;
    const IniFile ini(file);
    EXPECT_THROW(ini.readString("porty", "COM1", ""), std::runtime_error);
    EXPECT_THROW(ini.lines(), std::runtime_error);
    EXPECT_THROW(ReadFileIfExists(file), std::runtime_error);
    EXPECT_EQ(ReadFileIfExists(scratch.path() / "absent.ini"), std::nullopt);
    EXPECT_EQ(IniFile(scratch.path() / "absent.ini").readString("a", "b", "def"), "def");
}

} // namespace atomic_write_test
} // namespace
