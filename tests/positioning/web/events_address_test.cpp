// The events' address of a real Beaconhall service over loopback: a refused device from devicesim
// read back as a browser's script would, events a store already held by range and vehicle, the cut
// past the bound, the requests it refuses.
#include "Clock.h"
#include "EventsJson.h"
#include "HistorySettings.h"
#include "SqliteHistoryStore.h"

#include "ScratchFolder.h"
#include "positioning_devicesim.h"
#include "web_HttpClient.h"
#include "web_PagesServer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
namespace events_address_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program comes from the build folder; SetUp skips the tests when it was not built.
const fs::path beaconhall = fs::path(kestaBinaryDir()) / "positioning/ui/Beaconhall";

// A body that is not a JSON object gives an empty object, from which rowsOf takes no rows and
// column finds no title.
QJsonObject jsonOf(const HttpAnswer& a) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(a.body)).object();
}
QJsonArray rowsOf(const QJsonObject& answer) {
    return answer.value(QStringLiteral("wiersze")).toArray();
}
// The column's place in the rows, by its title.
int column(const QJsonObject& answer, const char* title) {
    const QJsonArray columns = answer.value(QStringLiteral("kolumny")).toArray();
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].toObject().value(QStringLiteral("tytul")).toString() == QString::fromUtf8(title))
            return i;
    // Callers index a row with the result directly, so the titles they pass must match the
    // answer's, Polish letters included.
    return -1;
}

// Made from local time because the od and do of the queries are local as well; the starts in the
// answers are then compared in UTC.
const Instant morning = InstantFromLocal(DateTime::fromParts(2026, 3, 2, 10, 0, 0));

// Lasts 20 seconds, longer than the 10 between neighbours in SetUp, so events overlap and a range
// shows whether it goes by the start.
FleetEvent overspeed(const std::string& vehicle, Instant at) {
    FleetEvent e;
    e.server = "inny:1";
    e.vehicle = vehicle;
    e.kind = EventKind::Predkosc;
    e.start = at;
    e.end = at + 20s;
    e.speedKmh = 96;
    e.limitKmh = 50;
    return e;
}

class EventsAddress : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(beaconhall)) GTEST_SKIP() << "built without windows";
        // Another server's events on the shared store before this one starts: more than one answer
        // holds, and a vehicle named in Polish.
        fs::create_directories(folder.path() / "dane");
        // Local to SetUp, so the store is closed before a test starts its server on the same
        // folder.
        SqliteHistoryStore store(HistoryFile(folder.path() / "dane"), "inny:1", StoreUse::Write);
        std::vector<FleetEvent> events;
        // Distinct starts 10 seconds apart leave no doubt which is newest. The 16:56:30 below
        // means a bound of 2000: 2499 * 10 s is 6:56:30 after ten. A bound raised past 2020 would
        // bring WX1 up to the 17:00 event and upset the cases that expect that one first.
        for (std::size_t i = 0; i < MostWebEvents + 500; ++i)
            events.push_back(overspeed("WX1", morning + std::chrono::seconds(10 * i)));
        events.push_back(overspeed("Łódź 7", morning + 7h)); // after the last of WX1, at 16:56:30
        store.events().saveEvents(events);
    }
    ScratchFolder folder{"web_events"};
};

// The server calls itself biuro:1 while the seeded events belong to inny:1, so the answers show
// that one store serves the events of both.
TEST_F(EventsAddress, AnswersTheEventsOfARangeAndVehicleToASession) {
    PagesServer server(folder.path(), {UserWithPassword("jan", "tajnehaslo1")}, {},
                       "[Mapa]\r\nKafelki=\r\n[Historia]\r\nSerwer=biuro:1\r\n",
                       "DozwoloneSieci=127.0.0.1/32\r\n");
    ASSERT_TRUE(accepts(server.webPort)) << server.errors();
    const std::string session = server.session("jan", "tajnehaslo1");
    ASSERT_FALSE(session.empty());
    // The same address without the session is refused before any event is shown.
    EXPECT_EQ(server.get("/api/zdarzenia?pojazd=wszystkie&od=2026-03-02&do=2026-03-02").status, 401);

    // A device from outside the allowed networks, closed at once: its refusal, as it happened.
    ASSERT_EQ(
        runDevicesim(server.devicePort, "--from 127.0.0.3 --registration OUT1 --limit 60000").devices.size(),
        1u);
    // The refusal carries the real time, not the seeded date. A day on either side keeps it in
    // range even if midnight passes during the test.
    const DateTime today = SystemClock().now().date();
    const std::string around = "&od=" + today.addDays(-1).isoDate() + "&do=" + today.addDays(1).isoDate();
    QJsonObject live;
    QJsonArray refused;
    // The refusal reaches the store some time after the device is closed, so the address is asked
    // every 100 ms for up to 20 seconds. The steady clock keeps the wait right if the system time
    // is changed.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (refused.isEmpty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(100ms);
        const HttpAnswer a = server.get("/api/zdarzenia?pojazd=wszystkie" + around, session);
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.header("content-type"), "application/json; charset=utf-8");
        EXPECT_EQ(a.header("cache-control"), "no-store");
        live = jsonOf(a);
        for (const QJsonValue row : rowsOf(live))
            if (row.toArray()[column(live, "Rodzaj")].toString() == QStringLiteral("urzadzenie"))
                refused = row.toArray();
    }
    EXPECT_EQ(live.value(QStringLiteral("rodzaj")).toString(), QStringLiteral("zdarzenia"));
    EXPECT_EQ(live.value(QStringLiteral("pojazd")).toString(), QStringLiteral("wszystkie"));
    EXPECT_FALSE(live.value(QStringLiteral("obciete")).toBool());
    // Must stop the test here, since the checks below index into the row.
    ASSERT_FALSE(refused.isEmpty()) << "the refusal never came";
    EXPECT_EQ(refused[column(live, "Pojazd")].toString(), QString()) << "closed before it named a vehicle";
    EXPECT_EQ(refused[column(live, "Szczegół")].toString(), QStringLiteral("spoza dozwolonych sieci"));
    EXPECT_TRUE(refused[column(live, "Opis")].toString().contains(QStringLiteral("127.0.0.3")));
    EXPECT_EQ(refused[column(live, "Serwer")].toString(), QStringLiteral("biuro:1"));

    struct Case {
        std::string query;
        int rows;
        bool cut;
        std::string newest; // the first row's start, UTC
    };
    // A range counts events by their start and leaves out its end: 10:00 to 10:10 holds the starts
    // at 0 to 590 s, 60 of them. From 16:50 there are 40 of WX1, numbers 2460 to 2499, and the one
    // at 17:00, 41 in all; the one begun at 16:49:50 is still running but not counted. A do with a
    // bare date takes in that whole day. An unknown vehicle is no error, just no rows.
    const std::vector<Case> cases = {
        // The newest so many of every server's; the oldest left out, and said.
        {"pojazd=WX1&od=2026-03-02&do=2026-03-02", int(MostWebEvents), true,
         UtcText(morning + std::chrono::seconds(10 * (MostWebEvents + 499)))},
        {"pojazd=WX1&od=2026-03-02T10:00&do=2026-03-02T10:10", 60, false, UtcText(morning + 590s)},
        {"pojazd=%C5%81%C3%B3d%C5%BA%207&od=2026-03-02&do=2026-03-02", 1, false, UtcText(morning + 7h)},
        {"pojazd=wszystkie&od=2026-03-02T16:50&do=2026-03-02T18:00", 41, false, UtcText(morning + 7h)},
        {"pojazd=INNY&od=2026-03-02&do=2026-03-02", 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const HttpAnswer a = server.get("/api/zdarzenia?" + c.query, session);
        ASSERT_EQ(a.status, 200) << a.body;
        const QJsonObject answer = jsonOf(a);
        ASSERT_EQ(rowsOf(answer).size(), c.rows);
        EXPECT_EQ(answer.value(QStringLiteral("obciete")).toBool(), c.cut);
        // The newest comes first, so row 0 is compared; an empty answer has no such row.
        if (c.rows > 0)
            EXPECT_EQ(rowsOf(answer)[0].toArray()[column(answer, "Początek")].toString().toStdString(),
                      c.newest);
    }

    // In order: no vehicle, no end, a range of two months, which is too long though its dates are
    // valid, and an end before the start. Each must come with a reason in blad as well as the 400.
    for (const std::string& bad :
         {"/api/zdarzenia?od=2026-03-02&do=2026-03-02", "/api/zdarzenia?pojazd=WX1&od=2026-03-02",
          "/api/zdarzenia?pojazd=WX1&od=2026-01-01&do=2026-03-02",
          "/api/zdarzenia?pojazd=WX1&od=2026-03-03&do=2026-03-02T10:00"}) {
        const HttpAnswer a = server.get(bad, session);
        EXPECT_EQ(a.status, 400) << bad;
        EXPECT_FALSE(jsonOf(a).value(QStringLiteral("blad")).toString().isEmpty()) << a.body;
    }
}

// SetUp has put WX1 events on the disk, so the 404 comes from the setting and not from an empty
// store.
TEST_F(EventsAddress, WithTheHistoryOffThereAreNone) {
    PagesServer server(folder.path(), {UserWithPassword("jan", "tajnehaslo1")}, {},
                       "[Mapa]\r\nKafelki=\r\n[Historia]\r\nWlaczona=0\r\n");
    ASSERT_TRUE(accepts(server.webPort)) << server.errors();
    const std::string session = server.session("jan", "tajnehaslo1");
    ASSERT_FALSE(session.empty());
    const HttpAnswer a = server.get("/api/zdarzenia?pojazd=WX1&od=2026-03-02&do=2026-03-02", session);
    EXPECT_EQ(a.status, 404);
    // The body must neither give the stored events away nor repeat the vehicle asked for.
    EXPECT_EQ(a.body.find("WX1"), std::string::npos);
}

} // namespace events_address_test
} // namespace
