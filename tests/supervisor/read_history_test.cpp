/*
 * Follows read attempts from the scheduler, or from GPRS downloads, through ReadHistoryWriter into
 * a history file in the vehicle's folder, and reads them back. The first fixture drives a real
 * Scheduler over simulated ports, so that launch, reader's end and collection happen at moments
 * the test picks. The line tests work below that, on the text form alone: formatting, parsing,
 * damage, field bounds, and reading only the end of a file. The retention fixture calls the writer
 * directly and checks what a write does to the lines already there. Files are mostly checked
 * through the same readers, with raw text compared where the exact bytes matter.
 */
#include "Cp1250.h"
#include "FileIo.h"
#include "GprsHandoff.h"
#include "ReadHistory.h"
#include "Scheduler.h"
#include "Utilities.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {
namespace read_history_test {

namespace fs = std::filesystem;

DateTime at(int day, int hour, int minute, int second = 0) {
    return DateTime::fromParts(2024, 5, day, hour, minute, second); // May 2024; the 6th is a Monday
}

// A vehicle that may be read on every weekday from 12:00 on (12 * 60 = 720 minutes), which is why
// the tests below begin their ticks at noon.
RegisterRow dueVehicle(const std::string& name) {
    RegisterRow v;
    v.Auto = name;
    v.Telefon = "600100200";
    v.days.fill(true);
    v.aktualizowac = true;
    v.PoczatekOdpytywania = TimeFromMinutes(12 * 60);
    v.starttime = v.PoczatekOdpytywania;
    return v;
}

// Modem ports whose readers end when the test says, with the moment they were seen to end.
class TimedReaders : public PollingPorts {
  public:
    // When false, startReader reports the failure and also leaves the port as not running, so
    // there is no reader left to collect.
    bool startSucceeds = true;
    // Looking up a port that was never started creates the entry as false, so such a port counts
    // as not running.
    std::map<size_t, bool> running;
    // A port without an entry has no known end. The scheduler then measures the duration up to the
    // collecting tick.
    std::map<size_t, DateTime> endedAt;

    TextList probeAll(const std::vector<TPortRec>& ports) override { return TextList(ports.size(), "M"); }
    bool isPortFree(const TPortRec&) override { return true; }
    bool startReader(size_t i, const ReaderCommand&) override {
        running[i] = startSucceeds;
        // A new reader must not inherit the end of the one before it on the same port, or its
        // duration would be taken from the wrong moment.
        endedAt.erase(i);
        return startSucceeds;
    }
    bool readerRunning(size_t i) override { return running[i]; }
    std::optional<DateTime> readerEndedAt(size_t i) override {
        const auto it = endedAt.find(i);
        return it == endedAt.end() ? std::nullopt : std::optional<DateTime>(it->second);
    }
};

// One vehicle WX1 on one modem port; every tick's attempts go into the read history of its folder.
class HistoryThroughSchedulerTest : public ::testing::Test {
  protected:
    // The vehicle folder is made here because the writer does not create one, and the empty port
    // log because a reader's result is later appended to it. The port is added after the scheduler
    // was built, which works as the scheduler refers to this same vector.
    HistoryThroughSchedulerTest() : scratch("history") {
        fs::create_directories(data() + "/WX1");
        TPortRec p;
        p.PortName = "COM2";
        p.LogFile = data() + "/COM2_log.txt";
        std::ofstream(p.LogFile);
        ports.push_back(p);
        rows = {dueVehicle("WX1")};
        scheduler.setPeriods({30, 360, 5});
        writer.configure(data(), 365);
    }
    std::string data() const { return scratch.path().string(); }
    std::string historyOf(const std::string& name) const { return HistoryFilePath(data(), name); }

    // One turn of the schedule. Results are collected before new reads start, so a port set free
    // in this tick can be used again at once. Both steps can yield attempts: collecting gives the
    // finished reads, starting gives the readers that could not be launched. They are gathered in
    // one list and written together at the end.
    void tick(const DateTime& now) {
        scheduler.beginTick();
        scheduler.ResetDailyCycle(rows, now);
        take(scheduler.CollectResults(rows, now));
        take(scheduler.StartDueReads(rows, now, letters));
        record(now);
    }
    void take(std::vector<ReadAttempt> more) { attempts.insert(attempts.end(), more.begin(), more.end()); }
    void record(const DateTime& now) {
        const std::vector<std::string> errors = writer.record(attempts, now);
        // The message after << is evaluated only when the check fails, so front() is not called on
        // an empty list. Clearing the attempts afterwards keeps the next tick from writing them a
        // second time.
        EXPECT_TRUE(errors.empty()) << errors.front();
        attempts.clear();
    }
    // The port's reader ends at that moment, leaving this line text (none: no line).
    void readerEnds(const DateTime& when, const std::optional<std::string>& code) {
        // The line is built from the port's current run number and vehicle, for instance "1=WX1",
        // a tab and "-8", so this must be called after the tick that launched the reader. Without
        // a code the log stays as it was, which is a reader that ended without a result.
        if (code)
            std::ofstream(ports[0].LogFile, std::ios::app | std::ios::binary)
                << ports[0].RunCount << "=" << ports[0].CurrentAuto << "\t" << *code << "\r\n";
        world.running[0] = false;
        world.endedAt[0] = when;
    }

    ScratchFolder scratch;
    std::vector<RegisterRow> rows;
    std::vector<TPortRec> ports;
    TimedReaders world;
    TextList letters;
    std::vector<ReadAttempt> attempts;
    // Declared after ports and world because members are constructed in this order and the
    // scheduler is given both.
    Scheduler scheduler{ports, world, "/opt/kesta"};
    ReadHistoryWriter writer;
};

TEST_F(HistoryThroughSchedulerTest, EveryKindOfOutcomeWritesOneLine) {
    struct Case {
        const char* what;
        bool starts;
        std::optional<std::string> lineCode; // what the reader writes; none: no line
        int code;
        std::string meaning;
        std::optional<int> duration;
    };
    // The codes fall into three groups. Numbers the reader wrote are kept as they are, even an
    // unknown one such as -40, which only gets a general meaning. A text that is no number and a
    // missing line get codes of the program's own. A reader that never started has its own code
    // too, and the duration 0 instead of an unknown one.
    const Case cases[] = {
        {"success", true, "1", 1, "Odczyt udany", 95},
        {"busy", true, "-8", -8, "Numer zajęty", 95},
        {"no answer", true, "-10", -10, "Pojazd nie odbiera", 95},
        {"page stays bad", true, "-17", -17, "Strona pamięci wciąż błędna, nic nie zapisano", 95},
        {"a code of a newer reader", true, "-40", -40, "Nieznany kod", 95},
        {"stopped", true, "0", 0, "Odczyt przerwany, bez zmian", 95},
        {"code no number", true, "x7", AttemptCode::UnreadableResult, "Nieczytelny wynik czytnika", 95},
        {"ended without its line", true, std::nullopt, AttemptCode::NoResultLine,
         "Czytnik zakończył pracę bez wyniku", 95},
        {"could not start", false, std::nullopt, AttemptCode::CouldNotStart,
         "Nie udało się uruchomić czytnika", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a history of its own for the count of one line to hold, and a fresh row,
        // since the previous outcome changed the vehicle's state. The port log is left alone: its
        // older lines carry the run numbers of earlier cases.
        fs::remove(historyOf("WX1"));
        rows = {dueVehicle("WX1")};
        ports[0].CurrentAuto.clear(); // "stopped" leaves the vehicle due: it was started again
        world.running.clear();
        world.startSucceeds = c.starts;
        tick(at(6, 12, 0, 10)); // launch
        // The port's run number is not reset between the cases, so the expected counter is taken
        // from the port after the launch instead of being written into the table.
        const int counter = ports[0].RunCount;
        if (c.starts) {
            readerEnds(at(6, 12, 1, 45), c.lineCode); // 95 s after the launch
            tick(at(6, 12, 2));                       // collected later: the reap moment counts
        }
        const HistoryRead read = ReadHistoryFile(historyOf("WX1"));
        EXPECT_TRUE(read.damaged.empty());
        ASSERT_EQ(read.entries.size(), 1u);
        const HistoryEntry& e = read.entries[0];
        // A finished read is dated by the tick that collected it, 12:02, although the reader ended
        // at 12:01:45. A failed start is known at once and keeps the launch tick's time, 12:00:10.
        EXPECT_EQ(e.time, c.starts ? at(6, 12, 2) : at(6, 12, 0, 10));
        EXPECT_EQ(e.port, "COM2");
        EXPECT_EQ(e.counter, counter);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.source, 'M');
        EXPECT_EQ(e.durationSeconds, c.duration);
        EXPECT_EQ(FromCp1250(e.meaning), QString::fromUtf8(c.meaning));
    }
}

// A result is taken as soon as its line is in the log, even while the process still runs. No end
// is known then, so the duration goes from the launch at 12:00 to the collection at 12:01, which
// is 60 s.
TEST_F(HistoryThroughSchedulerTest, AReaderStillRunningWhenItsLineIsReadCountsUpToTheCollection) {
    tick(at(6, 12, 0));
    std::ofstream(ports[0].LogFile, std::ios::app) << "1=WX1\t-9\r\n"; // written, not ended yet
    tick(at(6, 12, 1));
    const HistoryRead read = ReadHistoryFile(historyOf("WX1"));
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].code, -9);
    EXPECT_EQ(read.entries[0].durationSeconds, 60);
}

TEST_F(HistoryThroughSchedulerTest, AWholeDayOfRetriesKeepsEachAttemptInOrder) {
    // One tick a minute from 12:00 to 23:59, 720 in all. A reader started at one tick is made to
    // end 30 s before the next: launched at 12:00, ended at 12:00:30, collected at 12:01. So each
    // attempt must show 30 s, however long the pause before it was.
    for (int m = 12 * 60; m < 24 * 60; ++m) {
        const DateTime now = at(6, m / 60, m % 60);
        if (world.running[0]) readerEnds(now.addSeconds(-30), "-8");
        tick(now);
    }
    const HistoryRead read = ReadHistoryFile(historyOf("WX1"));
    // The number of lines shows that the ticks between retries write nothing, and that no attempt
    // is started once the day is given up.
    ASSERT_EQ(read.entries.size(), 7u); // the seventh failure gives the day up (past midnight)
    for (size_t i = 0; i < read.entries.size(); ++i) {
        EXPECT_EQ(read.entries[i].counter, int(i) + 1);
        EXPECT_EQ(read.entries[i].code, -8);
        EXPECT_EQ(read.entries[i].durationSeconds, 30);
        if (i > 0) {
            EXPECT_GT(read.entries[i].time, read.entries[i - 1].time);
        }
    }
    EXPECT_EQ(rows[0].StatusKoncowy, 2);
}

// The vehicle leaves the register between launch and collection. Its reader's end must then write
// nothing, although the folder is still there; the launch alone writes no line either.
TEST_F(HistoryThroughSchedulerTest, AVehicleGoneFromTheRegisterGetsNoLine) {
    tick(at(6, 12, 0));
    readerEnds(at(6, 12, 0, 30), std::nullopt);
    rows.clear();
    tick(at(6, 12, 1));
    EXPECT_FALSE(fs::exists(historyOf("WX1")));
}

// The GPRS step marks a vehicle at every tick while its download is recent: one line per download.
TEST_F(HistoryThroughSchedulerTest, AGprsMarkWritesOneLinePerNewDownload) {
    const DateTime first = at(6, 3, 12, 40);
    const DateTime second = at(7, 3, 5, 0);
    GprsReads reads = {{"WX1", first}, {"OTHER", first}};
    const auto gprsTick = [&](const DateTime& now) {
        ApplyGprsReads(rows, reads, 3, now);
        // ApplyGprsReads marks the row again at every tick, so the writer has to sort out which
        // downloads it has not yet written. Only those become attempts, and OTHER, which has no
        // row, gives none.
        const std::vector<ReadAttempt> fresh = writer.newGprsReads(rows, reads);
        attempts.insert(attempts.end(), fresh.begin(), fresh.end());
        record(now);
    };
    for (int m = 0; m < 30; ++m)
        gprsTick(at(6, 8, m));
    ReadHistoryWriter restarted; // a new run looks at what the file holds
    restarted.configure(data(), 365);
    // The lambda holds the fixture by reference, so the ticks below use the restarted writer. That
    // one has no memory of the first download and must find it in the file, or the line would be
    // written again at 09:00.
    writer = restarted;
    for (int m = 0; m < 30; ++m)
        gprsTick(at(6, 9, m));
    reads["WX1"] = second;
    gprsTick(at(7, 8, 0));
    gprsTick(at(7, 8, 1));
    reads["WX1"] = first; // Aktualne.txt put back from a copy: no older read is written again
    gprsTick(at(7, 8, 2));

    // Two lines from 63 ticks: one for each new download. Going back to the older time adds
    // nothing, so only a download newer than the last one written counts as new.
    const HistoryRead read = ReadHistoryFile(historyOf("WX1"));
    ASSERT_EQ(read.entries.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const HistoryEntry& e = read.entries[i];
        EXPECT_EQ(e.time, i == 0 ? first : second) << "the time of a GPRS read is its download";
        EXPECT_EQ(e.source, 'G');
        EXPECT_EQ(e.code, 1);
        EXPECT_EQ(e.port, "");
        EXPECT_FALSE(e.counter.has_value());
        EXPECT_FALSE(e.durationSeconds.has_value());
    }
    EXPECT_FALSE(fs::exists(historyOf("OTHER"))) << "a vehicle not in the register";
}

TEST(HistoryLineTest, WrittenLinesReadBackAndDamagedOnesAreSkippedAndNoted) {
    ReadAttempt a;
    a.Auto = "WX1";
    a.time = at(6, 12, 7, 15);
    a.port = "COM1";
    a.counter = 3;
    a.code = -8;
    a.durationSeconds = 42;
    const std::string line = HistoryLineText(a);
    // The meaning is not part of the attempt but follows from its code, and the source is M unless
    // set otherwise. \xEA is the CP1250 byte of the letter ę.
    EXPECT_EQ(line, "2024-05-06 12:07:15\tCOM1\t3\t-8\tM\t42\tNumer zaj\xEAty\r\n");
    a.time = at(6, 0, 0);
    a.source = 'G';
    a.port.clear();
    a.counter.reset();
    a.durationSeconds.reset();
    a.code = 1;
    const std::string gprs = HistoryLineText(a);
    // An empty port, counter or duration is written as "-", so the line keeps its seven fields and
    // can be split by position.
    EXPECT_EQ(gprs, "2024-05-06 00:00:00\t-\t-\t1\tG\t-\tOdczyt udany\r\n");

    struct Case {
        std::string text;
        size_t entries;
        std::vector<std::string> notes;
    };
    const std::string good = line;
    // Notes count lines from 1, with comment and empty lines included. A last line without its
    // line end is reported as unfinished, any other bad line as unreadable. Damage costs only the
    // line it is in: the good lines around it are still read. From the six-field line on, each
    // text differs from a good one in a single point, so each check is tried by itself.
    const Case cases[] = {
        {"# czas\r\n" + good + gprs, 2, {}},
        {good + "2024-05-06 12:07:1", 1, {"wiersz 2 niedokończony"}},   // a write a crash cut short
        {good + "2024-05-06 12:0" + good, 1, {"wiersz 2 nieczytelny"}}, // glued to the next: one lost
        {good + "\r\n" + good, 2, {}},                                  // an empty line is nothing
        {good + std::string(20, '\0') + "\r\n" + good, 2, {"wiersz 2 nieczytelny"}},
        {"2024-05-06 12:07:15\tCOM1\t3\t-8\tM\t42\r\n", 0, {"wiersz 1 nieczytelny"}},       // six fields
        {"2024-05-06 12:07:15\tCOM1\t3\t-8\tX\t42\tx\r\n", 0, {"wiersz 1 nieczytelny"}},    // source
        {"2024-05-06 12:07:15\tCOM1\t3\t--8\tM\t42\tx\r\n", 0, {"wiersz 1 nieczytelny"}},   // code
        {"2024-05-06 24:07:15\tCOM1\t3\t-8\tM\t42\tx\r\n", 0, {"wiersz 1 nieczytelny"}},    // time
        {"2024-5-6 12:07:15\tCOM1\t3\t-8\tM\t42\tx\r\n", 0, {"wiersz 1 nieczytelny"}},      // time form
        {"2024-05-06 12:07:15\tCOM1\t3\t-8\tM\t4 2\tx\r\n", 0, {"wiersz 1 nieczytelny"}},   // duration
        {"2024-05-06 12:07:15\t\t3\t-8\tM\t42\tx\r\n", 0, {"wiersz 1 nieczytelny"}},        // port
        {"2024-05-06 12:07:15\tCOM1\t3\t-8\tM\t42\tx\tx\r\n", 0, {"wiersz 1 nieczytelny"}}, // eight
        {"2024-05-06 12:07:15\tCO\rM1\t3\t-8\tM\t42\tx\r\n", 0, {"wiersz 1 nieczytelny"}},  // a CR inside
    };
    for (const Case& c : cases) {
        const HistoryRead read = ReadHistoryText(c.text);
        EXPECT_EQ(read.entries.size(), c.entries) << c.text;
        EXPECT_EQ(read.damaged, c.notes) << c.text;
    }
}

// Each field has its bound (the meaning 200 bytes, the others 64): a longer line is damage, whole or
// half-written, read from the start or from the end, and a huge one is never held whole.
TEST(HistoryLineTest, FieldsLongerThanTheirBoundMakeTheLineDamaged) {
    const std::string head = "2024-05-06 12:07:15\t";
    const std::string good = head + "COM1\t3\t-8\tM\t42\tx\r\n";
    struct Case {
        const char* name;
        std::string line;
        bool read;
    };
    // The bounds are tried from both sides, 200 and 201 bytes for the meaning, 64 and 65 for the
    // port. The huge ones have 50 << 20 = 52,428,800 bytes, with a line end and without.
    const Case cases[] = {
        {"meaning of 200", head + "COM1\t3\t-8\tM\t42\t" + std::string(200, 'm') + "\r\n", true},
        {"meaning of 201", head + "COM1\t3\t-8\tM\t42\t" + std::string(201, 'm') + "\r\n", false},
        {"port of 64", head + std::string(64, 'P') + "\t3\t-8\tM\t42\tx\r\n", true},
        {"port of 65", head + std::string(65, 'P') + "\t3\t-8\tM\t42\tx\r\n", false},
        {"duration of 65", head + "COM1\t3\t-8\tM\t" + std::string(65, '1') + "\tx\r\n", false},
        {"meaning of 50 MB", head + "COM1\t3\t-8\tM\t42\t" + std::string(50 << 20, 'm') + "\r\n", false},
        {"unfinished 50 MB", head + "COM1\t3\t-8\tM\t42\t" + std::string(50 << 20, 'm'), false},
    };
    ScratchFolder folder("history_bounds");
    const std::string path = (folder.path() / HistoryFileName).string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A line without its end can only be the last one in the file, so no good line is put
        // after it; otherwise the two would run together.
        const bool last = c.line.back() != '\n';
        const std::string text = "# fields\r\n" + good + c.line + (last ? "" : good);
        WriteFileAtomically(path, text);
        // Counts the good lines around the tested one: two when it is finished, one when it ends
        // the file. A readable line adds one entry, a damaged one adds one note.
        const size_t lines = last ? 1 : 2;
        // The three ways of reading must agree. 1 May lies before the lines' date, 6 May, so
        // ReadHistorySince has to return the whole content here.
        for (const HistoryRead& read : {ReadHistoryText(text), ReadHistoryFile(path),
                                        ReadHistorySince(path, DateTime::fromParts(2024, 5, 1))}) {
            EXPECT_EQ(read.entries.size(), lines + (c.read ? 1 : 0));
            EXPECT_EQ(read.damaged.size(), c.read ? 0u : 1u);
        }
        // For the unfinished 50 MB line this means going back over all of it to reach the good
        // line in front.
        const auto newest = LastHistoryEntry(path);
        ASSERT_TRUE(newest.has_value());
        EXPECT_EQ(newest->meaning, "x") << "the newest good line";
    }
    // A port named longer than its bound is written cut, and read back.
    ReadAttempt a;
    a.time = at(6, 12, 0);
    a.port = std::string(100, 'P');
    a.code = 1;
    const std::string written = HistoryLineText(a);
    // ParseHistoryLine takes a line without its end, so the closing CR LF, two bytes, is cut off
    // first.
    const auto entry = ParseHistoryLine(std::string_view(written).substr(0, written.size() - 2));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->port, std::string(64, 'P'));
}

// A result an earlier run left in its port log, taken in at start-up: its duration is unknown.
TEST(HistoryLineTest, AResultFoundAtStartUpSaysSoForItsDuration) {
    ReadAttempt a;
    a.time = at(6, 12, 7, 15);
    a.port = "COM2";
    a.counter = 4;
    a.code = 1;
    // Set on purpose: the mark foundAtStartUp must win over a duration that is there, so 42
    // appears neither in the line nor in the entry read back.
    a.durationSeconds = 42;
    a.foundAtStartUp = true;
    const std::string line = HistoryLineText(a);
    EXPECT_EQ(line, "2024-05-06 12:07:15\tCOM2\t4\t1\tM\twynik znaleziony przy starcie\tOdczyt udany\r\n");
    const auto entry = ParseHistoryLine(std::string_view(line).substr(0, line.size() - 2));
    ASSERT_TRUE(entry.has_value());
    EXPECT_TRUE(entry->foundAtStartUp);
    EXPECT_FALSE(entry->durationSeconds.has_value());
    EXPECT_EQ(entry->counter, 4);
    // The words must match in full. A part of them is neither a duration nor the mark, and the
    // line is refused.
    EXPECT_FALSE(ParseHistoryLine("2024-05-06 12:07:15\tCOM2\t4\t1\tM\twynik\tx").has_value());
}

TEST(HistoryLineTest, AnAppendAfterAHalfWrittenLineStaysWhole) {
    ScratchFolder folder("history_append");
    const std::string path = (folder.path() / HistoryFileName).string();
    ReadAttempt a;
    a.time = at(6, 12, 0);
    a.port = "COM1";
    a.counter = 1;
    a.code = 1;
    a.durationSeconds = 60;
    AppendHistoryLine(path, HistoryLineText(a));
    // Leaves the file without a line end. The next append must close this remnant first, or the
    // new line would be glued to it and both would be lost.
    std::ofstream(path, std::ios::app | std::ios::binary) << "2024-05-06 12:31:00\tCO"; // a crash
    a.time = at(6, 13, 0);
    a.counter = 2;
    AppendHistoryLine(path, HistoryLineText(a));
    const HistoryRead read = ReadHistoryFile(path);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[1].counter, 2);
    EXPECT_EQ(read.damaged, std::vector<std::string>{"wiersz 3 nieczytelny"});
    EXPECT_TRUE(ReadWholeFile(path).starts_with("# czas\tport\t")) << "a new file names its fields";
}

// Lines of the given days before now, one at noon each, then a tail read from a day on.
TEST(HistoryLineTest, ReadingFromADayOnReadsTheEndOfTheFileOnly) {
    ScratchFolder folder("history_since");
    const std::string path = (folder.path() / HistoryFileName).string();
    const DateTime now = DateTime::fromParts(2024, 12, 31, 18, 0);
    std::string text = "# fields\r\n";
    // Writes from the oldest day to today, so d = 365 to 0 gives 366 lines in the order of their
    // dates, as a history grows. Two damaged lines are placed on either side of the 30 days read
    // below.
    for (int d = 365; d >= 0; --d) {
        ReadAttempt a;
        a.time = now.date().addDays(-d).addSeconds(12 * 3600);
        a.port = "COM1";
        a.counter = 365 - d;
        a.code = d == 20 ? -8 : 1;
        a.durationSeconds = 5;
        text += HistoryLineText(a);
        if (d == 200) text += "damaged long ago\r\n";
        if (d == 3) text += "damaged lately\r\n";
        if (d == 10) { // a GPRS read marked a week after its download
            // This line stands among those of ten days ago but is dated 17 days ago, so the dates
            // in the file are not strictly rising. A search from the end must not take one older
            // date for the start of the range.
            a.time = now.date().addDays(-17);
            a.source = 'G';
            text += HistoryLineText(a);
        }
    }
    WriteFileAtomically(path, text);
    const HistoryRead read = ReadHistorySince(path, now.date().addDays(-29));
    // Days 29 to 0 before now make 30 noon lines, and the GPRS line of 17 days ago falls among
    // them. The damage of 200 days ago lies outside the part read and is not noted.
    ASSERT_EQ(read.entries.size(), 31u); // 30 days at noon and the late GPRS line
    EXPECT_EQ(read.entries.front().time, now.date().addDays(-29).addSeconds(12 * 3600));
    EXPECT_EQ(read.damaged.size(), 1u) << "only the damage among the lines read";
    EXPECT_EQ(std::count_if(read.entries.begin(), read.entries.end(),
                            [](const HistoryEntry& e) { return e.source == 'G'; }),
              1);
    // A start before the first line returns everything: 366 daily lines and the GPRS one. A file
    // that does not exist gives an empty result, not an error.
    EXPECT_EQ(ReadHistorySince(path, now.date().addDays(-400)).entries.size(), 367u);
    EXPECT_TRUE(ReadHistorySince((folder.path() / "none.txt").string(), now).entries.empty());
}

// After a restart the newest good line tells a vehicle's last outcome, whatever the file's end holds.
TEST(HistoryLineTest, TheNewestGoodLineIsFoundFromTheEndOfTheFile) {
    ScratchFolder folder("history_last");
    const std::string path = (folder.path() / HistoryFileName).string();
    // The minute serves as time and counter alike, so a code and a minute are enough to tell which
    // line was found.
    auto line = [](int code, int minute) {
        ReadAttempt a;
        a.time = DateTime::fromParts(2024, 12, 31, 8, minute);
        a.port = "COM1";
        a.counter = minute;
        a.code = code;
        a.durationSeconds = 5;
        return HistoryLineText(a);
    };
    const std::string head = "# fields\r\n" + line(1, 0) + line(-8, 10);
    struct Case {
        const char* name;
        std::string text;
        std::optional<int> code; // of the newest good line
        std::optional<int> minute;
    };
    // The cut line keeps 20 characters, just the time and the tab after it, so it looks like a
    // line at first but lacks its other fields. The 9000 bytes of damage make the search go
    // further back than its first piece. A file with no read in it gives no entry at all.
    const Case cases[] = {
        {"good lines", head, -8, 10},
        {"a write a crash cut short", head + line(-2, 20).substr(0, 20), -8, 10},
        {"a damaged last line", head + "damaged\r\n", -8, 10},
        {"damage longer than the first look", head + std::string(9000, 'x') + "\r\n", -8, 10},
        {"the field line alone", "# fields\r\n", std::nullopt, std::nullopt},
        {"an empty file", "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileAtomically(path, c.text);
        const auto last = LastHistoryEntry(path);
        ASSERT_EQ(last.has_value(), c.code.has_value());
        if (!last) continue;
        EXPECT_EQ(last->code, *c.code);
        EXPECT_EQ(last->time, DateTime::fromParts(2024, 12, 31, 8, *c.minute));
    }
    EXPECT_FALSE(LastHistoryEntry((folder.path() / "none.txt").string()).has_value());
}

// Works on the writer alone, without a scheduler: a test puts a ready-made history in place,
// writes one attempt through recordAt, and looks at what that write kept, dropped or set aside.
class RetentionTest : public ::testing::Test {
  protected:
    RetentionTest() : folder("retention") {
        fs::create_directories(folder.path() / "KR1");
        writer.configure(folder.path().string(), 365);
    }
    std::string path() const { return HistoryFilePath(folder.path().string(), "KR1"); }
    static std::string lineOf(const DateTime& t, int code = 1) {
        ReadAttempt a;
        a.time = t;
        a.port = "COM1";
        a.counter = 1;
        a.code = code;
        a.durationSeconds = 1;
        return HistoryLineText(a);
    }
    void recordAt(const DateTime& now) {
        ReadAttempt a;
        a.Auto = "KR1";
        a.time = now;
        a.port = "COM1";
        a.counter = 1;
        a.code = 1;
        a.durationSeconds = 1;
        notes = writer.record({a}, now);
    }
    // Tells an append from a replacement: a file written in place keeps its inode number, while
    // one put in its place by a rename has another.
    ino_t inode() const {
        struct stat st {};
        ::stat(path().c_str(), &st);
        return st.st_ino;
    }

    ScratchFolder folder;
    ReadHistoryWriter writer;
    // What the last recordAt returned. Besides failures, this is where the writer reports damaged
    // lines.
    std::vector<std::string> notes;
};

TEST_F(RetentionTest, LinesOlderThanTheKeptDaysGoAtTheNextWrite) {
    const DateTime now = DateTime::fromParts(2025, 3, 1, 10, 0);
    // Midnight 365 days before 1 March 2025, which is 1 March 2024, 00:00. The line one second
    // older has to go, the one exactly at the limit stays.
    const DateTime cutoff = now.date().addDays(-365);
    WriteFileAtomically(path(), "# fields\r\n" + lineOf(cutoff.addSeconds(-1)) + lineOf(cutoff) +
                                    lineOf(cutoff.addDays(200), -8));
    recordAt(now);
    EXPECT_TRUE(notes.empty());
    const HistoryRead read = ReadHistoryFile(path());
    ASSERT_EQ(read.entries.size(), 3u);
    EXPECT_EQ(read.entries[0].time, cutoff) << "the first day kept is kept whole";
    EXPECT_EQ(read.entries[2].time, now);
    EXPECT_TRUE(ReadWholeFile(path()).starts_with("# fields\r\n"));
    EXPECT_EQ(FolderEntries(folder.path() / "KR1"), std::vector<std::string>{HistoryFileName})
        << "replaced whole, nothing left beside it";

    const ino_t before = inode();
    // The first line is now the one at the limit, and the limit has not moved since the day is the
    // same. There is nothing to drop, so the file need not be written anew.
    recordAt(now.addSeconds(60));
    EXPECT_EQ(inode(), before) << "a file whose first line is young enough is only appended to";
    EXPECT_EQ(ReadHistoryFile(path()).entries.size(), 4u);
}

TEST_F(RetentionTest, DamagedLinesGoOnlyOnceTheFileIsKeptAside) {
    const DateTime now = DateTime::fromParts(2025, 3, 1, 10, 0);
    // Two kinds of damage: a whole line that cannot be read, and a last line cut off without its
    // end. Both count towards the two reported below.
    const std::string before = "# fields\r\ngarbage\r\n" + lineOf(now.addDays(-3)) + "2025-02";
    WriteFileAtomically(path(), before);
    recordAt(now);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("2 uszkodzonych"), std::string::npos) << notes[0];
    const HistoryRead read = ReadHistoryFile(path());
    EXPECT_TRUE(read.damaged.empty());
    EXPECT_EQ(read.entries.size(), 2u);
    std::vector<std::string> bad;
    for (const std::string& name : FolderEntries(folder.path() / "KR1"))
        if (name.ends_with(".bad")) bad.push_back(name);
    ASSERT_EQ(bad.size(), 1u);
    // The copy holds the new line as well, after the line end that closes the cut one. So the
    // attempt is appended first and the cleaning comes after it, and nothing that was in the file
    // is lost.
    EXPECT_EQ(ReadWholeFile(folder.path() / "KR1" / bad[0]), before + "\r\n" + lineOf(now));
}

// A first line dated after today (a clock that ran ahead) would keep every later line past the
// retention for ever: it is damage, dropped once the file is kept aside. Later today is no damage.
TEST_F(RetentionTest, ALineFromTheFutureIsDamage) {
    const DateTime now = DateTime::fromParts(2025, 3, 1, 10, 0);
    // Only the line of 2031 counts as damage. The one 400 days old is dropped as past its time and
    // not reported, and the one an hour ahead is still today.
    const std::string before = "# fields\r\n" + lineOf(DateTime::fromParts(2031, 1, 1)) +
                               lineOf(now.addDays(-400)) + lineOf(now.addSeconds(3600));
    WriteFileAtomically(path(), before);
    recordAt(now);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("1 uszkodzonych"), std::string::npos) << notes[0];
    const HistoryRead read = ReadHistoryFile(path());
    ASSERT_EQ(read.entries.size(), 2u);
    // The kept lines stay in the order of the file, not of their times: the one for 11:00 comes
    // before the one just written for 10:00.
    EXPECT_EQ(read.entries[0].time, now.addSeconds(3600));
    EXPECT_EQ(read.entries[1].time, now);
}

TEST_F(RetentionTest, AVehicleFolderThatIsGoneIsReportedAndOthersStillWritten) {
    ReadAttempt gone;
    gone.Auto = "GONE";
    gone.time = DateTime::fromParts(2025, 3, 1);
    ReadAttempt kept = gone;
    kept.Auto = "KR1";
    // The vehicle without a folder is put first, so the second line can only be written if the
    // writer goes on after a failure.
    const std::vector<std::string> errors = writer.record({gone, kept}, gone.time);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("GONE"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder.path() / "GONE")) << "a vehicle folder is never made by the history";
    EXPECT_EQ(ReadHistoryFile(path()).entries.size(), 1u);
}

} // namespace read_history_test
} // namespace
