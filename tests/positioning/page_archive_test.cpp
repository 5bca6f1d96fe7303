#include "FileIo.h"
#include "FileSizeLimit.h"
#include "LinkEscaping.h"
#include "Logs.h"
#include "PageArchive.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
namespace page_archive_test {

namespace fs = std::filesystem;

struct ArchiveEntry {
    int entries = 0;
    std::string name;
    std::string content;
    std::uint16_t method = 0;
    std::uint8_t opsys = 0xFF;
    std::uint32_t attributes = 0xFFFFFFFF;
    std::uint16_t flags = 0;
    std::uint16_t dosTime = 0, dosDate = 0;
};

std::uint16_t le16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Read back with libzip; the raw local header gives the flags and the DOS date and time.
ArchiveEntry readArchive(const fs::path& path) {
    ArchiveEntry entry;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        ADD_FAILURE() << "libzip cannot open " << path << ": " << error;
        return entry;
    }
    entry.entries = static_cast<int>(zip_get_num_entries(archive, 0));
    zip_stat_t stat;
    if (entry.entries > 0 && zip_stat_index(archive, 0, 0, &stat) == 0) {
        entry.name = stat.name;
        entry.method = stat.comp_method;
        zip_file_get_external_attributes(archive, 0, 0, &entry.opsys, &entry.attributes);
        zip_file_t* file = zip_fopen_index(archive, 0, 0);
        entry.content.resize(stat.size);
        if (!file || zip_fread(file, entry.content.data(), stat.size) != static_cast<zip_int64_t>(stat.size))
            ADD_FAILURE() << "entry cannot be read";
        if (file) zip_fclose(file);
    }
    zip_close(archive);
    const std::string bytes = ReadWholeFile(path);
    entry.flags = le16(bytes, 6);
    entry.dosTime = le16(bytes, 10);
    entry.dosDate = le16(bytes, 12);
    return entry;
}

std::string pageData(int page) {
    std::string data(256, '\0');
    for (int k = 0; k < 256; ++k)
        data[static_cast<std::size_t>(k)] = static_cast<char>((page + k) % 0x60 + 0x20);
    return data;
}

std::string pageBlock(int page) {
    std::string b = std::string("\xAB\xCD", 2);
    b += static_cast<char>((page / 1000) << 4 | (page / 100 % 10));
    b += static_cast<char>((page / 10 % 10) << 4 | (page % 10));
    b += pageData(page);
    unsigned sum = 0;
    for (unsigned char c : b)
        sum += c;
    return b + static_cast<char>(sum & 0xFF);
}

// The archive folder and the current folder (where the vehicle log goes) are fresh for each test.
class PageArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(m_folder);
        // A download that delivered page 0 only.
        const std::string end("\xDC\xBA\x00\x00\xDC\xBA\x00\x00", 8);
        m_table.ScanPages(EscapeText(pageBlock(0) + end));
    }
    ScratchFolder m_scratch{"kesta_archive", true};
    const fs::path m_root = m_scratch.path();
    const fs::path m_folder = m_root / "data" / "0012A4FF00003B01";
    FakeClock m_clock{DateTime::fromParts(2005, 6, 19, 22, 22, 16)};
    DirectLog m_log{m_clock};
    PageTable m_table;
};

TEST_F(PageArchiveTest, OneDeflatedEntryHoldingThePageImage) {
    const fs::path path = StorePageArchive(m_table, m_folder, "WX12345", m_clock, m_log);
    EXPECT_EQ(path, m_folder / "WX1234522_22_16.sve");
    const ArchiveEntry entry = readArchive(path);
    EXPECT_EQ(entry.entries, 1);
    EXPECT_EQ(entry.name, "SOURCE");
    ASSERT_EQ(entry.content.size(), 262144u);
    EXPECT_EQ(entry.content.substr(0, 256), pageData(0));
    EXPECT_EQ(entry.content.substr(256), std::string(262144 - 256, '\xFF'));
    EXPECT_EQ(entry.method, ZIP_CM_DEFLATE);
    EXPECT_EQ(entry.flags & 0x06, 0x02); // deflate at the maximum level
    EXPECT_EQ(entry.attributes, 0u);
    EXPECT_EQ(entry.opsys, ZIP_OPSYS_DOS);
    EXPECT_EQ(entry.dosTime, 22 << 11 | 22 << 5 | 16 / 2);
    EXPECT_EQ(entry.dosDate, (2005 - 1980) << 9 | 6 << 5 | 19);
    EXPECT_EQ(ReadWholeFile(m_root / "WX12345log.txt"),
              "19-06-2005 22:22:16\nWX12345zapisano 262144 bajtow danych w pliku sve\r\n");

    if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
        const std::string command = "unzip -tq '" + path.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
}

TEST_F(PageArchiveTest, TakenNameIsNeverOverwritten) {
    const fs::path first = StorePageArchive(m_table, m_folder, "WX12345", m_clock, m_log);
    const std::string firstBytes = ReadWholeFile(first);
    // Another day, the same second.
    m_clock.set(DateTime::fromParts(2005, 6, 20, 22, 22, 16));
    m_table.ClearPageTable();
    const fs::path second = StorePageArchive(m_table, m_folder, "WX12345", m_clock, m_log);
    const fs::path third = StorePageArchive(m_table, m_folder, "WX12345", m_clock, m_log);
    EXPECT_EQ(second, m_folder / "WX1234522_22_16_1.sve");
    EXPECT_EQ(third, m_folder / "WX1234522_22_16_2.sve");
    EXPECT_EQ(ReadWholeFile(first), firstBytes);
    EXPECT_EQ(readArchive(second).content, std::string(262144, '\xFF'));
    EXPECT_EQ(readArchive(third).content, std::string(262144, '\xFF'));
}

TEST_F(PageArchiveTest, FailedWriteReachesTheCallerAndLeavesNoFile) {
    EXPECT_THROW(StorePageArchive(m_table, m_root / "missing", "WX12345", m_clock, m_log), PageArchiveError);
    EXPECT_FALSE(fs::exists(m_root / "missing"));
    // A folder in the way of the name counts as taken, not as stored.
    fs::create_directory(m_folder / "WX1234522_22_16.sve");
    EXPECT_EQ(StorePageArchive(m_table, m_folder, "WX12345", m_clock, m_log),
              m_folder / "WX1234522_22_16_1.sve");
}

TEST_F(PageArchiveTest, ArchiveCutShortByAFullDiskIsRemoved) {
    {
        // Room for the size entry of the vehicle log, not for the archive.
        const FileSizeLimit limit(100);
        ASSERT_TRUE(limit.set());
        EXPECT_THROW(StorePageArchive(m_table, m_folder, "WX12345", m_clock, m_log), PageArchiveError);
    }
    EXPECT_TRUE(fs::is_empty(m_folder));
    EXPECT_EQ(ReadWholeFile(m_root / "WX12345log.txt"),
              "19-06-2005 22:22:16\nWX12345zapisano 262144 bajtow danych w pliku sve\r\n");
}

TEST_F(PageArchiveTest, CrashInTheMiddleOfTheWriteLeavesNoArchiveUnderItsName) {
    // Room for the size entry of the vehicle log, not for the archive: the process dies in its write.
    const int status = StatusOfChildKilledWhileWriting(
        100, [this] { StorePageArchive(m_table, m_folder, "WX12345", m_clock, m_log); });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    EXPECT_FALSE(fs::exists(m_folder / "WX1234522_22_16.sve"));
    for (const auto& entry : fs::directory_iterator(m_folder))
        EXPECT_EQ(AtomicTempTarget(entry.path().filename().string()), "WX1234522_22_16.sve") << entry.path();
    // The name stays free for the next download.
    EXPECT_EQ(StorePageArchive(m_table, m_folder, "WX12345", m_clock, m_log),
              m_folder / "WX1234522_22_16.sve");
}

TEST_F(PageArchiveTest, RegistrationCannotChangeTheFolder) {
    const fs::path path = StorePageArchive(m_table, m_folder, "../../x", m_clock, m_log);
    EXPECT_EQ(path, m_folder / ".._.._x22_22_16.sve");
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(pageArchiveName("..", m_clock.now()), "_22_22_16.sve");
    EXPECT_EQ(pageArchiveName(std::string("A\0/\x7F", 4), m_clock.now()), "A___22_22_16.sve");
    // The vehicle log's text keeps the device's bytes.
    EXPECT_EQ(ReadWholeFile(m_root / ".._.._xlog.txt"),
              "19-06-2005 22:22:16\n../../xzapisano 262144 bajtow danych w pliku sve\r\n");
}

TEST_F(PageArchiveTest, NameAtMidnightCarriesTheTime) {
    EXPECT_EQ(pageArchiveName("WX1", DateTime::fromParts(2006, 1, 2)), "WX100_00_00.sve");
    EXPECT_EQ(pageArchiveName("", DateTime::fromParts(2006, 1, 2, 9, 5, 7), 3), "09_05_07_3.sve");
}

TEST(ArchivingWorks, TrueWithLibzip) {
    EXPECT_TRUE(ArchivingWorks());
}

} // namespace page_archive_test
} // namespace
