// Files the operator asks for (reports, exports) are put under the name asked for, never through a
// link standing there, and never in place of something that is no file.
#include "FileIo.h"
#include "OwnedFile.h"
#include "ScratchFolder.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
namespace export_file_test {

namespace fs = std::filesystem;

const std::string Old = "kept as it was\n";
// The literal is cut after the byte order mark because A is a hex digit and would be read as part
// of \xBF.
const std::string Report = "\xEF\xBB\xBF"
                           "Auto;Dni\r\nKR1;3\r\n";

// A link owned by uid, as another user would plant it.
void plantLink(const fs::path& target, const fs::path& link, uid_t uid) {
    fs::create_symlink(target, link);
    // lchown changes the link itself, where chown would follow it and give away the target. The
    // group -1 leaves the group as it is.
    ASSERT_EQ(::lchown(link.c_str(), uid, static_cast<gid_t>(-1)), 0);
}

// LstatOf looks at the name itself, so a link still standing at path fails the first check even
// when its target holds the right text. The mask 07777 takes in the set-id and sticky bits besides
// the permissions.
void expectExport(const fs::path& path, mode_t mode) {
    const struct stat st = LstatOf(path);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path << " is no regular file";
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(ReadWholeFile(path), Report);
}

// One row of the table: prepare sets the folder up and returns the name, the test body writes
// Report there, and check looks at what is left, whether the write went through or was refused.
// Rows with asNobody also set needsRoot, since only root can change to another user.
struct ExportCase {
    const char* name;
    std::function<fs::path(const fs::path& dir)> prepare; // the name to write
    bool asNobody;
    // Gives files or links to another user, or makes a device node: only root can set that up.
    bool needsRoot;
    // In force only around the write: 0666 less 022 gives 0644, and less 027 gives 0640.
    mode_t umask;
    const char* refusedWith; // part of the message; nullptr: written
    std::function<void(const fs::path& dir)> check;
};

void PrintTo(const ExportCase& c, std::ostream* os) {
    *os << c.name;
}

const ExportCase ExportCases[] = {
    {"LinkToAFileOfOursIsReplacedAndItsTargetKept",
     [](const fs::path& d) {
         PutFile(d / "own.txt", Old, 0644);
         fs::create_symlink("own.txt", d / "raport.csv");
         return d / "raport.csv";
     },
     false, false, 022, nullptr,
     [](const fs::path& d) {
         expectExport(d / "raport.csv", 0644);
         EXPECT_EQ(ReadWholeFile(d / "own.txt"), Old);
         // The full listing would also show a temporary file left behind by the write.
         EXPECT_EQ(FolderEntries(d), (std::vector<std::string>{"own.txt", "raport.csv"}));
     }},
    {"LinkIntoAnotherFolder",
     [](const fs::path& d) {
         fs::create_directories(d / "other");
         PutFile(d / "other" / "passwd", Old, 0644);
         fs::create_symlink(d / "other" / "passwd", d / "pw.csv");
         return d / "pw.csv";
     },
     false, false, 022, nullptr,
     [](const fs::path& d) {
         expectExport(d / "pw.csv", 0644);
         EXPECT_EQ(ReadWholeFile(d / "other" / "passwd"), Old);
         EXPECT_EQ(FolderEntries(d / "other"), std::vector<std::string>{"passwd"});
     }},
    {"LinkToNoFileCreatesNoTarget",
     [](const fs::path& d) {
         // Opening a dangling link with O_CREAT would make nowhere.txt, so its absence shows that
         // the link was not followed.
         fs::create_symlink("nowhere.txt", d / "trasa.gpx");
         return d / "trasa.gpx";
     },
     false, false, 022, nullptr,
     [](const fs::path& d) {
         expectExport(d / "trasa.gpx", 0644);
         EXPECT_FALSE(fs::exists(d / "nowhere.txt"));
     }},
    {"LinkToAFolder",
     [](const fs::path& d) {
         fs::create_directories(d / "folder");
         fs::create_symlink("folder", d / "raport.pdf");
         return d / "raport.pdf";
     },
     false, false, 022, nullptr,
     [](const fs::path& d) {
         expectExport(d / "raport.pdf", 0644);
         EXPECT_TRUE(FolderEntries(d / "folder").empty());
     }},
    // What the old writer did in /tmp: another user's link led root's export onto root's file.
    {"LinkPlantedInAStickyFolderByAnotherUser",
     [](const fs::path& d) {
         EXPECT_EQ(::chmod(d.c_str(), 01777), 0);
         PutFile(d / "root-owned", Old, 0644);
         plantLink(d / "root-owned", d / "raport.csv", Unprivileged::uid());
         return d / "raport.csv";
     },
     false, true, 022, nullptr,
     [](const fs::path& d) {
         expectExport(d / "raport.csv", 0644);
         EXPECT_EQ(ReadWholeFile(d / "root-owned"), Old);
     }},
    // The sticky bit keeps another user's link where it is: refused, and nothing followed.
    {"LinkOfAnotherUserInAStickyFolderRefusedForUs",
     [](const fs::path& d) {
         EXPECT_EQ(::chmod(d.c_str(), 01777), 0);
         // Mode 0666 lets the unprivileged writer change the target if it follows the link, so
         // that would show in the contents. The link is root's, and in a sticky folder only the
         // owner of the entry, the owner of the folder or root may replace it.
         PutFile(d / "open-to-all", Old, 0666);
         plantLink(d / "open-to-all", d / "raport.csv", 0);
         return d / "raport.csv";
     },
     true, true, 022, "",
     [](const fs::path& d) {
         EXPECT_TRUE(fs::is_symlink(d / "raport.csv"));
         EXPECT_EQ(ReadWholeFile(d / "open-to-all"), Old);
         EXPECT_EQ(FolderEntries(d), (std::vector<std::string>{"open-to-all", "raport.csv"}));
     }},
    {"FileReplacedWithTheModeOfANewOne",
     [](const fs::path& d) {
         // The old mode 0600 is not carried over: the check wants 0644, as for a new file under
         // umask 022.
         PutFile(d / "raport.csv", Old, 0600);
         return d / "raport.csv";
     },
     false, false, 022, nullptr, [](const fs::path& d) { expectExport(d / "raport.csv", 0644); }},
    {"NewFileLessTheUmask", [](const fs::path& d) { return d / "raport.csv"; }, false, false, 027, nullptr,
     [](const fs::path& d) { expectExport(d / "raport.csv", 0640); }},
    {"FileWeMayNotWriteIsRefused",
     [](const fs::path& d) {
         // The folder is open to all, so a rename over this file would succeed; the refusal has to
         // come from the file's own mode 0444. The writer owns the file, and that alone must not
         // be enough.
         PutFile(d / "raport.csv", Old, 0444, Unprivileged::uid(), Unprivileged::gid());
         return d / "raport.csv";
     },
     true, true, 022, "Permission denied",
     [](const fs::path& d) {
         EXPECT_EQ(ReadWholeFile(d / "raport.csv"), Old);
         EXPECT_EQ(FolderEntries(d), std::vector<std::string>{"raport.csv"});
     }},
    {"FolderIsRefused",
     [](const fs::path& d) {
         fs::create_directories(d / "raport.csv" / "inside");
         return d / "raport.csv";
     },
     false, false, 022, "pod tą nazwą jest katalog, a nie plik",
     [](const fs::path& d) {
         EXPECT_EQ(FolderEntries(d / "raport.csv"), std::vector<std::string>{"inside"});
         EXPECT_EQ(FolderEntries(d), std::vector<std::string>{"raport.csv"});
     }},
    {"FifoIsRefused",
     [](const fs::path& d) {
         // Opening a FIFO to write blocks until a reader comes, and none does here, so a writer
         // that simply opened it would hang the test.
         EXPECT_EQ(::mkfifo((d / "trasa.csv").c_str(), 0644), 0);
         return d / "trasa.csv";
     },
     false, false, 022, "pod tą nazwą jest potok (FIFO), a nie plik",
     [](const fs::path& d) {
         EXPECT_TRUE(S_ISFIFO(LstatOf(d / "trasa.csv").st_mode));
         EXPECT_EQ(FolderEntries(d), std::vector<std::string>{"trasa.csv"});
     }},
    {"DeviceIsRefused",
     [](const fs::path& d) {
         EXPECT_EQ(::mknod((d / "trasa.gpx").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         return d / "trasa.gpx";
     },
     false, true, 022, "pod tą nazwą jest urządzenie, a nie plik",
     [](const fs::path& d) { EXPECT_TRUE(S_ISCHR(LstatOf(d / "trasa.gpx").st_mode)); }},
};

class ExportFileTest : public ::testing::TestWithParam<ExportCase> {
  protected:
    ScratchFolder m_scratch{"export_file"};
};

TEST_P(ExportFileTest, TheNameAskedForGetsTheFile) {
    const ExportCase& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "this case needs another user's files: run as root";
    const fs::path dir = m_scratch.path() / "w";
    fs::create_directories(dir);
    if (c.needsRoot) {
        // The unprivileged writer has to create entries here, and create_directories leaves a mode
        // cut by the umask.
        ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    }
    const fs::path path = c.prepare(dir);
    std::optional<std::string> refusal;
    {
        const mode_t saved = ::umask(c.umask);
        // Taken on after prepare, which needs root for these cases, and dropped before check reads
        // the folder.
        std::optional<Unprivileged> nobody;
        if (c.asNobody) nobody.emplace();
        try {
            WriteExportFile(path, Report);
        } catch (const std::runtime_error& e) {
            refusal = e.what();
        }
        nobody.reset();
        ::umask(saved);
    }
    if (c.refusedWith) {
        ASSERT_TRUE(refusal) << "written";
        // With refusedWith empty this still asks for the path and a colon, as in the sticky folder
        // case, where the reason is left open.
        EXPECT_NE(refusal->find(path.string() + ": " + c.refusedWith), std::string::npos) << *refusal;
    } else {
        EXPECT_FALSE(refusal) << *refusal;
    }
    c.check(dir);
}

// The case name becomes the last part of the test name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ExportFileTest, ::testing::ValuesIn(ExportCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace export_file_test
} // namespace
