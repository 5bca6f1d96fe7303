// What a mail says of an event: the vehicle when there is one, the end only when the event lasted.
#include "EventEngine.h"

#include <gtest/gtest.h>

namespace {
namespace event_mail_test {

using namespace std::chrono_literals;

// Built from local date parts, because the mail texts expected below spell the moment as local
// time, 2026-03-02 10:00:00.
const Instant t0 = InstantFromLocal(DateTime::fromParts(2026, 3, 2, 10, 0, 0));

// Start and end are the same instant, so the event has an end but no length. The cases below
// expect no "Koniec: " line for it, which means a mail may not go by the mere presence of an end.
FleetEvent refusal(const std::string& vehicle, const std::string& detail, const std::string& note) {
    FleetEvent e;
    e.vehicle = vehicle;
    e.kind = EventKind::Urzadzenie;
    e.start = t0;
    e.end = t0;
    e.detail = detail;
    e.note = note;
    return e;
}

TEST(EventMail, NamesTheVehicleWhenThereIsOneAndAnEndOnlyWhenItLasted) {
    FleetEvent speeding;
    speeding.vehicle = "WX1";
    speeding.kind = EventKind::Predkosc;
    speeding.start = t0;
    // Forty seconds after the start is what the expected texts show as "przez 0:00:40", and what
    // makes this the one case with an end line.
    speeding.end = t0 + 40s;
    speeding.speedKmh = 96;
    speeding.limitKmh = 50;
    struct Case {
        FleetEvent event;
        std::string subject, line;
        bool vehicleLine, endLine;
    };
    // The two refusals differ in their vehicle: with an empty one the subject goes straight from
    // "Beaconhall: " to the detail, with no dash or gap left behind.
    const std::vector<Case> cases = {
        {refusal("", "spoza dozwolonych sieci", "połączenie z adresu 10.1.2.3 odrzucone"),
         "Beaconhall: spoza dozwolonych sieci: połączenie z adresu 10.1.2.3 odrzucone",
         "2026-03-02 10:00:00  Urządzenie – spoza dozwolonych sieci: połączenie z adresu 10.1.2.3 odrzucone",
         false, false},
        {refusal("WX1", "ponad limit nowych pojazdów", "nowy pojazd z adresu 10.1.2.3 nie zapisany"),
         "Beaconhall: WX1 – ponad limit nowych pojazdów: nowy pojazd z adresu 10.1.2.3 nie zapisany",
         "2026-03-02 10:00:00  WX1: Urządzenie – ponad limit nowych pojazdów: nowy pojazd z adresu 10.1.2.3 "
         "nie "
         "zapisany",
         true, false},
        {speeding, "Beaconhall: WX1 – 96 km/h przy ograniczeniu 50 km/h, przez 0:00:40",
         "2026-03-02 10:00:00  WX1: Prędkość – 96 km/h przy ograniczeniu 50 km/h, przez 0:00:40", true, true},
    };
    for (const Case& c : cases) {
        const MailItem mail = EventMailItem(c.event, EventTell::Raised, "Beaconhall");
        EXPECT_EQ(mail.subject, c.subject);
        EXPECT_EQ(mail.line, c.line);
        // The flags are compared with the result of the search, so a line that should be absent
        // fails the test just as a missing one does.
        EXPECT_EQ(mail.body.find("Pojazd: ") != std::string::npos, c.vehicleLine) << mail.body;
        EXPECT_EQ(mail.body.find("Koniec: ") != std::string::npos, c.endLine) << mail.body;
        EXPECT_NE(mail.body.find("Czas: 2026-03-02 10:00:00\n"), std::string::npos) << mail.body;
    }
}

} // namespace event_mail_test
} // namespace
