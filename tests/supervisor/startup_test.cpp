/*
 * Starts and closes RingwardenCore inside a throwaway program folder and checks what it leaves on
 * disk, what it tells the operator and what state it ends in. A test writes the ini and vehicle
 * folders first, then calls make() and startUp(), since start-up is where the settings and the
 * register are read. The clock and the operator are fakes that the core keeps using after
 * construction, so a test can move time, queue answers and passwords, or count messages while the
 * core runs. Two small tests at the end check the limits of day counts without a core.
 */
#include "AdminMode.h"
#include "Clock.h"
#include "RingwardenCore.h"
#include "Unprivileged.h"
#include "supervisor_FakeOperator.h"
#include "supervisor_Fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {
namespace startup_test {

namespace fs = std::filesystem;

// File names are built from this moment, such as COM1_2024_05_06_07_08_09.txt for a port log and
// Ringwarden.ini.2024-05-06_07-08-09.bad for a kept copy, so changing it breaks the tests that
// spell those names out.
const DateTime Now = DateTime::fromParts(2024, 5, 6, 7, 8, 9);

// The core works on the folder, clock and operator declared before it. Members are destroyed in
// reverse order, so the core goes first, while the objects it uses still exist.
class StartUpTest : public ::testing::Test {
  protected:
    void SetUp() override { ensureCoreApp(); }
    // Called again within a test, this stands for a restart. The new core is built first and the
    // assignment then destroys the old one, so the old copy is gone before the caller reaches
    // startUp(), which returns false while another copy holds the same data folder.
    RingwardenCore& make() {
        core = std::make_unique<RingwardenCore>(pf.root(), clock, op);
        return *core;
    }
    ProgramFolder pf;
    FakeClock clock{Now};
    FakeOperator op;
    std::unique_ptr<RingwardenCore> core;
};

TEST_F(StartUpTest, MissingSettingsFileEndsTheProgramBeforeAnythingElse) {
    // A successful start deletes a file with this name in its clean-up, so finding it afterwards
    // shows that startUp() gave up before that step.
    ProgramFolder::writeFile(pf.data() + "/COM1_2024_01_01_00_00_00.txt", "");
    EXPECT_FALSE(make().startUp());
    // The first line as it always was, the second where the file was looked for.
    EXPECT_EQ(op.infoMessages,
              QStringList{QStringLiteral("Brak pliku konfiguracyjnego!\r\nPlik: Ringwarden.ini, folder: ") +
                          QString::fromStdString(pf.root())});
    EXPECT_EQ(op.newPasswordDialogs, 0);
    EXPECT_TRUE(fs::exists(pf.data() + "/COM1_2024_01_01_00_00_00.txt"));
}

// ---- Ringwarden.ini holds the ports and the password hash ----

TEST_F(StartUpTest, SettingsFileThatCannotBeReadEndsTheProgramAndIsNeverWrittenOver) {
    // Root may read a file whatever its mode, so the test has to take on another user's identity
    // and later give the file away with chown; both need root to begin with.
    if (::geteuid() != 0) GTEST_SKIP() << "the file is given to another user: run as root";
    // The data folder's line is written by hand here so that this string is the complete file and
    // can be compared byte for byte at the end.
    const std::string bytes =
        "[online]\r\ndestfolder=" + pf.data() + "\r\n[database]\r\ninit=x\r\n[gprs]\r\nparametr=start\r\n";
    ProgramFolder::writeFile(pf.ini(), bytes);
    // A folder everyone may write into, so only the file's own protection counts.
    ASSERT_EQ(::chmod(pf.root().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(pf.ini().c_str(), 0600), 0);
    {
        // The other identity is confined to this block: the chown further down needs root again.
        Unprivileged nobody; // root's file, unreadable for another user
        EXPECT_FALSE(make().startUp());
    }
    ASSERT_EQ(op.infoMessages.size(), 1);
    EXPECT_TRUE(op.infoMessages[0].startsWith(
        QStringLiteral("Nie można odczytać pliku konfiguracyjnego!\r\nPlik: Ringwarden.ini, folder: ")));
    EXPECT_EQ(op.newPasswordDialogs, 0);

    // Readable at start, unreadable at close: the day choice is refused, the file kept whole.
    op.infoMessages.clear();
    // Back as root the same file can be read, so this start succeeds and gives a core whose close
    // can be tested.
    ASSERT_TRUE(make().startUp());
    // With mode 0200 the new owner can write the file but not read it. That is the dangerous
    // combination: a close that wrote without having read would succeed and leave little more than
    // the day choice.
    ASSERT_EQ(::chown(pf.ini().c_str(), Unprivileged::uid(), Unprivileged::gid()), 0);
    ASSERT_EQ(::chmod(pf.ini().c_str(), 0200), 0);
    {
        Unprivileged nobody; // the owner may write but not read
        core->FormClose(5);
    }
    // The refusal is reported as an error, and the unchanged bytes show that the 5 given to
    // FormClose() did not reach the file.
    EXPECT_EQ(op.errors.size(), 1);
    EXPECT_EQ(ReadWholeFile(pf.ini()), bytes);
}

// The ini holds the password hash, so a file created from nothing must not be open to the group or
// to others, whichever of these routes creates it.
TEST_F(StartUpTest, SettingsFileWrittenAnewIsForItsOwnerOnly) {
    pf.writeIni("[database]\r\ninit=x\r\n");
    ASSERT_TRUE(make().startUp());
    // Three separate routes into the ini: the day choice, the password and the port list.
    // SetPassword() takes its text from the fake operator, so a password is queued just before the
    // call.
    const std::pair<const char*, std::function<void()>> writers[] = {
        {"dni", [&] { core->WriteGprsDays(4); }},
        {"init",
         [&] {
             op.newPasswords.push_back(QStringLiteral("nowe"));
             core->SetPassword();
         }},
        {"porty", [&] { core->SavePortList({"COM1=/opt/a.drv"}); }},
    };
    for (const auto& [what, write] : writers) {
        // Removing the file first makes the writer create it. With the file still there, its
        // existing mode could hide a wrong one.
        fs::remove(pf.ini());
        write();
        struct stat st {};
        ASSERT_EQ(::stat(pf.ini().c_str(), &st), 0) << what;
        // st_mode also carries the file type; the mask keeps the permission bits together with
        // setuid, setgid and sticky, so equality with 0600 rules out a stray bit in any of them.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << what;
    }
    EXPECT_TRUE(op.errors.isEmpty());
}

TEST_F(StartUpTest, MissingSectionsGiveTheDefaults) {
    // The folder is removed so that start-up has to make it again. Passing false to writeIni()
    // leaves out the data folder's line, which makes the core fall back to Data under the program
    // folder.
    fs::remove_all(pf.data());
    pf.writeIni("[database]\r\ninit=x\r\n", false);
    ASSERT_TRUE(make().startUp());
    const RingwardenSettings& s = core->settings();
    // The default cycle is 60000 ms, one minute. The interval is set although the timer stands
    // still, because without autostart polling waits for the operator.
    EXPECT_EQ(core->Timer().interval(), 60000);
    EXPECT_FALSE(core->Timer().isActive());
    EXPECT_EQ(s.malyOkresMinuty, 30);
    EXPECT_EQ(s.duzyOkresMinuty, 360);
    EXPECT_EQ(s.resetOkresMinuty, 5);
    EXPECT_EQ(s.dni, 3);
    EXPECT_EQ(s.parametr, "");
    EXPECT_EQ(s.dniPrzechowywania, 365);
    EXPECT_EQ(s.dniBezOdczytu, 7);
    EXPECT_EQ(core->dataFolder(), pf.root() + "/Data");
    EXPECT_EQ(core->gprsFile(), pf.root() + "/Data/Aktualne.txt");
    EXPECT_TRUE(fs::is_directory(pf.data())); // made at start
    EXPECT_FALSE(core->IsAdmin());
    EXPECT_TRUE(op.infoMessages.isEmpty());
    EXPECT_TRUE(op.errors.isEmpty());
}

// Two of the values are unusable on purpose: duzy_okres_minuty=abc and an empty
// reset_okres_minuty. Both end at the same defaults as a missing key, 360 and 5, while their
// neighbours in the section are still read.
TEST_F(StartUpTest, EverySettingIsRead) {
    pf.writeIni(
        "[database]\r\ninit=x\r\n[gprs]\r\ndni=6\r\nparametr=start\r\n[okresy]\r\ncykl_milisekundy=1500\r\n"
        "maly_okres_minuty=10\r\nduzy_okres_minuty=abc\r\nreset_okres_minuty=\r\n"
        "[historia]\r\ndni_przechowywania=400\r\ndni_bez_odczytu=14\r\n");
    ASSERT_TRUE(make().startUp());
    const RingwardenSettings& s = core->settings();
    EXPECT_EQ(s.dni, 6);
    EXPECT_EQ(s.parametr, "start");
    EXPECT_EQ(core->Timer().interval(), 1500);
    EXPECT_EQ(s.malyOkresMinuty, 10);
    EXPECT_EQ(s.duzyOkresMinuty, 360);
    EXPECT_EQ(s.resetOkresMinuty, 5);
    EXPECT_EQ(s.dniPrzechowywania, 400);
    EXPECT_EQ(s.dniBezOdczytu, 14);
    EXPECT_EQ(core->StoredPassword(), "x");
    EXPECT_EQ(op.newPasswordDialogs, 0);
}

// Ringwarden.ini not read whole: what could be read is used, the rest takes its defaults, and the
// file as it was is kept under a new name before the close writes the day choice over it. A file
// that reads as nothing at all (UTF-16) ends the program as an unreadable one does.
TEST_F(StartUpTest, DamagedSettingsFileIsKeptBeforeAnythingWritesOverIt) {
    // The expected days show how the reader settles doubtful input: of a repeated dni=6 and dni=2
    // the first wins, [GPRS] counts as a repeat of [gprs] despite its case, and lines after zero
    // bytes are still read. A value that is no number gives the default 3.
    const struct {
        const char* name;
        std::string text; // after the data folder's line
        int dni;
        // Matched as a part of the message. For the value with bytes outside ASCII the expected
        // part stops before them, so the check does not depend on how they are decoded.
        std::string why; // empty: read whole, nothing kept aside or shown
    } cases[] = {
        {"whole", "[database]\r\ninit=x\r\n[gprs]\r\ndni=6\r\n", 6, ""},
        {"a line of several MB",
         "[database]\r\ninit=x\r\n" + std::string(4 << 20, '#') + "\r\n[gprs]\r\ndni=6\r\n", 6, ""},
        {"days that are no number", "[database]\r\ninit=x\r\n[gprs]\r\ndni=sze\x9C\xE6\r\n", 3,
         "zła wartość dni=sze"},
        {"repeated key", "[database]\r\ninit=x\r\n[gprs]\r\ndni=6\r\ndni=2\r\n", 6,
         "klucz dni w sekcji [gprs] powtórzony"},
        {"repeated section", "[database]\r\ninit=x\r\n[gprs]\r\ndni=6\r\n[GPRS]\r\nparametr=sv\r\n", 6,
         "sekcja [GPRS] powtórzona"},
        {"zero bytes", "[database]\r\ninit=x\r\n" + std::string(2, '\0') + "\r\n[gprs]\r\ndni=6\r\n", 6,
         "bajty zerowe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh operator per case, since the checks below count messages from zero.
        op = FakeOperator();
        // The clock stands still between cases, so the kept copy would have the same name each
        // time; one left by an earlier case would spoil the check that a whole file leaves none.
        for (const auto& e : fs::directory_iterator(pf.root()))
            if (e.path().extension() == ".bad") fs::remove(e.path());
        pf.writeIni(c.text);
        // Read back from disk because writeIni() puts the data folder's line before c.text; the
        // kept copy has to match the complete file.
        const std::string bytes = ReadWholeFile(pf.ini());
        ASSERT_TRUE(make().startUp());
        EXPECT_EQ(core->settings().dni, c.dni);
        EXPECT_EQ(core->StoredPassword(), "x");
        // 4 differs from the days expected in the table, so finding it in the ini later proves
        // that the close wrote it.
        core->FormClose(4);
        const std::string kept = pf.root() + "/Ringwarden.ini.2024-05-06_07-08-09.bad";
        if (c.why.empty()) {
            // The text after << is evaluated only when the check fails, so infoMessages[0] is not
            // touched while the list is empty.
            EXPECT_TRUE(op.infoMessages.isEmpty()) << op.infoMessages[0].toStdString();
            EXPECT_FALSE(fs::exists(kept));
            continue;
        }
        ASSERT_EQ(op.infoMessages.size(), 1);
        const QString& note = op.infoMessages[0];
        EXPECT_TRUE(note.startsWith(
            QStringLiteral("Plik %1 nie został odczytany w całości (").arg(QString::fromStdString(pf.ini()))))
            << note.toStdString();
        EXPECT_TRUE(note.contains(QString::fromStdString(c.why))) << note.toStdString();
        EXPECT_TRUE(note.endsWith(QStringLiteral("Zachowano go jako %1.").arg(QString::fromStdString(kept))))
            << note.toStdString();
        // The copy holds the bytes from before the close and the ini holds the new 4. Copying
        // after the write would put the 4 into both and lose the damaged original.
        EXPECT_EQ(ReadWholeFile(kept), bytes);
        EXPECT_EQ(IniFile(pf.ini()).readString("gprs", "dni", ""), "4");
    }

    op = FakeOperator();
    // The length is given because the text contains zero bytes: two bytes of byte order mark and
    // three characters of two bytes make 8. Without it the string would end at the first zero,
    // after 3 bytes.
    const std::string utf16("\xFF\xFE[\0g\0]\0", 8);
    ProgramFolder::writeFile(pf.ini(), utf16);
    EXPECT_FALSE(make().startUp());
    ASSERT_EQ(op.infoMessages.size(), 1);
    EXPECT_TRUE(op.infoMessages[0].startsWith(
        QStringLiteral("Nie można odczytać pliku konfiguracyjnego!\r\nPlik: Ringwarden.ini, folder: ")));
    // This start ended before any write, so the file stays in place as it was.
    EXPECT_EQ(ReadWholeFile(pf.ini()), utf16);
}

TEST_F(StartUpTest, EmptyPasswordAsksForOneBeforeTheRegisterIsLoaded) {
    // Just the data folder's line is written, so there is no stored password and start-up has to
    // ask.
    pf.writeIni("");
    pf.vehicle("KR1", "[config]\r\n");
    // -1 tells "never asked" apart from "asked while the register had 0 rows".
    int rowsWhenAsked = -1;
    // The callback runs inside startUp(). It can use core because make() has stored the new object
    // before startUp() is called on it.
    op.onNewPasswordDialog = [&] { rowsWhenAsked = core->Dane().rowCount(); };
    op.newPasswords.push_back(QStringLiteral("tajne"));
    ASSERT_TRUE(make().startUp());
    EXPECT_EQ(rowsWhenAsked, 0);
    EXPECT_EQ(core->Dane().rowCount(), 1);
    // Choosing the password during start-up leaves the operator in administrator mode.
    EXPECT_TRUE(core->IsAdmin());
    // The file must hold a hash, not the typed text, and the same hash as the core has in memory;
    // otherwise the password would work differently after a restart.
    const std::string stored = IniFile(pf.ini()).readString("database", "init", "");
    EXPECT_TRUE(IsPasswordHash(stored));
    EXPECT_EQ(stored, core->StoredPassword());
}

// The rule goes by the prefix, its case and the place: COMENTARZ goes although it is no port log,
// while com2_... stays. Folders are left alone, so a vehicle called COM7 keeps its contents,
// including a file whose own name begins with COM, and is loaded as usual.
TEST_F(StartUpTest, CleanUpDeletesOnlyFilesBeginningWithCapitalCOM) {
    pf.writeIni("[database]\r\ninit=x\r\n");
    const std::string d = pf.data();
    ProgramFolder::writeFile(d + "/COM1_2024_01_01_00_00_00.txt", "1=A\t1");
    ProgramFolder::writeFile(d + "/COMENTARZ", "");
    ProgramFolder::writeFile(d + "/com2_2024_01_01_00_00_00.txt", "");
    ProgramFolder::writeFile(d + "/Aktualne.txt", "");
    pf.vehicle("COM7", "[config]\r\ntelefon=7\r\n");
    ProgramFolder::writeFile(d + "/COM7/COM1_stary.txt", "");
    ASSERT_TRUE(make().startUp());
    EXPECT_FALSE(fs::exists(d + "/COM1_2024_01_01_00_00_00.txt"));
    EXPECT_FALSE(fs::exists(d + "/COMENTARZ"));
    EXPECT_TRUE(fs::exists(d + "/com2_2024_01_01_00_00_00.txt"));
    EXPECT_TRUE(fs::exists(d + "/Aktualne.txt"));
    EXPECT_TRUE(fs::exists(d + "/COM7/COM1_stary.txt"));
    ASSERT_EQ(core->Dane().rowCount(), 1);
    EXPECT_EQ(core->Dane().row(0).Auto, "COM7");
}

// Temporary files here are named with a dot, the target's name, .kesta-tmp. and six characters.
// Clean-up goes by both the target's name and the folder: a leftover for config.ini is removed
// inside a vehicle's folder but kept directly in the data folder, and one without the kesta-tmp
// part is kept as well.
TEST_F(StartUpTest, CleanUpRemovesWhatACrashLeftOfItsOwnSavesOnly) {
    pf.writeIni("[database]\r\ninit=x\r\n");
    const std::string d = pf.data();
    pf.vehicle("KR1", "[config]\r\ntelefon=1\r\n");
    pf.vehicle("KR2.old", "[config]\r\n");
    const std::vector<std::string> removed = {
        pf.path(".Ringwarden.ini.kesta-tmp.a1B2c3"),
        pf.path(".okno.ini.kesta-tmp.IFwEYa"), // the window's layout, cut short by a kill
        d + "/KR1/.config.ini.kesta-tmp.a1B2c3",
        d + "/KR1/.historia_odczytow.txt.kesta-tmp.a1B2c3",
        d + "/KR2.old/.config.ini.kesta-tmp.Zz0000",
    };
    // Beaconhall's and the reader's writes may be under way in the same folders.
    const std::vector<std::string> kept = {
        d + "/.Aktualne.txt.kesta-tmp.a1B2c3",   d + "/KR1/.KR112_00_00.sve.kesta-tmp.a1B2c3",
        d + "/KR1/.config.ini.a1B2c3",           d + "/.config.ini.kesta-tmp.a1B2c3",
        pf.path(".serwer.ini.kesta-tmp.a1B2c3"),
    };
    for (const std::string& f : removed)
        ProgramFolder::writeFile(f, "half");
    for (const std::string& f : kept)
        ProgramFolder::writeFile(f, "x");
    ASSERT_TRUE(make().startUp());
    for (const std::string& f : removed)
        EXPECT_FALSE(fs::exists(f)) << f;
    for (const std::string& f : kept)
        EXPECT_TRUE(fs::exists(f)) << f;
    // The real config.ini beside the removed leftovers must survive with its value.
    EXPECT_EQ(pf.config("KR1").readString("config", "telefon", ""), "1");
}

// The new log also begins with COM and lies in the data folder, so a clean-up running after the
// logs were opened would delete it. Its presence proves the order.
TEST_F(StartUpTest, PortLogsOfThisStartAreMadeAfterTheCleanUp) {
    pf.writeIni("[database]\r\ninit=x\r\n[porty]\r\nCOM1=/opt/a.drv\r\n[urzadzenia]\r\nCOM1=/dev/nie-ma\r\n");
    ASSERT_TRUE(make().startUp());
    EXPECT_TRUE(fs::exists(pf.data() + "/COM1_2024_05_06_07_08_09.txt"));
    EXPECT_EQ(core->modemLetters(), TextList{"Z"});
}

TEST_F(StartUpTest, DataFolderThatCannotBeMadeGivesAnEmptyRegisterAndNoLogs) {
    // A plain file stands where a parent folder would be needed, so making plik/Data fails even
    // for root; taking away permissions would not stop root.
    ProgramFolder::writeFile(pf.path("plik"), "");
    pf.writeIni("[database]\r\ninit=x\r\n[online]\r\ndestfolder=" + pf.path("plik/Data") +
                    "\r\n[porty]\r\nCOM1=/opt/a.drv\r\n",
                false);
    // The failure is told once and the program still starts. The port stays in the list, but with
    // an empty LogFile, because there is no folder to hold a log.
    ASSERT_TRUE(make().startUp());
    ASSERT_EQ(op.infoMessages.size(), 1);
    EXPECT_TRUE(op.infoMessages[0].startsWith(QStringLiteral("Nie można utworzyć katalogu danych")));
    EXPECT_TRUE(op.errors.isEmpty());
    EXPECT_EQ(core->Dane().rowCount(), 0);
    ASSERT_EQ(core->ports().size(), 1u);
    EXPECT_EQ(core->ports()[0].LogFile, "");
}

TEST_F(StartUpTest, NestedDataFolderIsMadeWithItsParents) {
    // Neither a nor a/b exists beforehand, so making just the last folder of the path would fail.
    pf.writeIni("[database]\r\ninit=x\r\n[online]\r\ndestfolder=" + pf.path("a/b/Dane") + "\r\n", false);
    ASSERT_TRUE(make().startUp());
    EXPECT_TRUE(fs::is_directory(pf.path("a/b/Dane")));
    EXPECT_TRUE(op.infoMessages.isEmpty());
}

// A second copy on the same data folder, started from another program folder and another session
// (its own runtime folder, so the guard of the computer does not see it), ends with the
// single-instance message before it touches anything; unattended it says so on standard error only.
TEST_F(StartUpTest, ASecondCopyOnTheSameDataFolderEnds) {
    pf.writeIni("[database]\r\ninit=x\r\n[porty]\r\nCOM1=/opt/a.drv\r\n[urzadzenia]\r\nCOM1=/dev/nie-ma\r\n");
    pf.vehicle("KR1", "[config]\r\n");
    ASSERT_TRUE(make().startUp());
    // Kept as a string so that the checks in the loop can look for the first copy's log by name.
    const std::string firstLog = core->ports()[0].LogFile;
    ASSERT_TRUE(fs::exists(firstLog));
    ProgramFolder other;
    // One attended and one unattended round. Both must be refused, but only the first may show the
    // message to the operator.
    for (const char* okresy : {"", "[okresy]\r\nautostart=1\r\n"}) {
        SCOPED_TRACE(okresy);
        // A different program folder, with destfolder pointing at the first copy's data: the
        // refusal must come from the shared data folder, not from the program folder.
        other.writeIni("[database]\r\ninit=x\r\n[online]\r\ndestfolder=" + pf.data() +
                           "\r\n[porty]\r\nCOM1=/opt/a.drv\r\n" + okresy,
                       false);
        // Counted before the second copy starts. Together with the moved clock this catches a new
        // log, which would otherwise fall on the first copy's file name and leave the count
        // unchanged.
        const auto entries = std::distance(fs::directory_iterator(pf.data()), fs::directory_iterator());
        clock.advance(1); // its port logs would have other names
        FakeOperator second;
        RingwardenCore copy(other.root(), clock, second);
        EXPECT_FALSE(copy.startUp());
        if (std::string(okresy).empty())
            EXPECT_EQ(second.plainMessages,
                      QStringList{QStringLiteral("W pamięci jest już uruchomiona jedna kopia programu.")});
        else
            EXPECT_TRUE(second.plainMessages.isEmpty());
        EXPECT_TRUE(second.errors.isEmpty() && second.infoMessages.isEmpty());
        EXPECT_EQ(second.newPasswordDialogs, 0);
        EXPECT_FALSE(copy.Timer().isActive());
        // The second copy's clean-up would have deleted this file, as its name begins with COM.
        EXPECT_TRUE(fs::exists(firstLog)) << "the first copy's port log is left alone";
        EXPECT_EQ(std::distance(fs::directory_iterator(pf.data()), fs::directory_iterator()), entries)
            << "nothing made in the data folder";
        EXPECT_EQ(copy.Dane().rowCount(), 0);
    }
    // Once the first copy has ended, a new one runs.
    core.reset();
    // The ini left by the last round has autostart=1, so this start is unattended. It finds KR1 in
    // the shared data folder, now that destroying the first core has freed it.
    FakeOperator third;
    RingwardenCore next(other.root(), clock, third);
    EXPECT_TRUE(next.startUp());
    EXPECT_EQ(next.Dane().rowCount(), 1);
}

// An unattended start (autostart) shows no box and asks nothing: what it found goes to
// startUpProblems (and standard error), the vehicles that loaded are polled.
TEST_F(StartUpTest, AnUnattendedStartShowsNoBox) {
    pf.writeIni("[okresy]\r\nautostart=1\r\ncykl_milisekundy=sto\r\n[porty]\r\nCOM1=/opt/a.drv\r\n"
                "[urzadzenia]\r\nCOM1=/dev/nie-ma\r\n");
    pf.vehicle("KR1", "[status]\r\nstan=xx\r\n");
    pf.vehicle("KR2", "[config]\r\n");
    ASSERT_TRUE(make().startUp());
    EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(op.infoMessages.isEmpty()) << op.infoMessages.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(op.newPasswordDialogs, 0);
    EXPECT_TRUE(core->Timer().isActive());
    // KR1 stays in the register although its stan=xx cannot be read, so one bad value does not
    // take a vehicle out of polling.
    EXPECT_EQ(core->Dane().rowCount(), 2);
    const QString all = core->startUpProblems().join(QLatin1Char('|'));
    // The exact count matters: the bad cycle, KR1's state and the missing password make three, so
    // the port whose device path is /dev/nie-ma must add none.
    EXPECT_EQ(core->startUpProblems().size(), 3) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("zła wartość cykl_milisekundy=sto"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("KR1: 'xx' is not a valid integer value"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Nie ustawiono hasła administratora"))) << all.toStdString();

    // With someone there the same start-up shows its boxes and asks for the password.
    pf.writeIni("[porty]\r\nCOM1=/opt/a.drv\r\n[urzadzenia]\r\nCOM1=/dev/nie-ma\r\n");
    pf.vehicle("KR1", "[status]\r\nstan=xx\r\n");
    op = FakeOperator();
    ASSERT_TRUE(make().startUp());
    EXPECT_TRUE(core->startUpProblems().isEmpty());
    // The error box is the one for KR1. No password is queued for the dialog, and startUp() has
    // still returned true.
    EXPECT_EQ(op.errors.size(), 1);
    EXPECT_EQ(op.newPasswordDialogs, 1);
}

TEST_F(StartUpTest, CloseAsksAndOnlyYesCloses) {
    pf.writeIni("[database]\r\ninit=x\r\n");
    pf.vehicle("KR1", "[config]\r\n");
    ASSERT_TRUE(make().startUp());
    // No answer is queued, and the fake's reply then counts as a refusal.
    EXPECT_FALSE(core->FormCloseQuery());
    ASSERT_EQ(op.questions.size(), 1u);
    // A reference into the fake's list, which a further question may move; the checks on q
    // therefore come before the second FormCloseQuery().
    const Question& q = op.questions[0];
    EXPECT_EQ(q.caption, "Zapytanie");
    EXPECT_EQ(q.text,
              QStringLiteral("Zamknięcie programu spowoduje przzerwanie cyklu zaplanowanych odczytów "
                             "samochodów.\r\nPonowne uruchomienie programu utworzy nowy cykl odczytów, "
                             "Czy napewno zamknąć program?"));
    EXPECT_EQ(q.icon, Question::Icon::Warning);
    EXPECT_FALSE(q.defaultYes);
    op.answers.push_back(true);
    EXPECT_TRUE(core->FormCloseQuery());
}

// The vehicle starts with neither a [status] section nor an aktualizowac key. After one toggle the
// close writes T and the state -1, so it saves the row as it stands in memory. The stored password
// must survive the rewriting of the day choice.
TEST_F(StartUpTest, CloseSavesEveryVehicleAndTheDayChoice) {
    pf.writeIni("[database]\r\ninit=x\r\n[gprs]\r\ndni=3\r\n");
    pf.vehicle("KR1", "[config]\r\n");
    ASSERT_TRUE(make().startUp());
    core->toggleAktualizowac(0);
    core->FormClose(5);
    EXPECT_EQ(pf.config("KR1").readString("config", "aktualizowac", ""), "T");
    EXPECT_EQ(pf.config("KR1").readString("status", "stan", ""), "-1");
    EXPECT_EQ(IniFile(pf.ini()).readString("gprs", "dni", ""), "5");
    EXPECT_EQ(IniFile(pf.ini()).readString("database", "init", ""), "x");
}

TEST_F(StartUpTest, StartAndStopRunTheTimer) {
    // A cycle of 100 seconds keeps a tick from coming due while the button is being tested.
    pf.writeIni("[database]\r\ninit=x\r\n[okresy]\r\ncykl_milisekundy=100000\r\n");
    ASSERT_TRUE(make().startUp());
    // The same handler starts and stops: the first click sets the timer going and turns the
    // caption into the one for pausing, the second stops it.
    core->btnRozpocznijClick();
    EXPECT_TRUE(core->Timer().isActive());
    EXPECT_EQ(core->controlStates().btnRozpocznijCaption, "Wstrzymaj...");
    core->btnRozpocznijClick();
    EXPECT_FALSE(core->Timer().isActive());
}

// A damaged file may hold a value of megabytes: the message quotes its first 40 characters and an
// ellipsis, never the whole (laid out in a box, a 10 MB value took minutes).
TEST_F(StartUpTest, AHugeValueIsCutInTheMessage) {
    const std::string huge(10 << 20, 'x');
    const std::string big(1 << 20, 'y');
    const struct {
        const char* name;
        std::string ini;    // after the data folder's line
        std::string config; // of the vehicle KR1
        // The ellipsis follows directly after the 40th character, so a message that quoted 41
        // would not match.
        std::string quoted; // as the message shows it, in UTF-8
    } cases[] = {
        {"start time of 10 MB", "", "[config]\r\nstarttime=" + huge + "\r\n",
         "'" + huge.substr(0, 40) + "…'"},
        {"stored state", "", "[status]\r\nstan=" + big + "\r\n", "'" + big.substr(0, 40) + "…'"},
        {"repeated key", "", "[config]\r\n" + big + "=1\r\n" + big + "=2\r\n",
         "klucz " + big.substr(0, 40) + "…"},
        {"setting", "[okresy]\r\ncykl_milisekundy=" + big + "\r\n", "[config]\r\n",
         "cykl_milisekundy=" + big.substr(0, 40) + "…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        op = FakeOperator();
        pf.writeIni("[database]\r\ninit=x\r\n" + c.ini);
        pf.vehicle("KR1", c.config);
        ASSERT_TRUE(make().startUp());
        // Some of these faults are told as errors and others as information; joining the lists
        // lets one check cover both and still demand a single message.
        const QStringList said = op.errors + op.infoMessages;
        ASSERT_EQ(said.size(), 1) << said.join(QLatin1Char('|')).left(300).toStdString();
        EXPECT_TRUE(said[0].contains(QString::fromStdString(c.quoted))) << said[0].left(300).toStdString();
        // A limit on the complete message, in case the long value also appears somewhere outside
        // the quoted part.
        EXPECT_LT(said[0].size(), 1000);
        EXPECT_EQ(core->Dane().rowCount(), 1);
        // Takes away the vehicle's folder so that the next case starts without files from this
        // one.
        fs::remove_all(pf.data() + "/KR1");
    }
}

TEST_F(StartUpTest, UnattendedStartAndLimitsOfTheSettings) {
    struct Case {
        std::string okresy;
        int dni;
        bool polling;
        int interval;
        int expectedDni;
    };
    // Numbers out of range go to the nearest limit, not to the default: a cycle of 999 ms becomes
    // 1000 rather than 60000, 9 days become 7 and 0 becomes 1. Polling starts by itself with
    // autostart=1, and neither with 0 nor with the key missing.
    const Case cases[] = {
        {"autostart=1\r\ncykl_milisekundy=0\r\n", 9, true, 1000, 7},
        {"autostart=0\r\ncykl_milisekundy=999\r\n", 0, false, 1000, 1},
        {"cykl_milisekundy=1000\r\n", 5, false, 1000, 5},
    };
    for (const Case& c : cases) {
        pf.writeIni("[database]\r\ninit=x\r\n[gprs]\r\ndni=" + std::to_string(c.dni) + "\r\n[okresy]\r\n" +
                    c.okresy);
        ASSERT_TRUE(make().startUp());
        EXPECT_EQ(core->Timer().isActive(), c.polling) << c.okresy;
        EXPECT_EQ(core->Timer().interval(), c.interval) << c.okresy;
        EXPECT_EQ(core->settings().dni, c.expectedDni) << c.okresy;
    }
}

// The periods of [okresy] reach the tick: a reset window of an hour begins the cycle of a vehicle
// read today at 11:01 for its start at 12:00; with the default of five minutes it would not.
TEST_F(StartUpTest, ThePeriodsOfTheSettingsFileGovernTheTick) {
    struct Case {
        std::string okresy;
        int resetAtMinute; // first minute of 11:00..11:59 whose tick begins the cycle
    };
    // The window opens strictly inside the period. With 60 minutes before 12:00 the tick at 11:00
    // is exactly on the edge and does nothing, so 11:01 is the first; 5 minutes gives 11:56 and 10
    // gives 11:51.
    const Case cases[] = {{"reset_okres_minuty=60\r\n", 1}, {"", 56}, {"reset_okres_minuty=10\r\n", 51}};
    for (const Case& c : cases) {
        pf.writeIni("[database]\r\ninit=x\r\n[okresy]\r\n" + c.okresy);
        // State 0 with today's date is a vehicle already read today; the date has to agree with
        // the day set on the clock below.
        pf.vehicle("KR1", "[config]\r\nstarttime=12:00:00\r\n[status]\r\nstan=0\r\ndata=2024-05-06\r\n");
        // 10:59 is 61 minutes before the start time, outside even the longest window, so loading
        // the register cannot begin the cycle early.
        clock.set(DateTime::fromParts(2024, 5, 6, 10, 59));
        ASSERT_TRUE(make().startUp());
        ASSERT_EQ(core->Dane().row(0).status, 0);
        int resetAt = -1;
        // Stops at the first minute that changes the state. If none does, resetAt stays -1 and the
        // comparison fails.
        for (int m = 0; m < 60 && resetAt < 0; ++m) {
            clock.set(DateTime::fromParts(2024, 5, 6, 11, m));
            core->PollTick();
            if (core->Dane().row(0).status == -1) resetAt = m;
        }
        EXPECT_EQ(resetAt, c.resetAtMinute) << c.okresy;
    }
}

// 4 lies within 1 to 7 and is unchanged; 0 and 30 go to the ends.
TEST(GprsDaysTest, OutsideTheRadioGroupComesToTheNearestItem) {
    EXPECT_EQ(GprsDaysInRange(0), 1);
    EXPECT_EQ(GprsDaysInRange(4), 4);
    EXPECT_EQ(GprsDaysInRange(30), 7);
}

// The history has a floor of 31 days, so 7 is raised to 31 while 400 stays. The overdue limit has
// a floor of 1, which also catches negative values such as -5.
TEST(HistoryDaysTest, AHistoryKeepsTheReportsMonthAndOverdueNeedsADay) {
    EXPECT_EQ(HistoryDaysInRange(7), 31);
    EXPECT_EQ(HistoryDaysInRange(400), 400);
    EXPECT_EQ(OverdueDaysInRange(0), 1);
    EXPECT_EQ(OverdueDaysInRange(-5), 1);
    EXPECT_EQ(OverdueDaysInRange(30), 30);
}

} // namespace startup_test
} // namespace
