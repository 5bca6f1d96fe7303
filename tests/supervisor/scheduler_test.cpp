/*
 * Checks how the scheduler picks due vehicles for modem ports, starts a reader for each and turns
 * the result into the row's next state. Most tests advance a made-up clock through tick() while
 * FakePorts answers probes and records launches. A test then plays the reader: it appends a line
 * to the port's log and clears the running flag, and a later tick collects the result. The
 * scheduler works on the same `ports` vector the test inspects, so CurrentAuto and RunCount can be
 * checked directly. The last tests run real shell scripts as readers, to cover argument passing
 * and process end.
 */
#include "Scheduler.h"
#include "ResultLine.h"
#include "Utilities.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

namespace {
namespace scheduler_test {

// Fixed to one date, so results differ by time of day alone. Tests that need a Sunday or the next
// day call fromParts themselves.
DateTime at(int hour, int minute, int second = 0) {
    return DateTime::fromParts(2024, 5, 6, hour, minute, second); // a Monday
}

// Goes through minutes since midnight, so 12:30 is built from 750, the unit in which the case
// tables below give starttime.
DateTime timeOf(int hour, int minute) {
    return TimeFromMinutes(hour * 60 + minute);
}

// Seconds are cut off: 12:07:15 compares as "12:07", so a check that cares about seconds needs
// another way.
std::string hhmm(const DateTime& t) {
    return t.isoTime().substr(0, 5);
}

// status and StatusKoncowy keep the defaults of RegisterRow. ReaderProcessTest starts such a row
// without a daily reset, so the tests rely on those defaults counting as waiting to be dialled.
RegisterRow vehicle(const std::string& name, int hour, int minute) {
    RegisterRow v;
    v.Auto = name;
    v.Telefon = "600" + name;
    v.days.fill(true);
    v.aktualizowac = true;
    v.PoczatekOdpytywania = timeOf(hour, minute);
    v.starttime = v.PoczatekOdpytywania;
    return v;
}

// Ports whose probes answer as told and readers that only record their start.
class FakePorts : public PollingPorts {
  public:
    // Answers to the next probe, matched by position in the probed list. That is not always the
    // port index: two entries of one modem are probed as one.
    TextList letters;
    bool startSucceeds = true;
    // When false, a launch succeeds but the reader already counts as ended the first time it is
    // asked about.
    bool readersKeepRunning = true;
    bool portFree = true;
    std::map<size_t, bool> running;
    // Launches in order, refused ones included, so its size counts attempts rather than running
    // readers.
    std::vector<std::pair<size_t, ReaderCommand>> started;
    std::map<std::string, std::string> devices; // port name -> device; the name itself when absent
    std::vector<TextList> probed;               // the port names of each probe of all ports

    TextList probeAll(const std::vector<TPortRec>& ports) override {
        TextList names;
        for (const TPortRec& p : ports)
            names.push_back(p.PortName);
        probed.push_back(names);
        TextList l = letters;
        // Cuts or pads to one letter per probed port: {"M", "M"} for one port gives {"M"}, and a
        // missing answer becomes "Z", which the tests treat as a port that gets no vehicle.
        l.resize(ports.size(), "Z");
        return l;
    }
    std::string deviceOf(const TPortRec& port) override {
        const auto it = devices.find(port.PortName);
        return it == devices.end() ? port.PortName : it->second;
    }
    bool isPortFree(const TPortRec&) override { return portFree; }
    bool startReader(size_t i, const ReaderCommand& c) override {
        // Recorded before the outcome is decided, so tests can count an attempt that fails to
        // start.
        started.emplace_back(i, c);
        running[i] = startSucceeds && readersKeepRunning;
        return startSucceeds;
    }
    // A port that never had a launch gets a fresh false entry from the map, so it reads as not
    // running.
    bool readerRunning(size_t i) override { return running[i]; }
};

class SchedulerTest : public ::testing::Test {
  protected:
    // Each port begins with a modem answer and its own log file, COM1.txt for the first, so a test
    // has to change something only when it wants a busy port.
    explicit SchedulerTest(size_t portCount = 1) : m_scratch("scheduler") {
        for (size_t i = 0; i < portCount; ++i) {
            TPortRec p;
            p.PortName = "COM" + std::to_string(i + 1);
            p.DriverFile = "/drv/" + p.PortName + ".drv";
            p.LogFile = (m_scratch.path() / (p.PortName + ".txt")).string();
            // Creates the log empty, so the file exists before the first tick looks for results.
            std::ofstream(p.LogFile);
            ports.push_back(p);
            world.letters.push_back("M");
        }
    }

    // One tick after the GPRS step, in the order of the tick.
    void tick(const DateTime& now) {
        scheduler.beginTick();
        scheduler.ResetDailyCycle(rows, now);
        scheduler.CollectResults(rows, now);
        // Comes after collecting, so a port released by a result can take the next due vehicle in
        // the same tick; the test with vehicles A and B on one port depends on this.
        scheduler.StartDueReads(rows, now, letters);
    }

    // The reader of the port ends, writing this code for its vehicle.
    void finish(size_t port, int code) { finish(port, ports[port].CurrentAuto, std::to_string(code)); }
    // The last reader started ends as the real one does: its line, keyed by its counter argument,
    // goes into the log file named on its command line.
    void finishLastStarted(int code) {
        // Needs at least one launch, since back() of an empty vector is undefined.
        const auto& [port, command] = world.started.back();
        std::ofstream(command.arguments[3], std::ios::app | std::ios::binary)
            << ResultLineText(command.arguments[5], command.arguments[0], code);
        world.running[port] = false;
    }
    // Writes a raw line such as "1=WX1\t-1\r\n". The key is the port's current RunCount, so it
    // belongs to the latest launch. Name and code are free text, which lets a test send a wrong
    // name or a code that is no number. Binary mode keeps the line end exactly as written, and
    // appending keeps the lines of earlier launches.
    void finish(size_t port, const std::string& name, const std::string& code) {
        std::ofstream(ports[port].LogFile, std::ios::app | std::ios::binary)
            << ports[port].RunCount << "=" << name << "\t" << code << "\r\n";
        world.running[port] = false;
    }

    // Finds the row by name because the scheduler reorders the register by starttime: an index, or
    // a reference kept over a tick, may afterwards mean another vehicle.
    RegisterRow& row(const std::string& name) {
        for (RegisterRow& r : rows)
            if (r.Auto == name) return r;
        throw std::runtime_error("no row " + name);
    }

    ScratchFolder m_scratch;
    std::vector<RegisterRow> rows;
    std::vector<TPortRec> ports;
    FakePorts world;
    // Receives the letters StartDueReads reports for the ports, whereas world.letters holds what
    // the fake will answer.
    TextList letters;
    // Must stay below `ports` and `world`, which its initializer uses. The constructor body adds
    // the ports after this member is built, so the tests depend on the scheduler seeing later
    // changes to the vector.
    Scheduler scheduler{ports, world, "/opt/kesta"};
};

// TEST_F default-constructs its fixture, so another port count needs a class of its own.
class TwoPortSchedulerTest : public SchedulerTest {
  protected:
    TwoPortSchedulerTest() : SchedulerTest(2) {}
};

TEST(RetryTableTest, EachStatusMovesTheNextAttempt) {
    struct Case {
        int status;
        int startMinute; // of starttime
        int expectedStatus;
        int expectedKoncowy;
        int expectedStartMinute;
    };
    // The 30 seconds show that seconds are dropped: 12:01:30 counts as minute 721, and 721 + 30
    // gives 751.
    const DateTime now = at(12, 1, 30);
    const Case cases[] = {
        {-1, 720, 1, 1, 751},                                                // now + short: 12:01 + 30
        {1, 751, 2, 1, 781},   {2, 781, 3, 1, 811},   {3, 811, 4, 1, 1171},  // long
        {4, 1171, 5, 1, 1201}, {5, 1201, 6, 1, 1231}, {6, 600, 7, 1, 960},   // long
        {7, 960, 8, 1, 990},   {8, 990, 9, 1, 1020},  {9, 1020, 0, 2, 1020}, // the tenth failure gives up
        {0, 700, 0, 2, 700},   // no further attempt: nothing changes
        {6, 1231, 0, 2, 1231}, // 20:31 + 360 passes midnight: the cycle is given up
        {2, 1430, 0, 2, 1430}, // 23:50 + 30 passes midnight
        {1, 1409, 2, 1, 1439}, // 23:29 + 30 is 23:59, still today
    };
    // Only the first failure, status -1, counts from `now`. Later ones count from the row's own
    // starttime, so 751 becomes 781 however late the failure is noticed. Status 3 and 6 add 360
    // minutes, the other retries 30. When the day is given up, status is 0, StatusKoncowy is 2 and
    // starttime stays where it was.
    for (const Case& c : cases) {
        RegisterRow v = vehicle("A", 12, 0);
        v.status = c.status;
        v.StatusKoncowy = c.status == 0 ? 2 : 1;
        v.starttime = TimeFromMinutes(c.startMinute);
        ApplyFailedAttempt(v, now, {30, 360, 5});
        EXPECT_EQ(v.status, c.expectedStatus) << "status " << c.status;
        EXPECT_EQ(v.StatusKoncowy, c.expectedKoncowy) << "status " << c.status;
        EXPECT_EQ(MinutesOfDay(v.starttime), c.expectedStartMinute) << "status " << c.status;
        EXPECT_EQ(v.starttime.second(), 0);
    }
}

// A next attempt that would fall on midnight itself lies in the next day as well: the day is given up.
TEST_F(SchedulerTest, ARetryLandingOnMidnightGivesTheDayUp) {
    struct Case {
        int status;
        int startMinute;
        DateTime collected;
    };
    // Each sum is exactly 1440 minutes: 1410 + 30 from the collection time in the first case, then
    // 1080 + 360 twice and 1410 + 30 from starttime. The first case differs because status -1
    // counts from the tick, not from 23:00.
    const Case cases[] = {
        {-1, 23 * 60, at(23, 30)}, // first failure collected at 23:30, + 30
        {3, 18 * 60, at(18, 5)},   // 18:00 + 360
        {6, 18 * 60, at(18, 5)},
        {8, 23 * 60 + 30, at(23, 35)}, // 23:30 + 30
    };
    for (const Case& c : cases) {
        // A start minute of 00:01 keeps these evening ticks outside the daily reset, which would
        // otherwise overwrite the status under test.
        rows = {vehicle("WX1", 0, 1)};
        RegisterRow& v = row("WX1");
        v.status = c.status;
        v.StatusKoncowy = c.status == -1 ? 2 : 1;
        v.starttime = TimeFromMinutes(c.startMinute);
        // Imitates a launch without making one: the port names its vehicle and the counter goes
        // up. The log is not emptied between cases, so the new count also gives each case a key of
        // its own.
        ports[0].CurrentAuto = "WX1";
        ++ports[0].RunCount;
        finish(0, -1);
        ASSERT_NO_THROW(tick(c.collected)) << "status " << c.status;
        EXPECT_EQ(row("WX1").status, 0) << "status " << c.status;
        EXPECT_EQ(row("WX1").StatusKoncowy, 2) << "status " << c.status;
        EXPECT_EQ(ports[0].CurrentAuto, "") << "status " << c.status;
    }
}

TEST_F(SchedulerTest, AVehicleIsDialledOnlyOnItsOwnDays) {
    struct Case {
        size_t day; // the one day ticked, 0 Monday .. 6 Sunday
        DateTime now;
        bool dialled;
    };
    const Case cases[] = {
        {0, at(12, 0), true},                               // Monday on a Monday
        {1, at(12, 0), false},                              // Tuesday on a Monday
        {6, at(12, 0), false},                              // Sunday on a Monday
        {6, DateTime::fromParts(2024, 5, 12, 12, 0), true}, // Sunday on a Sunday
        {5, DateTime::fromParts(2024, 5, 12, 12, 0), false},
    };
    for (const Case& c : cases) {
        // Noon is both the start minute and inside the reset window, so one tick resets the row
        // and may dial it; the day flag alone decides the outcome.
        rows = {vehicle("WX1", 12, 0)};
        row("WX1").days.fill(false);
        row("WX1").days[c.day] = true;
        world.started.clear();
        // Without this and the cleared CurrentAuto, the reader of an earlier case would still
        // occupy the port and hide whether the day allows a call.
        world.running.clear();
        ports[0].CurrentAuto.clear();
        tick(c.now);
        EXPECT_EQ(world.started.size(), c.dialled ? 1u : 0u) << "day " << c.day << " at " << c.now.isoDate();
    }
}

// The five whole minutes that end with the start minute, and no other.
TEST_F(SchedulerTest, TheResetWindowEndsWithTheStartMinute) {
    // The bounds are whole minutes: 11:56:00 is the first moment inside and 12:00:59 still belongs
    // to the last minute, while 11:55:59 and 12:01:00 are outside.
    const struct {
        int hour, minute, second;
        bool reset;
    } cases[] = {
        {11, 55, 59, false}, {11, 56, 0, true}, {11, 58, 30, true},
        {12, 0, 59, true},   {12, 1, 0, false}, {0, 0, 0, false},
    };
    for (const auto& c : cases) {
        rows = {vehicle("WX1", 12, 0)};
        // The row is switched off, finished and moved to 09:00, so each reset value is visible,
        // and a row that may not be dialled is shown to be reset too.
        row("WX1").aktualizowac = false;
        row("WX1").status = 0;
        row("WX1").StatusKoncowy = 0;
        row("WX1").starttime = TimeFromMinutes(9 * 60);
        scheduler.ResetDailyCycle(rows, at(c.hour, c.minute, c.second));
        EXPECT_EQ(row("WX1").status, c.reset ? -1 : 0) << c.hour << ":" << c.minute;
        EXPECT_EQ(row("WX1").StatusKoncowy, c.reset ? 2 : 0) << c.hour << ":" << c.minute;
        EXPECT_EQ(hhmm(row("WX1").starttime), c.reset ? "12:00" : "09:00") << c.hour << ":" << c.minute;
    }
}

// A port whose reader has not ended may still get that reader's line: it waits for it, even when
// a probe finds the port free in the moment between the port's release and the reader's end.
TEST_F(SchedulerTest, APortIsNotGivenToAnotherVehicleWhileItsReaderRuns) {
    rows = {vehicle("A", 12, 0), vehicle("B", 12, 0)};
    tick(at(12, 0));
    ASSERT_EQ(world.started.size(), 1u);
    EXPECT_TRUE(world.running[0]);
    for (int m = 1; m < 5; ++m)
        tick(at(12, m)); // the probe says "M": the fake port is always free
    EXPECT_EQ(world.started.size(), 1u);
    EXPECT_EQ(ports[0].CurrentAuto, "A");
    EXPECT_EQ(ports[0].RunCount, 1);
    // Until this line arrives B waits, although it has been due since 12:00. The tick at 12:05
    // then collects A's success and starts B on the freed port.
    finish(0, 1); // the line comes at last
    tick(at(12, 5));
    EXPECT_EQ(row("A").status, 0);
    EXPECT_EQ(row("A").StatusKoncowy, 0);
    ASSERT_EQ(world.started.size(), 2u);
    EXPECT_EQ(ports[0].CurrentAuto, "B");
}

// Every attempt fails and its failure is collected at the next tick, a tick a minute all day.
TEST_F(SchedulerTest, AWholeDayOfFailedAttemptsFollowsTheRetryTable) {
    struct Case {
        int hour, minute;
        std::vector<std::string> attempts;
    };
    // In the first row the failure of 12:00 is collected at 12:01, so the next attempt is 12:31;
    // then come +30, +30, +360, +30, +30. From 20:31 another 360 minutes would pass midnight, so
    // seven attempts are all. The second row begins early enough for all ten, and the tenth
    // failure ends the day.
    const Case cases[] = {
        {12, 0, {"12:00", "12:31", "13:01", "13:31", "19:31", "20:01", "20:31"}},
        {0, 30, {"00:30", "01:01", "01:31", "02:01", "08:01", "08:31", "09:01", "15:01", "15:31", "16:01"}},
    };
    for (const Case& c : cases) {
        rows = {vehicle("WX1", c.hour, c.minute)};
        world.started.clear();
        std::vector<std::string> attempts;
        for (int m = 0; m < 24 * 60; ++m) {
            const DateTime now = at(m / 60, m % 60);
            tick(now);
            // A grown launch list means this tick dialled. The failure is written right away but
            // is seen by the scheduler one tick later, which is why the first retry is 31 minutes
            // after the first attempt, not 30.
            if (world.started.size() > attempts.size()) {
                attempts.push_back(hhmm(now));
                finish(0, -1);
            }
        }
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_EQ(row("WX1").status, 0);
        EXPECT_EQ(row("WX1").StatusKoncowy, 2);
        EXPECT_EQ(row("WX1").Port, "");
        EXPECT_EQ(ports[0].CurrentAuto, "");
    }
}

TEST_F(SchedulerTest, ASuccessEndsTheCycleGreenUntilTheNextReset) {
    rows = {vehicle("WX1", 12, 0)};
    tick(at(12, 0));
    ASSERT_EQ(world.started.size(), 1u);
    EXPECT_EQ(row("WX1").Port, "COM1");
    EXPECT_EQ(ports[0].CurrentAuto, "WX1");
    EXPECT_EQ(hhmm(*row("WX1").CzasZdarzenia), "12:00");
    finish(0, 1);
    // Seven minutes after the launch, so the checks can tell the time of collecting, which is
    // stored, from the time of dialling.
    tick(at(12, 7, 15));
    const RegisterRow& v = row("WX1");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.StatusKoncowy, 0);
    EXPECT_EQ(v.zrodlo, "M");
    EXPECT_EQ(v.Port, "");
    EXPECT_EQ(v.OstDobryOdczyt, at(12, 7, 15));
    // The same moment is stored in three forms: OstDobryOdczyt holds it whole, DataZdarzenia is
    // midnight of that day, and CzasZdarzenia is compared by seconds of the day so that its date
    // does not matter.
    EXPECT_EQ(v.DataZdarzenia, at(0, 0));
    EXPECT_EQ(v.CzasZdarzenia->secondsOfDay(), at(12, 7, 15).secondsOfDay());
    EXPECT_EQ(ports[0].CurrentAuto, "");
    for (int m = 12 * 60 + 8; m < 24 * 60; ++m)
        tick(at(m / 60, m % 60));
    EXPECT_EQ(world.started.size(), 1u) << "a vehicle read today is not dialled again";
    // The next day's reset window begins the cycle anew.
    tick(DateTime::fromParts(2024, 5, 7, 11, 56));
    EXPECT_EQ(row("WX1").status, -1);
    EXPECT_EQ(row("WX1").StatusKoncowy, 2);
}

TEST_F(TwoPortSchedulerTest, FreeModemPortsTakeTheDueVehiclesInStartTimeOrder) {
    rows = {vehicle("C", 12, 20), vehicle("A", 12, 0), vehicle("B", 12, 10)};
    // Status 1 makes the rows look like retries in progress. They are listed as C, A, B but due at
    // 12:20, 12:00 and 12:10, so the two ports can get A and B only if the scheduler orders them
    // itself.
    for (RegisterRow& v : rows)
        v.status = 1; // outside any reset window at 12:30
    tick(at(12, 30));
    ASSERT_EQ(world.started.size(), 2u);
    EXPECT_EQ(ports[0].CurrentAuto, "A");
    EXPECT_EQ(ports[1].CurrentAuto, "B");
    EXPECT_EQ(row("C").Port, "");
    EXPECT_EQ(rows.front().Auto, "A") << "the register stays sorted by starttime";
}

TEST_F(TwoPortSchedulerTest, OnlyModemPortsGetAVehicleAndTheirLettersAreKept) {
    rows = {vehicle("A", 12, 0), vehicle("B", 12, 0)};
    // The letter "W" keeps COM1 out, so the first due vehicle goes to index 1. A and B are due at
    // the same minute, and A, first in the register, is taken.
    world.letters = {"W", "M"};
    tick(at(12, 0));
    EXPECT_EQ(letters, (TextList{"W", "M"}));
    ASSERT_EQ(world.started.size(), 1u);
    EXPECT_EQ(world.started[0].first, 1u);
    EXPECT_EQ(ports[1].CurrentAuto, "A");
}

// Two entries that name one modem, by one port name or by two names of one device: the first reads,
// the second shows its letter and never gets a vehicle, and a success counts once, as a success.
TEST_F(TwoPortSchedulerTest, TwoEntriesOfOneModemReadAsOne) {
    struct Case {
        const char* name;
        std::string secondName;
        std::map<std::string, std::string> devices;
        TextList letters; // what probes of the two entries would answer
    };
    const Case cases[] = {
        {"one name twice", "COM1", {}, {"M", "M"}},
        {"one name twice, the first found busy", "COM1", {}, {"Z", "M"}},
        {"two names of one device", "COM2", {{"COM1", "/dev/ttyUSB0"}, {"COM2", "/dev/ttyUSB0"}}, {"M", "M"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ports[1].PortName = c.secondName;
        // Follows the second name, so in the first two cases both entries share one log and a
        // result line is visible through either of them.
        ports[1].LogFile = (m_scratch.path() / (c.secondName + ".txt")).string();
        for (TPortRec& p : ports) {
            // The counter restarts, so the first launch of each case has key 1 again. The log is
            // therefore emptied below, or a line "1=..." from the case before would count as this
            // launch's result.
            p.RunCount = 0;
            p.CurrentAuto.clear();
            std::ofstream(p.LogFile, std::ios::trunc).flush();
        }
        // Assigns into the existing object rather than replacing it, because the scheduler goes on
        // using this very instance.
        world = FakePorts();
        world.devices = c.devices;
        world.letters = c.letters;
        rows = {vehicle("A", 12, 0), vehicle("B", 12, 0)};
        tick(at(12, 0));
        int minute = 0;
        if (c.letters[0] != "M") {
            EXPECT_TRUE(world.started.empty()) << "the modem is busy, whatever a second probe would say";
            // The second entry repeats the letter of the first; the "M" prepared for it is not
            // used, because it is not probed.
            EXPECT_EQ(letters, (TextList{"Z", "Z"}));
            world.letters = {"M", "M"};
            tick(at(12, ++minute));
        }
        EXPECT_EQ(world.probed.back(), TextList{"COM1"}) << "one modem, one probe";
        EXPECT_EQ(letters, (TextList{"M", "M"}));
        ASSERT_EQ(world.started.size(), 1u);
        EXPECT_EQ(world.started[0].first, 0u);
        finishLastStarted(1);
        tick(at(12, ++minute));
        EXPECT_EQ(row("A").status, 0);
        EXPECT_EQ(row("A").StatusKoncowy, 0);
        EXPECT_EQ(row("A").zrodlo, "M");
        // B was started by the tick that collected A. Its result is taken at the next tick, and
        // the rest of the hour shows that no further launch follows.
        finishLastStarted(1);
        while (++minute < 60)
            tick(at(12, minute));
        EXPECT_EQ(row("B").status, 0);
        EXPECT_EQ(row("B").StatusKoncowy, 0);
        EXPECT_EQ(world.started.size(), 2u) << "each vehicle read once";
        // The second entry was never launched: even its counter stayed at zero.
        EXPECT_EQ(ports[1].RunCount, 0);
        EXPECT_EQ(ports[1].CurrentAuto, "");
    }
}

TEST_F(SchedulerTest, VehiclesThatMayNotBeDialledAreStillResetButNeverStarted) {
    rows = {vehicle("OFF", 12, 0), vehicle("SUNDAY", 12, 0), vehicle("DONE", 12, 0)};
    row("OFF").aktualizowac = false;
    row("SUNDAY").days.fill(false);
    row("SUNDAY").days[6] = true; // Monday is off
    for (RegisterRow& v : rows) {
        v.status = 0;
        v.StatusKoncowy = 0;
    }
    for (int m = 8 * 60; m < 11 * 60 + 56; ++m)
        tick(at(m / 60, m % 60));
    EXPECT_TRUE(world.started.empty()) << "status 0 waits for the reset window";
    // First minute of the window for a 12:00 start. The switched-off row and the Sunday row are
    // reset with the third, but nothing is dialled yet because starttime is still four minutes
    // away.
    tick(at(11, 56));
    for (const RegisterRow& v : rows) {
        EXPECT_EQ(v.status, -1) << v.Auto;
        EXPECT_EQ(v.StatusKoncowy, 2) << v.Auto;
    }
    tick(at(12, 0));
    ASSERT_EQ(world.started.size(), 1u);
    EXPECT_EQ(world.started[0].second.arguments[0], "DONE");
}

// Each case makes a real launch at noon, delivers a hand-written line and then collects without
// resetting or starting anything, so the row shows the effect of that line alone.
TEST_F(SchedulerTest, WhatAResultLineDoesToTheRowAndThePort) {
    struct Case {
        std::string name; // written in the line
        std::string code;
        bool vehicleRemoved;
        bool readerRunning; // the reader has not ended yet
        int status, koncowy;
        std::string rowPort, currentAuto;
    };
    // Codes above zero succeed, with or without a plus sign, and negative ones fail. Names must
    // match exactly, so "wx1" is not "WX1". After a zero code the row keeps its Port although the
    // port has let the vehicle go.
    const Case cases[] = {
        {"WX1", "1", false, false, 0, 0, "", ""},
        {"WX1", "+2", false, false, 0, 0, "", ""},
        {"WX1", "-3", false, false, 1, 1, "", ""},
        {"WX1", "x7", false, false, 1, 1, "", ""},       // not a whole number: a failed attempt
        {"WX1", "0", false, false, -1, 2, "COM1", ""},   // changes nothing but frees the port
        {"wx1", "1", false, true, -1, 2, "COM1", "WX1"}, // another vehicle while the reader runs: ignored
        {"wx1", "1", false, false, 1, 1, "", ""},        // ... once it has ended: a failed attempt
        {"A", "1", false, false, 1, 1, "", ""},          // a name cut short at a line break
        {"WX1", "1", true, false, -1, 2, "COM1", "WX1"}, // vehicle gone from the register
    };
    for (const Case& c : cases) {
        // OTHER is not due until 23:00. It keeps the register from being empty when WX1 is
        // removed, and it sorts behind WX1, so rows.begin() below is WX1.
        rows = {vehicle("WX1", 12, 0), vehicle("OTHER", 23, 0)};
        ports[0].CurrentAuto.clear();
        world.running.clear();
        tick(at(12, 0));
        ASSERT_EQ(ports[0].CurrentAuto, "WX1");
        finish(0, c.name, c.code);
        // Overrides the end that finish() has just recorded, so a line can arrive while its reader
        // still runs.
        world.running[0] = c.readerRunning;
        std::vector<RegisterRow> kept = rows;
        if (c.vehicleRemoved) rows.erase(rows.begin());
        scheduler.beginTick();
        scheduler.CollectResults(rows, at(12, 1));
        // With the row gone only the port can be checked: it still names the vehicle, although its
        // reader has ended and written a success.
        if (c.vehicleRemoved) {
            EXPECT_EQ(ports[0].CurrentAuto, c.currentAuto);
            rows = kept;
            continue;
        }
        const RegisterRow& v = row("WX1");
        EXPECT_EQ(v.status, c.status) << c.name << " " << c.code;
        EXPECT_EQ(v.StatusKoncowy, c.koncowy) << c.name << " " << c.code;
        EXPECT_EQ(v.Port, c.rowPort) << c.name << " " << c.code;
        EXPECT_EQ(ports[0].CurrentAuto, c.currentAuto) << c.name << " " << c.code;
    }
}

// A line naming another vehicle once the reader has ended: without the failed attempt the vehicle
// would be dialled again at every tick, each read a full download and a delete.
TEST_F(SchedulerTest, ALineOfAnotherVehicleIsNotDialledAgainAtEveryTick) {
    rows = {vehicle("WX1", 12, 0)};
    for (int m = 0; m < 10; ++m) {
        tick(at(12, m));
        // Answers every launch at once with the wrong name. The attempt of 12:00 is collected as
        // failed at 12:01 and moves to 12:31, so the other ticks up to 12:09 dial nothing.
        if (!ports[0].CurrentAuto.empty()) finish(0, "WX", "1");
    }
    EXPECT_EQ(world.started.size(), 1u);
    EXPECT_EQ(row("WX1").status, 1);
    EXPECT_EQ(hhmm(row("WX1").starttime), "12:31");
}

TEST_F(SchedulerTest, AFailureCollectedAfterAGprsMarkChangesOnlyThePort) {
    rows = {vehicle("WX1", 12, 0)};
    tick(at(12, 0));
    RegisterRow& v = row("WX1");
    v.status = 0; // marked read over GPRS meanwhile
    v.StatusKoncowy = 0;
    v.zrodlo = "G";
    finish(0, -1);
    // A row with status 0 has no attempt left to move, as in the retry table, so the late failure
    // leaves the GPRS mark and starttime alone and just clears the row's Port.
    tick(at(12, 1));
    EXPECT_EQ(row("WX1").status, 0);
    EXPECT_EQ(row("WX1").StatusKoncowy, 0);
    EXPECT_EQ(row("WX1").zrodlo, "G");
    EXPECT_EQ(row("WX1").Port, "");
    EXPECT_EQ(hhmm(row("WX1").starttime), "12:00");
}

TEST_F(SchedulerTest, AReaderThatEndsWithoutItsLineIsAFailedAttemptAtTheNextTick) {
    rows = {vehicle("WX1", 12, 0)};
    tick(at(12, 0));
    tick(at(12, 1)); // still running: nothing collected, nothing new
    EXPECT_EQ(row("WX1").status, -1);
    EXPECT_EQ(ports[0].CurrentAuto, "WX1");
    EXPECT_TRUE(scheduler.IsAutoBeingRead("WX1"));
    // From here the vehicle no longer counts as being read, even before a tick. The row changes
    // only when the 12:02 tick finds no line for the ended reader, and 12:02 + 30 gives 12:32.
    world.running[0] = false; // ended, no line
    EXPECT_FALSE(scheduler.IsAutoBeingRead("WX1"));
    tick(at(12, 2));
    EXPECT_EQ(row("WX1").status, 1);
    EXPECT_EQ(row("WX1").StatusKoncowy, 1);
    EXPECT_EQ(hhmm(row("WX1").starttime), "12:32");
    EXPECT_EQ(row("WX1").Port, "");
    EXPECT_EQ(ports[0].CurrentAuto, "");
    EXPECT_EQ(world.started.size(), 1u);
}

TEST_F(SchedulerTest, AReaderThatCannotBeStartedIsAFailedAttemptAtOnce) {
    rows = {vehicle("WX1", 12, 0)};
    world.startSucceeds = false;
    // The failure is applied inside the starting step, so no second tick is needed. RunCount still
    // goes up, so the next launch will have a different key.
    tick(at(12, 0));
    EXPECT_EQ(world.started.size(), 1u);
    EXPECT_EQ(row("WX1").status, 1);
    EXPECT_EQ(row("WX1").Port, "");
    EXPECT_EQ(ports[0].CurrentAuto, "");
    EXPECT_EQ(ports[0].RunCount, 1);
}

TEST_F(TwoPortSchedulerTest, AVehicleStartedInThisTickIsNotStartedOnASecondPort) {
    rows = {vehicle("WX1", 12, 0)};
    // The row is still due and its reader is not running, so neither fact keeps it off the second
    // free modem. The assignment itself must take each vehicle once per tick.
    world.readersKeepRunning = false; // even a reader that has already ended
    tick(at(12, 0));
    ASSERT_EQ(world.started.size(), 1u);
    EXPECT_EQ(ports[1].CurrentAuto, "");
}

TEST_F(SchedulerTest, APortThatCannotBeOpenedKeepsItsVehicleBeingRead) {
    rows = {vehicle("WX1", 12, 0)};
    tick(at(12, 0));
    // With the reader gone, the state of the port decides. The answer follows portFree at the
    // moment of the call, with no tick in between.
    world.running[0] = false;
    world.portFree = false;
    EXPECT_TRUE(scheduler.IsAutoBeingRead("WX1"));
    world.portFree = true;
    EXPECT_FALSE(scheduler.IsAutoBeingRead("WX1"));
    EXPECT_FALSE(scheduler.IsAutoBeingRead("OTHER"));
}

TEST_F(SchedulerTest, LaunchCountersKeyTheResultLinesPerPort) {
    rows = {vehicle("WX1", 12, 0)};
    tick(at(12, 0));
    finish(0, -1);
    tick(at(12, 1));
    tick(at(12, 31));
    ASSERT_EQ(world.started.size(), 2u);
    EXPECT_EQ(world.started[0].second.arguments[5], "1");
    EXPECT_EQ(world.started[1].second.arguments[5], "2");
    // A late success line of the first launch does not count for the second one, which ends
    // without its own line.
    std::ofstream(ports[0].LogFile, std::ios::trunc) << "1=WX1\t1\r\n";
    // The log now holds key 1 alone while the running launch has key 2, so the end counts as a
    // failure and status goes from 1 to 2. Matching by vehicle name alone would have marked the
    // row as read.
    world.running[0] = false;
    tick(at(12, 32));
    EXPECT_EQ(row("WX1").status, 2);
    EXPECT_EQ(row("WX1").StatusKoncowy, 1);
    EXPECT_EQ(ports[0].CurrentAuto, "");
}

TEST_F(SchedulerTest, QuickReadMakesTheVehicleFirstAndDue) {
    struct Case {
        int earliestMinute; // starttime of another vehicle
        DateTime now;
        std::string expected;
    };
    // The expected time is one minute before the earlier of the first starttime and now, but not
    // below 00:00. With 12:00 and 13:00 that is 719 minutes, 11:59; at 00:00:30 there is no
    // earlier minute, so it stays 00:00.
    const Case cases[] = {
        {12 * 60, at(13, 0), "11:59"}, // earlier of b and now is b
        {12 * 60, at(10, 0), "09:59"}, // earlier is now
        {12 * 60, at(0, 0, 30), "00:00"},
        {0, at(9, 0), "00:00"},
    };
    for (const Case& c : cases) {
        rows = {vehicle("FIRST", 0, 0), vehicle("WX1", 15, 0)};
        row("FIRST").starttime = TimeFromMinutes(c.earliestMinute);
        RegisterRow& w = row("WX1");
        // Switched off, without days and finished: as far from being dialled as a row can be, so
        // the checks below show what the call itself turns on.
        w.aktualizowac = false;
        w.days.fill(false);
        w.status = 0;
        w.StatusKoncowy = 0;
        ASSERT_TRUE(scheduler.MakeFirstDue(rows, "WX1", c.now));
        const RegisterRow& v = row("WX1");
        EXPECT_EQ(hhmm(v.starttime), c.expected);
        EXPECT_TRUE(v.aktualizowac);
        // Only the current weekday is switched on; Tuesday stays off.
        EXPECT_TRUE(v.days[0]); // Monday
        EXPECT_FALSE(v.days[1]);
        EXPECT_EQ(v.status, -1);
        EXPECT_EQ(v.StatusKoncowy, 0);
        // The regular start minute is untouched, so the quick read moves starttime alone and the
        // next daily reset can bring back 15:00.
        EXPECT_EQ(hhmm(v.PoczatekOdpytywania), "15:00");
        // When both rows are at 00:00 neither is earlier and FIRST keeps its place; in the other
        // cases WX1 moves to the front.
        EXPECT_EQ(rows.front().Auto, c.expected == "00:00" && c.earliestMinute == 0 ? "FIRST" : "WX1");
    }
}

// The refusal is reported by the return value, and the row must not move: a changed status or
// starttime would mix with the result the running reader has yet to deliver.
TEST_F(SchedulerTest, QuickReadOfAVehicleBeingReadChangesNothing) {
    rows = {vehicle("WX1", 12, 0)};
    tick(at(12, 0));
    const RegisterRow before = row("WX1");
    EXPECT_FALSE(scheduler.MakeFirstDue(rows, "WX1", at(12, 5)));
    EXPECT_EQ(row("WX1").starttime, before.starttime);
    EXPECT_EQ(row("WX1").status, before.status);
}

// The same launch in two forms. The argument list holds the raw values, with the counter as text
// and a closing "2"; commandLine is compared character by character, including the space inside
// the first quotes, the quote in the number copied as it is, and the unquoted last value. The
// process tests below launch from program and arguments, so spaces do not split a value.
TEST(ReaderCommandTest, ArgumentsAndTheQuotedCommandLine) {
    const ReaderCommand c =
        BuildReaderCommand("/opt/kesta ring", "WX 1", "600\"1", "/d/m.drv", "/data/COM1_x.txt", "COM1", 3);
    EXPECT_EQ(c.program, "/opt/kesta ring/online");
    EXPECT_EQ(c.arguments,
              (std::vector<std::string>{"WX 1", "600\"1", "/d/m.drv", "/data/COM1_x.txt", "COM1", "3", "2"}));
    EXPECT_EQ(
        c.commandLine,
        "\"/opt/kesta ring/online \" \"WX 1\" \"600\"1\" \"/d/m.drv\" \"/data/COM1_x.txt\" \"COM1\" \"3\" 2");
}

// Real reader processes on ports whose probes answer as told.
class RealReaders : public FakePorts {
  public:
    // Child processes keyed by the port index as text, so port 0 is "0". They replace the
    // `running` map and the start flags of the base class, which have no effect here.
    ChildProcesses children;
    bool startReader(size_t i, const ReaderCommand& c) override {
        started.emplace_back(i, c);
        return children.start(std::to_string(i), c.program, c.arguments);
    }
    bool readerRunning(size_t i) override { return children.running(std::to_string(i)); }
};

// Polls every 10 ms and gives up after 30 seconds, so a script that hangs fails the test instead
// of blocking it. The steady clock keeps a change of system time from shortening or stretching the
// wait.
bool waitUntilEnded(ChildProcesses& children, const std::string& key) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (children.running(key))
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

void writeScript(const std::filesystem::path& path, const std::string& body) {
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before it is made executable and launched.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// One vehicle due at 12:00, one modem port, and the reader script `online` in the program folder.
class ReaderProcessTest : public ::testing::Test {
  protected:
    ReaderProcessTest() : folder("reader") {
        rows = {vehicle("AB_12", 12, 0)};
        ports.resize(1);
        ports[0].PortName = "COM3";
        ports[0].DriverFile = "/drv/a.drv";
        ports[0].LogFile = (folder.path() / "COM3_log.txt").string();
        std::ofstream(ports[0].LogFile);
        world.letters = {"M"};
    }
    // Starting and collecting are separate here so that a test can wait for the real process in
    // between. Neither step runs the daily reset, so a status left by an earlier failure is kept.
    void startAt(const DateTime& now) {
        scheduler.beginTick();
        scheduler.StartDueReads(rows, now, letters);
    }
    void collectAt(const DateTime& now) {
        scheduler.beginTick();
        scheduler.CollectResults(rows, now);
    }

    ScratchFolder folder;
    std::vector<RegisterRow> rows;
    std::vector<TPortRec> ports;
    RealReaders world;
    TextList letters;
    // Takes the scratch folder as program folder, so the scheduler launches the `online` script a
    // test writes there. `folder`, `ports` and `world` must be declared above it.
    Scheduler scheduler{ports, world, folder.path().string()};
};

TEST_F(ReaderProcessTest, ARealReaderGetsItsArgumentsAndItsLineIsCollected) {
    const auto args = folder.path() / "args.txt";
    // The script first dumps its arguments one per line, then acts as a successful reader: it
    // appends "$6=$1", a tab and code 1 to the log given as $4. With counter 1 and name AB_12 the
    // line begins "1=AB_12".
    writeScript(folder.path() / "online", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                              args.string() +
                                              "'\nprintf '%s=%s\\t1\\r\\n' \"$6\" \"$1\" >> \"$4\"\n");
    // The spaces check that the number reaches the script as one argument instead of four.
    rows[0].Telefon = "+48 600 100 200";
    startAt(at(12, 0));
    ASSERT_EQ(world.started.size(), 1u);
    const pid_t pid = world.children.pid("0");
    // kill() treats zero and negative values as process groups, so the check below means something
    // only for a positive pid.
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitUntilEnded(world.children, "0"));
    // Signal 0 delivers nothing and merely tests whether the pid exists. A zombie would still be
    // found, so -1 shows that the parent has collected the child's exit.
    EXPECT_EQ(::kill(pid, 0), -1) << "the ended reader was reaped, no zombie left";
    std::ifstream in(args);
    std::vector<std::string> got;
    for (std::string line; std::getline(in, line);)
        got.push_back(line);
    EXPECT_EQ(got, (std::vector<std::string>{"AB_12", "+48 600 100 200", "/drv/a.drv", ports[0].LogFile,
                                             "COM3", "1", "2"}));
    collectAt(at(12, 1));
    EXPECT_EQ(rows[0].status, 0);
    EXPECT_EQ(rows[0].StatusKoncowy, 0);
    EXPECT_EQ(rows[0].zrodlo, "M");
}

TEST_F(ReaderProcessTest, AReaderThatDiesWithoutALineOrCannotStartIsAFailedAttempt) {
    // The shell kills itself, so the launch succeeds but no line is ever written, and the failure
    // shows only when results are collected.
    writeScript(folder.path() / "online", "kill -9 $$\n");
    startAt(at(12, 0));
    ASSERT_TRUE(waitUntilEnded(world.children, "0"));
    collectAt(at(12, 1));
    EXPECT_EQ(rows[0].status, 1);
    EXPECT_EQ(ports[0].CurrentAuto, "");

    // Now the program is missing. Status is still 1 from the first failure, so the failed launch
    // moves it to 2 within startAt, without a collecting step.
    std::filesystem::remove(folder.path() / "online");
    rows[0].starttime = timeOf(12, 0);
    startAt(at(12, 40));
    EXPECT_EQ(world.started.size(), 2u);
    EXPECT_EQ(rows[0].status, 2) << "a reader that cannot be started fails at once";
    EXPECT_EQ(ports[0].CurrentAuto, "");
}

} // namespace scheduler_test
} // namespace
