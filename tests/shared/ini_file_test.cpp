#include "IniFile.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {
namespace ini_file_test {

namespace fs = std::filesystem;

class IniFileTest : public ::testing::Test {
  protected:
    fs::path write(const std::string& bytes, const std::string& name = "test.ini") {
        std::ofstream(m_dir / name, std::ios::binary) << bytes;
        return m_dir / name;
    }

    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchFolder m_scratch{"ini_test"};
    const fs::path m_dir = m_scratch.path();
};

const std::string kSample = "; comment line\r\n"
                            "[Online]\r\n"
                            "DestFolder = C:\\Data \r\n"
                            "cykl_milisekundy=60000\n"
                            "quoted=\"two words\"\r\n"
                            "\r\n"
                            "[porty]\r\n"
                            "COM1=1\r\n"
                            "\r\n"
                            "[gprs]\r\n"
                            "dni=2";

TEST_F(IniFileTest, ReadsIgnoreCaseAndFallBackToDefaults) {
    IniFile ini(write(kSample));
    struct Case {
        const char* section;
        const char* key;
        std::string expected;
    };
    const Case cases[] = {
        {"online", "destfolder", "C:\\Data"}, {"ONLINE", "CYKL_MILISEKUNDY", "60000"},
        {"online", "quoted", "two words"},    {"online", "missing", "def"},
        {"nosection", "destfolder", "def"},   {"gprs", "dni", "2"},
        {"online", "; comment line", "def"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.readString(c.section, c.key, "def"), c.expected) << c.key;

    IniFile missing(m_dir / "absent.ini");
    EXPECT_EQ(missing.readString("a", "b", "x"), "x");
    EXPECT_EQ(missing.readInteger("a", "b", 7), 7);
    EXPECT_TRUE(missing.lines().empty());
    EXPECT_FALSE(missing.sectionExists("a"));
}

TEST_F(IniFileTest, EveryKindOfLineEndEndsALine) {
    for (const std::string ending : {"\r\n", "\n", "\r"}) {
        const std::string text = "[Online]" + ending + "DestFolder=C:\\Data" + ending + ending + "[gprs]" +
                                 ending + "dni=2" + ending;
        IniFile ini(write(text));
        EXPECT_EQ(ini.readString("online", "destfolder", "def"), "C:\\Data");
        EXPECT_EQ(ini.readString("gprs", "dni", "def"), "2");
        EXPECT_EQ(ini.readSectionKeys("gprs"), std::vector<std::string>{"dni"});
        EXPECT_EQ(ini.lines().size(), 5u);
        // A new key takes the file's own line end; every other byte stays.
        ini.writeString("gprs", "parametr", "start");
        EXPECT_EQ(ReadWholeFile(ini.path()), text + "parametr=start" + ending);
    }
    // A lone CR before CR LF ends a line of its own.
    IniFile mixed(write("[a]\rk=1\r\r\nm=2\n"));
    EXPECT_EQ(mixed.lines(), (std::vector<std::string>{"[a]", "k=1", "", "m=2"}));
    EXPECT_EQ(mixed.readString("a", "m", ""), "2");
}

TEST_F(IniFileTest, ReplacedSectionTakesThePlaceOfTheFirstOld) {
    IniFile ini(write("[porty]\r\nCOM9=x\r\n[gprs]\r\ndni=4\r\n[PORTY]\r\nCOM8=y\r\n"));
    ini.replaceSection("porty", {{"COM1", "/opt/a.drv"}, {"COM2", "/opt/b.drv"}});
    EXPECT_EQ(ReadWholeFile(ini.path()),
              "[porty]\r\nCOM1=/opt/a.drv\r\nCOM2=/opt/b.drv\r\n[gprs]\r\ndni=4\r\n");
    ini.replaceSection("porty", {});
    EXPECT_EQ(ReadWholeFile(ini.path()), "[gprs]\r\ndni=4\r\n");
    ini.replaceSection("porty", {{"COM3", "c"}});
    EXPECT_EQ(ReadWholeFile(ini.path()), "[gprs]\r\ndni=4\r\n[porty]\r\nCOM3=c\r\n");
}

TEST_F(IniFileTest, IntegersAndBooleans) {
    IniFile ini(write("[s]\na=12\nb=-3\nc=$1F\nd=0x10\ne=12a\nf=\ng=0\nh=5\n"));
    const std::pair<const char*, int> ints[] = {{"a", 12}, {"b", -3}, {"c", 31}, {"d", 16},
                                                {"e", 99}, {"f", 99}, {"zz", 99}};
    for (auto [key, value] : ints)
        EXPECT_EQ(ini.readInteger("s", key, 99), value) << key;
    EXPECT_FALSE(ini.readBool("s", "g", true));
    EXPECT_TRUE(ini.readBool("s", "h", false));
    EXPECT_TRUE(ini.readBool("s", "zz", true));
    EXPECT_TRUE(ini.readBool("s", "e", true)); // not a number: the default
}

TEST_F(IniFileTest, WritingOneKeyLeavesEveryOtherByte) {
    IniFile ini(write(kSample));
    ini.writeString("ONLINE", "Cykl_Milisekundy", "30000");
    std::string expected = kSample;
    expected.replace(expected.find("cykl_milisekundy=60000"), 22, "Cykl_Milisekundy=30000");
    EXPECT_EQ(ReadWholeFile(ini.path()), expected);
}

TEST_F(IniFileTest, NewKeysGoAfterTheSectionsLastEntryAndNewSectionsAtTheEnd) {
    IniFile ini(write(kSample));
    ini.writeString("porty", "COM2", "0");
    ini.writeInteger("gprs", "wlaczony", 1);
    ini.writeBool("nowa", "flaga", false);
    const std::string expected = "; comment line\r\n"
                                 "[Online]\r\n"
                                 "DestFolder = C:\\Data \r\n"
                                 "cykl_milisekundy=60000\n"
                                 "quoted=\"two words\"\r\n"
                                 "\r\n"
                                 "[porty]\r\n"
                                 "COM1=1\r\n"
                                 "COM2=0\r\n"
                                 "\r\n"
                                 "[gprs]\r\n"
                                 "dni=2\r\n"
                                 "wlaczony=1\r\n"
                                 "[nowa]\r\n"
                                 "flaga=0\r\n";
    EXPECT_EQ(ReadWholeFile(ini.path()), expected);
}

TEST_F(IniFileTest, SeveralValuesInOneReplacementAndNoneWhenNothingChanged) {
    const fs::path path = write("[config]\r\ntelefon=1\r\n");
    IniFile ini(path);
    ini.writeValues({{"config", "telefon", "2"}, {"status", "stan", "-1"}, {"status", "zrodlo", "M"}});
    EXPECT_EQ(ReadWholeFile(path), "[config]\r\ntelefon=2\r\n[status]\r\nstan=-1\r\nzrodlo=M\r\n");

    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ini.writeValues({{"CONFIG", "Telefon", "2"}, {"status", "stan", "-1"}});
    ini.writeString("status", "zrodlo", "M");
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino); // untouched: no new file was renamed over it
}

TEST_F(IniFileTest, MissingFileIsCreatedAndValuesStayRawBytes) {
    IniFile ini(m_dir / "new.ini");
    ini.writeString("database", "init", "ZA\xA3\x01");
    EXPECT_EQ(ReadWholeFile(ini.path()), "[database]\r\ninit=ZA\xA3\x01\r\n");
    EXPECT_EQ(ini.readString("Database", "INIT", ""), "ZA\xA3\x01");
}

TEST_F(IniFileTest, EraseSectionKeepsTheRest) {
    IniFile ini(write(kSample));
    ini.eraseSection("PORTY");
    EXPECT_EQ(ini.lines(), (std::vector<std::string>{"; comment line", "[Online]", "DestFolder = C:\\Data ",
                                                     "cykl_milisekundy=60000", "quoted=\"two words\"", "",
                                                     "[gprs]", "dni=2"}));
    EXPECT_EQ(ini.readSectionKeys("online"),
              (std::vector<std::string>{"DestFolder", "cykl_milisekundy", "quoted"}));
}

TEST_F(IniFileTest, WriteReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    const fs::path path = write("[a]\r\nk=old\r\n");
    // A reader that opened the file before the write keeps seeing the complete old file:
    // the new bytes go to a new file that is renamed over the old one.
    const int reader = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    IniFile(path).writeString("a", "k", std::string(100000, 'x'));
    char buf[64] = {};
    const ssize_t n = ::pread(reader, buf, sizeof buf, 0);
    ::close(reader);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "[a]\r\nk=old\r\n");
    EXPECT_EQ(IniFile(path).readString("a", "k", "").size(), 100000u);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"test.ini"});
}

TEST_F(IniFileTest, FailedWriteKeepsTheOldFileAndThrows) {
    // The target is a folder: the rename fails after the temporary file was written.
    fs::create_directories(m_dir / "taken.ini");
    IniFile ini(m_dir / "taken.ini");
    EXPECT_THROW(ini.writeString("a", "b", "c"), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(m_dir / "taken.ini"));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"taken.ini"});

    IniFile nowhere(m_dir / "no" / "such" / "folder.ini");
    EXPECT_THROW(nowhere.writeString("a", "b", "c"), std::runtime_error);
}

// What a write over the file would lose is told; a file that is only unusual is not.
TEST_F(IniFileTest, DamageNamesZeroBytesRepeatedSectionsAndRepeatedKeys) {
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> damage;
    } cases[] = {
        {"clean", "[a]\r\nx=1\r\n[b]\r\nx=2\r\n", {}},
        {"no final line end, comments, lines without =", "; c\r\n[a]\r\ngarbage\r\nx=1", {}},
        {"missing file", "", {}},
        {"zero bytes", std::string("[a]\r\nx=1\0\0\r\n", 11), {"bajty zerowe"}},
        {"repeated key, any case", "[a]\r\nx=1\r\nX=2\r\n", {"klucz X w sekcji [a] powtórzony"}},
        {"repeated section", "[a]\r\nx=1\r\n[A]\r\ny=2\r\n", {"sekcja [A] powtórzona"}},
        {"same key in two sections", "[a]\r\nx=1\r\n[b]\r\nx=1\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_dir / "test.ini");
        if (std::string(c.name) != "missing file") write(c.bytes);
        EXPECT_EQ(IniFile(m_dir / "test.ini").damage(), c.damage);
    }
}

// An editor's UTF-8 byte order mark does not hide the first section, and a write keeps it.
TEST_F(IniFileTest, ByteOrderMarkOfUtf8IsNoPartOfTheFirstLine) {
    IniFile ini(write("\xEF\xBB\xBF[Ustawienia]\r\nKatalog=/dane\r\n"));
    EXPECT_EQ(ini.readString("Ustawienia", "Katalog", "."), "/dane");
    ini.writeString("Ustawienia", "Port", "4500");
    EXPECT_EQ(ReadWholeFile(ini.path()), "\xEF\xBB\xBF[Ustawienia]\r\nKatalog=/dane\r\nPort=4500\r\n");

    // Only the file's start: elsewhere the same bytes are text ("\xEF\xBB\xBF" is CP1250 text too).
    IniFile later(write("[a]\r\n\xEF\xBB\xBFk=1\r\nk=2\r\n"));
    EXPECT_EQ(later.readString("a", "\xEF\xBB\xBFk", ""), "1");
    EXPECT_EQ(later.readString("a", "k", ""), "2");
    later.writeString("a", "\xEF\xBB\xBFk", "3");
    EXPECT_EQ(ReadWholeFile(later.path()), "[a]\r\n\xEF\xBB\xBFk=3\r\nk=2\r\n");
}

// A UTF-16 file would read as empty and be written over in 8-bit text: it cannot be read.
TEST_F(IniFileTest, Utf16FileCannotBeReadNorWrittenOver) {
    const std::string utf16("\xFF\xFE[\0a\0]\0\r\0\n\0x\0=\0"
                            "1\0",
                            18);
    IniFile ini(write(utf16));
    EXPECT_THROW(ini.readString("a", "x", ""), std::runtime_error);
    EXPECT_THROW(ini.writeString("a", "x", "2"), std::runtime_error);
    EXPECT_EQ(ReadWholeFile(ini.path()), utf16);
}

} // namespace ini_file_test
} // namespace
