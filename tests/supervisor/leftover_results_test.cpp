// Result lines that readers wrote into an earlier run's port log after that run stopped looking:
// which line is left over, and how the next start takes it in.
#include "Clock.h"
#include "FileIo.h"
#include "LeftoverResults.h"
#include "ReadHistory.h"
#include "RingwardenCore.h"
#include "supervisor_FakeOperator.h"
#include "supervisor_Fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

namespace {
namespace leftover_results_test {

namespace fs = std::filesystem;

const DateTime Now = DateTime::fromParts(2024, 5, 6, 7, 8, 9); // a Monday
const DateTime RunStart = DateTime::fromParts(2024, 5, 5, 20, 0, 0);
const std::string LogName = "COM1_2024_05_05_20_00_00.txt";

// The file's last change at that local time, as the reader's write would have left it.
void touch(const std::string& file, const DateTime& at) {
    std::tm local{};
    local.tm_year = at.year() - 1900;
    local.tm_mon = at.month() - 1;
    local.tm_mday = at.day();
    local.tm_hour = at.hour();
    local.tm_min = at.minute();
    local.tm_sec = at.second();
    local.tm_isdst = -1;
    const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

TEST(OldPortLogTest, OnlyNamesOfPortLogs) {
    const std::string data = "/d";
    const struct {
        const char* name;
        const char* port; // nullptr: no port log
    } cases[] = {
        {"COM1_2024_05_05_20_00_00.txt", "COM1"},
        {"COM12_2024_05_05_20_00_00.txt", "COM12"},
        {"COM1_x_2024_05_05_20_00_00.txt", "COM1_x"},
        {"COM1_2024_05_05_20_00_00.txt.bak", nullptr},
        {"COM1_2024_13_05_20_00_00.txt", nullptr},
        {"COM1_2024_05_05_20_00.txt", nullptr},
        {"COM1.txt", nullptr},
        {"com1_2024_05_05_20_00_00.txt", nullptr},
    };
    for (const auto& c : cases) {
        const auto log = OldPortLogOf(data, c.name);
        ASSERT_EQ(log.has_value(), c.port != nullptr) << c.name;
        if (!log) continue;
        EXPECT_EQ(log->portName, c.port);
        EXPECT_EQ(log->file, data + "/" + c.name);
        EXPECT_EQ(log->runStart, RunStart);
    }
}

// Only the last launch of a port can be left over: the next launch waits for the line before it.
TEST(LeftoverResultTest, TheLineOfTheHighestCounterUnlessItIsMarked) {
    ProgramFolder pf;
    const struct {
        const char* name;
        std::string text;
        std::optional<int> counter; // none: nothing left over
        std::string vehicle;
        std::optional<int> code;
    } cases[] = {
        {"two lines", "1=KR1\t1\r\n#zebrany 1\r\n2=KR2\t-8\r\n", 2, "KR2", -8},
        {"marked", "1=KR1\t1\r\n#zebrany 1\r\n", std::nullopt, "", {}},
        {"the highest, not the last", "3=KR1\t1\r\n1=KR2\t1\r\n", 3, "KR1", 1},
        {"two lines of one key: the first", "2=KR1\t1\r\n2=KR2\t-9\r\n", 2, "KR1", 1},
        {"a mark of an earlier line", "1=KR1\t1\r\n2=KR2\t1\r\n#zebrany 1\r\n", 2, "KR2", 1},
        {"no whole number", "1=KR1\tx\r\n", 1, "KR1", std::nullopt},
        {"empty", "", std::nullopt, "", {}},
        {"no line", "garbage\r\n=KR1\t1\r\nx=KR1\t1\r\n", std::nullopt, "", {}},
    };
    const auto log = OldPortLogOf(pf.data(), LogName);
    ASSERT_TRUE(log);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder::writeFile(log->file, c.text);
        touch(log->file, Now.addSeconds(-600));
        const auto left = LeftoverResultOf(*log, Now);
        ASSERT_EQ(left.has_value(), c.counter.has_value());
        if (!left) continue;
        EXPECT_EQ(left->counter, *c.counter);
        EXPECT_EQ(left->line.vehicle, c.vehicle);
        EXPECT_EQ(left->line.code, c.code);
        EXPECT_EQ(left->time, Now.addSeconds(-600));
    }
    // The time lies within the run and not after now, whatever the file's time says.
    ProgramFolder::writeFile(log->file, "1=KR1\t1\r\n");
    touch(log->file, Now.addDays(3));
    EXPECT_EQ(LeftoverResultOf(*log, Now)->time, Now);
    touch(log->file, RunStart.addDays(-3));
    EXPECT_EQ(LeftoverResultOf(*log, Now)->time, RunStart);
    EXPECT_TRUE(MarkResultTaken(log->file, 1));
    EXPECT_EQ(ReadWholeFile(log->file), "1=KR1\t1\r\n#zebrany 1\r\n");
    EXPECT_FALSE(LeftoverResultOf(*log, Now));
}

class TakeInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ensureCoreApp();
        pf.writeIni("[database]\r\ninit=x\r\n[porty]\r\nCOM1=/opt/a.drv\r\n[urzadzenia]\r\nCOM1=/nonexistent/"
                    "tty\r\n");
    }
    // An old port log holding these lines, last changed at that time.
    void oldLog(const std::string& name, const std::string& text, const DateTime& changed) {
        const std::string file = pf.data() + "/" + name;
        ProgramFolder::writeFile(file, text);
        touch(file, changed);
    }
    RingwardenCore& start() {
        op = FakeOperator();
        core = std::make_unique<RingwardenCore>(pf.root(), clock, op);
        EXPECT_TRUE(core->startUp());
        return *core;
    }
    const RegisterRow& row(const std::string& name) { return core->Dane().row(core->Dane().findAuto(name)); }
    HistoryRead history(const std::string& name) { return ReadHistoryFile(core->historyFile(name)); }

    ProgramFolder pf;
    FakeClock clock{Now};
    FakeOperator op;
    std::unique_ptr<RingwardenCore> core;
};

// As the tick would have taken them: a success today is green and not dialled again, a failure
// today takes the retry table, a success of an earlier day keeps its good read only; each gets its
// history line, found at start-up; a vehicle outside the register is ignored; the old logs go.
TEST_F(TakeInTest, LinesOfReadersThatEndedAfterTheCloseAreTakenIn) {
    const std::string days = "poniedzialek=T\r\nwtorek=T\r\nsroda=T\r\nczwartek=T\r\npiatek=T\r\nsobota=T\r\n"
                             "niedziela=T\r\naktualizowac=T\r\nstarttime=06:00:00\r\n";
    for (const char* name : {"KR1", "KR2", "KR3"})
        pf.vehicle(name, std::string("[config]\r\n") + days);
    oldLog("COM1_2024_05_06_06_00_00.txt", "1=KR2\t1\r\n#zebrany 1\r\n2=KR1\t1\r\n", Now.addSeconds(-1800));
    oldLog("COM2_2024_05_06_06_00_00.txt", "1=KR2\t-8\r\n", Now.addSeconds(-600));
    oldLog("COM3_2024_05_05_06_00_00.txt", "4=KR3\t1\r\n", DateTime::fromParts(2024, 5, 5, 21, 0));
    oldLog("COM4_2024_05_06_06_00_00.txt", "1=GONE\t1\r\n", Now.addSeconds(-60));
    start();
    EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(QLatin1Char('|')).toStdString();

    const RegisterRow& kr1 = row("KR1");
    EXPECT_EQ(kr1.status, 0);
    EXPECT_EQ(kr1.StatusKoncowy, 0);
    EXPECT_EQ(kr1.OstDobryOdczyt, Now.addSeconds(-1800));
    const RegisterRow& kr2 = row("KR2");
    EXPECT_EQ(kr2.status, 1);
    EXPECT_EQ(kr2.StatusKoncowy, 1);
    EXPECT_EQ(kr2.starttime, TimeFromMinutes(7 * 60 + 28)) << "the short wait from the failure";
    const RegisterRow& kr3 = row("KR3");
    EXPECT_EQ(kr3.status, -1) << "yesterday's cycle is over: today's begins";
    EXPECT_EQ(kr3.StatusKoncowy, 2);
    EXPECT_EQ(kr3.OstDobryOdczyt, DateTime::fromParts(2024, 5, 5, 21, 0));

    struct Expected {
        const char* vehicle;
        DateTime time;
        const char* port;
        int counter, code;
    };
    for (const Expected& e : {Expected{"KR1", Now.addSeconds(-1800), "COM1", 2, 1},
                              Expected{"KR2", Now.addSeconds(-600), "COM2", 1, -8},
                              Expected{"KR3", DateTime::fromParts(2024, 5, 5, 21, 0), "COM3", 4, 1}}) {
        SCOPED_TRACE(e.vehicle);
        const HistoryRead read = history(e.vehicle);
        ASSERT_EQ(read.entries.size(), 1u);
        EXPECT_EQ(read.entries[0].time, e.time);
        EXPECT_EQ(read.entries[0].port, e.port);
        EXPECT_EQ(read.entries[0].counter, e.counter);
        EXPECT_EQ(read.entries[0].code, e.code);
        EXPECT_TRUE(read.entries[0].foundAtStartUp);
    }
    for (const auto& entry : fs::directory_iterator(pf.data())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with("COM") && name.find("2024_05_06_06") != std::string::npos) << name;
        EXPECT_FALSE(name.starts_with("COM3_2024_05_05")) << name;
    }

    // Started again: nothing is taken in twice.
    core.reset();
    start();
    for (const char* name : {"KR1", "KR2", "KR3"})
        EXPECT_EQ(history(name).entries.size(), 1u) << name;
}

// Killed after writing the history and before removing the old log: the next start finds the line in
// the history and does not write it again.
TEST_F(TakeInTest, ALineTheHistoryHoldsIsNotTakenInAgain) {
    pf.vehicle("KR1", "[config]\r\n");
    ReadAttempt written;
    written.Auto = "KR1";
    written.time = Now.addSeconds(-300);
    written.port = "COM1";
    written.counter = 2;
    written.code = 1;
    written.foundAtStartUp = true;
    AppendHistoryLine(HistoryFilePath(pf.data(), "KR1"), HistoryLineText(written));
    oldLog("COM1_2024_05_06_06_00_00.txt", "1=KR1\t-8\r\n#zebrany 1\r\n2=KR1\t1\r\n", Now.addSeconds(-300));
    start();
    EXPECT_EQ(history("KR1").entries.size(), 1u);
    EXPECT_FALSE(fs::exists(pf.data() + "/COM1_2024_05_06_06_00_00.txt"));
}

// A start while a reader ran removed that run's log; the reader made it again at its end, and the
// run after used the port with the same counters. Its lines in the history are no sign that the late
// line was taken in; the line taken in is, at the next start.
TEST_F(TakeInTest, ALogMadeAgainByAReaderThatEndedLateIsTakenIn) {
    pf.vehicle("KR1", "[config]\r\n");
    ReadAttempt later;
    later.Auto = "KR1";
    later.time = DateTime::fromParts(2024, 5, 6, 6, 30);
    later.port = "COM1";
    later.counter = 3;
    later.code = -8;
    AppendHistoryLine(HistoryFilePath(pf.data(), "KR1"), HistoryLineText(later));
    oldLog("COM1_2024_05_05_20_00_00.txt", "3=KR1\t1\r\n", DateTime::fromParts(2024, 5, 6, 6, 5));
    oldLog("COM1_2024_05_06_06_00_00.txt",
           "1=KR1\t-8\r\n#zebrany 1\r\n2=KR1\t-8\r\n#zebrany 2\r\n3=KR1\t-8\r\n#zebrany 3\r\n",
           DateTime::fromParts(2024, 5, 6, 6, 31));
    start();
    HistoryRead read = history("KR1");
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_TRUE(read.entries[1].foundAtStartUp);
    EXPECT_EQ(read.entries[1].time, DateTime::fromParts(2024, 5, 6, 6, 5));
    EXPECT_EQ(read.entries[1].code, 1);
    EXPECT_EQ(row("KR1").OstDobryOdczyt, DateTime::fromParts(2024, 5, 6, 6, 5));

    // Killed before the old logs went: the line taken in is known by its time.
    oldLog("COM1_2024_05_05_20_00_00.txt", "3=KR1\t1\r\n", DateTime::fromParts(2024, 5, 6, 6, 5));
    oldLog("COM1_2024_05_06_06_00_00.txt", "3=KR1\t-8\r\n#zebrany 3\r\n",
           DateTime::fromParts(2024, 5, 6, 6, 31));
    core.reset();
    start();
    EXPECT_EQ(history("KR1").entries.size(), 2u);
}

} // namespace leftover_results_test
} // namespace
