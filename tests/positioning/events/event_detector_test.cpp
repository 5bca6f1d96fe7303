// What the reports and the clock make events of, one vehicle at a time: silences, overspeeds,
// fuel that goes or comes while parked, visits to the office's places, refused devices.
#include "EventDetector.h"

#include <gtest/gtest.h>

namespace {
namespace event_detector_test {

using namespace std::chrono_literals;

// A fixed moment to count from: expected starts and ends are exact offsets from it, so no result
// depends on the real clock.
const Instant t0 = Instant(std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + 8h);

// A vehicle at speed 0, the default, is parked with its engine off; any speed above 0 also turns
// the engine on. Tests that need another pairing, place or fuel text change the record afterwards.
HistoryRecord report(Instant at, double speed = 0, int limit = 50) {
    HistoryRecord r;
    r.vehicle = "WX1";
    r.received = at;
    r.latitude = 52.1;
    r.longitude = 21.0;
    r.gpsFix = true;
    r.speedKmh = speed;
    r.speedLimitKmh = limit;
    r.engineOn = speed > 0;
    return r;
}

// Only the limit of silence is set here. The other thresholds stay at the defaults of EventRules,
// so the speed and fuel cases below rest on those defaults and must be looked at again when these
// change.
EventRules rules() {
    EventRules r;
    r.silentMinutes = 10;
    return r;
}

// One detector and every change it has given since the start of the run. The list is not emptied
// between steps, so a test can check that something was told once over the whole run, not just at
// the last step.
struct Watch {
    EventDetector detector{rules(), "serwer-A"};
    std::vector<EventChange> changes;

    void at(const HistoryRecord& r) { detector.position(r, changes); }
    void tick(Instant now) { detector.tick(now, changes); }
    // Counts tellings, not events: an event that is later updated or ended adds changes to the
    // list, but only those marked Raised are returned, each as it stood when told.
    std::vector<EventChange> raised(EventKind kind) const {
        std::vector<EventChange> out;
        for (const EventChange& c : changes)
            if (c.tell == EventTell::Raised && c.event.kind == kind) out.push_back(c);
        return out;
    }
    // The newest state of each event, by key, in the order first seen.
    std::vector<FleetEvent> events(EventKind kind) const {
        // The map sorts by key, so the order of first appearance is kept apart in a vector; tests
        // rely on it when they take the first, second or last event.
        std::vector<std::uint64_t> keys;
        std::map<std::uint64_t, FleetEvent> last;
        for (const EventChange& c : changes) {
            if (c.event.kind != kind) continue;
            // This must come before the assignment below, which puts the key in the map; a later
            // change of the same event then replaces its state without listing it twice.
            if (!last.count(c.key)) keys.push_back(c.key);
            last[c.key] = c.event;
        }
        std::vector<FleetEvent> out;
        for (auto k : keys)
            out.push_back(last[k]);
        return out;
    }
};

TEST(EventDetector, ASilenceIsRaisedByTheClockOnceAndEndsAtTheNextReport) {
    Watch run;
    run.detector.listening(true, t0);
    run.at(report(t0 + 1min));
    // The last report came at minute 1, so the silence is exactly ten minutes here; one second
    // more is needed to pass the limit. The tick at minute 40 then finds the event already open.
    run.tick(t0 + 11min);
    EXPECT_TRUE(run.raised(EventKind::Cisza).empty()) << "ten minutes are not more than ten";
    run.tick(t0 + 11min + 1s);
    run.tick(t0 + 40min);
    const auto raised = run.raised(EventKind::Cisza);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].event.start, t0 + 1min) << "silent since its last report";
    EXPECT_FALSE(raised[0].event.end);
    EXPECT_EQ(raised[0].event.latitude, 52.1);
    EXPECT_EQ(raised[0].event.note, "brak raportów dłużej niż 10 min");
    // The report closes the open event under its old key, so there is still one event, now with an
    // end. The tick at minute 55 is only five minutes after it and starts no new silence.
    run.at(report(t0 + 50min));
    const auto all = run.events(EventKind::Cisza);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].end, t0 + 50min);
    run.tick(t0 + 55min);
    EXPECT_EQ(run.raised(EventKind::Cisza).size(), 1u);
}

TEST(EventDetector, NoSilenceWhileStoppedNorInTheFirstMinutesAfterAStart) {
    Watch run;
    run.detector.known("WX7", t0 - 24h, std::nullopt, std::nullopt); // a row of the table, silent for a day
    // This tick comes before listening begins, so even a day without reports raises nothing.
    run.tick(t0);
    run.detector.listening(true, t0);
    run.tick(t0 + 9min);
    run.detector.listening(false, t0 + 9min);
    run.tick(t0 + 30min);
    EXPECT_TRUE(run.raised(EventKind::Cisza).empty());
    // Listening anew restarts the wait: minute 39 is nine minutes in and still quiet, minute 40 is
    // ten minutes in and raises. The event nevertheless starts at the vehicle's last report a day
    // earlier, not when listening began.
    run.detector.listening(true, t0 + 30min);
    run.tick(t0 + 39min);
    EXPECT_TRUE(run.raised(EventKind::Cisza).empty());
    run.tick(t0 + 40min);
    const auto raised = run.raised(EventKind::Cisza);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].event.vehicle, "WX7");
    EXPECT_EQ(raised[0].event.start, t0 - 24h);
    // Forgetting drops the silence already told, so the same old last report raises it again at
    // the next tick; the wait since minute 30 is over by then.
    run.detector.forget("WX7");
    run.detector.known("WX7", t0 - 24h, std::nullopt, std::nullopt);
    run.tick(t0 + 41min);
    EXPECT_EQ(run.raised(EventKind::Cisza).size(), 2u) << "a vehicle taken out and back is watched afresh";
}

TEST(EventDetector, AnOverspeedLongEnoughOrOfTwoReportsOverTheLimit) {
    struct Step {
        Duration after;
        double speed;
        int limit;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int events;
        Duration end; // from the first step, 0: still under way
        double max;
    };
    // One report over the limit counts only by how long it lasts until the next one under it: 10 s
    // is too short, 40 s is enough. A second report over makes an event even 10 s after the first.
    // A limit of 0 means none is known, so 140 km/h gives nothing.
    const Case cases[] = {
        {"one report over, under after 10 s", {{0s, 80, 50}, {10s, 40, 50}}, 0, 0s, 0},
        {"one report over, under after 40 s", {{0s, 80, 50}, {40s, 40, 50}}, 1, 40s, 80},
        {"two reports over, 10 s apart", {{0s, 80, 50}, {10s, 96, 50}, {20s, 40, 50}}, 1, 20s, 96},
        {"minutes apart", {{0s, 70, 50}, {5min, 65, 50}}, 1, 0s, 70},
        {"within the tolerance", {{0s, 55, 50}, {40s, 55, 50}, {80s, 0, 50}}, 0, 0s, 0},
        {"no limit", {{0s, 140, 0}, {40s, 140, 0}, {80s, 0, 0}}, 0, 0s, 0},
        {"over, under, over again",
         {{0s, 80, 50}, {10s, 90, 50}, {20s, 30, 50}, {30s, 80, 50}, {40s, 81, 50}},
         2,
         0s,
         81},
    };
    for (const Case& c : cases) {
        Watch run;
        for (const Step& s : c.steps)
            run.at(report(t0 + s.after, s.speed, s.limit));
        const auto events = run.events(EventKind::Predkosc);
        ASSERT_EQ(int(events.size()), c.events) << c.what;
        if (events.empty()) continue;
        // The start is the first report over the limit, even where a later report was needed to
        // make it an event.
        EXPECT_EQ(events[0].start, t0) << c.what;
        // With two events the expectations are for the second: in the last case its highest speed
        // is 81, not the 90 of the first, and it is still open.
        const FleetEvent& last = events.back();
        // The highest speed is kept, not the latest: 70 followed by 65 leaves 70.
        EXPECT_EQ(last.speedKmh, c.max) << c.what;
        EXPECT_EQ(last.limitKmh, 50) << c.what;
        if (c.end > 0s)
            EXPECT_EQ(last.end, t0 + c.end) << c.what;
        else
            EXPECT_FALSE(last.end) << c.what;
        EXPECT_EQ(run.raised(EventKind::Predkosc).size(), events.size()) << c.what << ": each told once";
    }
}

TEST(EventDetector, FuelComparedAcrossAStopWithTheEngineOff) {
    struct Case {
        const char* what;
        std::vector<std::pair<bool, std::string>> reports; // engine, fuel text, a minute apart
        const char* detail;                                // empty: no event
        double before, after;
    };
    // The float's text has no number with the engine off, so the last level before the stop is
    // compared with the first after it: 60 to 45 is an event, 60 to 52 is not. The probe still
    // gives levels while parked, so its fall from 60 to 40 shows before the engine starts. With
    // the engine on throughout, even 60 to 30 to 90 makes nothing.
    const Case cases[] = {
        {"float: drop while parked",
         {{true, "Plywak-60 %"}, {false, "Plywak-"}, {false, "Plywak-"}, {true, "Plywak-45 %"}},
         "spadek",
         60,
         45},
        {"float: refuelled",
         {{true, "Plywak-20 %"}, {false, "Plywak-"}, {true, "Plywak-80 %"}},
         "tankowanie",
         20,
         80},
        {"float: small change", {{true, "Plywak-60 %"}, {false, "Plywak-"}, {true, "Plywak-52 %"}}, "", 0, 0},
        {"float: refuel below the threshold",
         {{true, "Plywak-60 %"}, {false, "Plywak-"}, {true, "Plywak-74 %"}},
         "",
         0,
         0},
        {"float: while driving",
         {{true, "Plywak-60 %"}, {true, "Plywak-30 %"}, {true, "Plywak-90 %"}},
         "",
         0,
         0},
        {"probe: drop seen while parked",
         {{true, "Sonda-60 %"}, {false, "Sonda-60 %"}, {false, "Sonda-40 %"}, {true, "Sonda-40 %"}},
         "spadek",
         60,
         40},
        {"probe: a fault is no level",
         {{true, "Sonda-60 %"}, {false, "Sonda-błąd"}, {true, "Sonda-60 %"}},
         "",
         0,
         0},
    };
    for (const Case& c : cases) {
        Watch run;
        for (std::size_t i = 0; i < c.reports.size(); ++i) {
            HistoryRecord r = report(t0 + std::chrono::minutes(i), c.reports[i].first ? 30 : 0);
            r.engineOn = c.reports[i].first;
            r.fuel = c.reports[i].second;
            run.at(r);
        }
        const auto events = run.events(EventKind::Paliwo);
        if (!*c.detail) {
            EXPECT_TRUE(events.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(events.size(), 1u) << c.what;
        EXPECT_EQ(events[0].detail, c.detail) << c.what;
        EXPECT_EQ(events[0].fuelBefore, c.before) << c.what;
        EXPECT_EQ(events[0].fuelAfter, c.after) << c.what;
        // In each case with an event the second report, at minute 1, is the first with the engine
        // off. The float's drop shows only at minute 3, yet the event is dated back to minute 1.
        EXPECT_EQ(events[0].start, t0 + 1min) << c.what << ": from the moment the engine went off";
        EXPECT_TRUE(events[0].end) << c.what;
    }
}

TEST(EventDetector, APlaceIsArrivedAtByAStopAndLeftAtTheFirstReportOutside) {
    // Reports share the depot's longitude, so latitude alone decides. A thousandth of a degree is
    // about 111 m: 52.299 lies inside the 300 m radius, while 52.29 and 52.31, about 1.1 km off,
    // lie outside.
    Place depot;
    depot.id = 7;
    depot.name = "Baza Żerań";
    depot.latitude = 52.3;
    depot.longitude = 21.0;
    depot.radiusM = 300;
    const auto at = [](Instant t, double lat, double speed) {
        HistoryRecord r = report(t, speed);
        r.latitude = lat;
        return r;
    };
    // Driving through: inside for two reports at speed, never stopped.
    {
        // Only the middle report falls within the radius, and at 50 km/h; being inside without a
        // stop makes no visit.
        Watch run;
        run.detector.setPlaces({depot});
        run.at(at(t0, 52.29, 50));
        run.at(at(t0 + 30s, 52.30, 50));
        run.at(at(t0 + 60s, 52.31, 50));
        EXPECT_TRUE(run.events(EventKind::Miejsce).empty());
    }
    Watch run;
    run.detector.setPlaces({depot});
    run.at(at(t0, 52.25, 50));
    run.at(at(t0 + 1min, 52.299, 20)); // in, still moving
    run.at(at(t0 + 2min, 52.3, 0));    // stopped
    // The stop at minute 2 is what raises the visit, but its start goes back to minute 1, when the
    // vehicle was first inside and still moving.
    auto raised = run.raised(EventKind::Miejsce);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].event.start, t0 + 1min) << "arrived at its first report inside";
    EXPECT_EQ(raised[0].event.place, "Baza Żerań");
    EXPECT_EQ(EventDescription(raised[0].event), "przyjazd: Baza Żerań");
    run.at(at(t0 + 40min, 52.3, 0));
    // Five minutes after the last report inside, the first one outside is taken as the departure:
    // minute 45 less minute 1 gives the 0:44:00 of the description. Leaving is told too, as Left
    // rather than Raised.
    run.at(at(t0 + 45min, 52.25, 40));
    auto all = run.events(EventKind::Miejsce);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].end, t0 + 45min);
    EXPECT_EQ(run.changes.back().tell, EventTell::Left);
    EXPECT_EQ(EventDescription(all[0]), "wyjazd: Baza Żerań (po 0:44:00)");

    // A silence hides when it left: the last report inside is the departure.
    run.at(at(t0 + 50min, 52.3, 0));
    run.at(at(t0 + 52min, 52.3, 0));
    // Over two hours passed since minute 52, so the vehicle may have left long before this report;
    // the visit ends at minute 52 instead of at hour 3.
    run.at(at(t0 + 3h, 52.1, 60));
    all = run.events(EventKind::Miejsce);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].end, t0 + 52min);
}

TEST(EventDetector, OpenEventsTakenUpAfterARestartAreNotToldAgain) {
    Watch run;
    FleetEvent silent;
    silent.id = 41;
    silent.vehicle = "WX1";
    silent.kind = EventKind::Cisza;
    silent.start = t0 - 2h;
    // The resumed event gets a key of this run, and its later changes must come under that same
    // key so that the stored event is updated rather than doubled.
    const std::uint64_t key = run.detector.resume(silent);
    run.detector.listening(true, t0);
    run.tick(t0 + 30min);
    EXPECT_TRUE(run.raised(EventKind::Cisza).empty());
    run.at(report(t0 + 31min));
    // A single change in all: neither resuming nor the tick at minute 30 produced one. The end is
    // passed on for keeping, but marked Nothing, so nobody is told.
    ASSERT_EQ(run.changes.size(), 1u);
    EXPECT_EQ(run.changes[0].key, key);
    EXPECT_EQ(run.changes[0].event.end, t0 + 31min);
    EXPECT_EQ(run.changes[0].tell, EventTell::Nothing);
}

// Each kind of refusal as the list tells it; a registration (Windows-1250 bytes) named in UTF-8,
// where its vehicle was last seen.
TEST(EventDetector, ARefusedDeviceIsAnEventOfItsMoment) {
    using K = DeviceRefusal::Kind;
    struct Case {
        DeviceRefusal refusal;
        std::string vehicle, description;
        bool seen;
    };
    // The registration's bytes A3 D3 44 AF are Ł, Ó, D and Ż in Windows-1250. Its literal is split
    // before the D because a hex escape would otherwise take that letter as one more digit.
    const std::vector<Case> cases = {
        {{K::OtherDevice, "WX1", "127.0.0.3", "", true, "DEADBEEF00000001", "0012A4FF00003B01"},
         "WX1",
         "inne urządzenie: raport z urządzenia DEADBEEF00000001 zamiast 0012A4FF00003B01 (adres 127.0.0.3) "
         "nie "
         "zapisany",
         true},
        {{K::OutsideNetworks, "", "10.1.2.3", "", true, "", ""},
         "",
         "spoza dozwolonych sieci: połączenie z adresu 10.1.2.3 odrzucone",
         false},
        {{K::OverQuota,
          "\xA3\xD3"
          "D\xAF",
          "2001:db8::1", "", true, "", ""},
         "ŁÓDŻ",
         "ponad limit nowych pojazdów: nowy pojazd z adresu 2001:db8::1 nie zapisany",
         false},
    };
    for (const Case& c : cases) {
        Watch run;
        // Only WX1 has reported, so only the refusal naming it can carry a position; the other two
        // name no vehicle or one not seen before.
        run.at(report(t0));
        run.detector.refusal(c.refusal, t0 + 5s, run.changes);
        const auto raised = run.raised(EventKind::Urzadzenie);
        ASSERT_EQ(raised.size(), 1u) << c.description;
        EXPECT_EQ(raised[0].event.vehicle, c.vehicle);
        // A refusal has no duration: start and end are both the moment handed in, five seconds
        // after the report, so it is closed as soon as it is raised.
        EXPECT_EQ(raised[0].event.start, t0 + 5s);
        EXPECT_EQ(raised[0].event.end, t0 + 5s);
        EXPECT_EQ(raised[0].event.latitude.has_value(), c.seen) << "where it was last seen, when it was";
        EXPECT_EQ(EventDescription(raised[0].event), c.description);
    }
}

} // namespace event_detector_test
} // namespace
