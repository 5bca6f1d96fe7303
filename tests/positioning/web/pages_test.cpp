// The fleet's pages of a real Beaconhall service fed by devicesim, spoken to over loopback as a
// browser would: every address of the route table without a session, the login with its form
// token, the lockout, the live stream, the limits of a connection.
#include "WebRoutes.h"

#include "ScratchFolder.h"
#include "positioning_devicesim.h"
#include "web_HttpClient.h"
#include "web_PagesServer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <future>
#include <regex>
#include <set>

namespace {
namespace pages_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const fs::path beaconhall = fs::path(kestaBinaryDir()) / "positioning/ui/Beaconhall";

QJsonObject jsonOf(const std::string& body) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

std::set<std::string> vehicleNames(const QJsonObject& fleet) {
    std::set<std::string> names;
    for (const QJsonValue v : fleet.value(QStringLiteral("pojazdy")).toArray())
        names.insert(v.toObject().value(QStringLiteral("nazwa")).toString().toStdString());
    return names;
}

class Pages : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(beaconhall)) GTEST_SKIP() << "built without windows";
    }
    ScratchFolder folder{"web_pages"};
};

// Each address a test might forget is taken from the table the server dispatches by.
TEST_F(Pages, EveryAddressOfTheRouterRefusesARequestWithoutASession) {
    PagesServer server(folder.path(), {UserWithPassword("jan", "tajnehaslo1")});
    ASSERT_TRUE(accepts(server.webPort)) << server.errors();
    ASSERT_EQ(runDevicesim(server.devicePort, "--fleet 2 --prefix TAJ --limit 60000").devices.size(), 2u);
    int checked = 0;
    for (const WebRoute& route : WebRouteTable()) {
        const std::string target = route.example.toStdString();
        SCOPED_TRACE(route.method.toStdString() + " " + target);
        for (const std::vector<std::string>& headers :
             {std::vector<std::string>{}, std::vector<std::string>{"Cookie: bh_sesja=zmyslonyIdentyfikatorSesji"}}) {
            const HttpAnswer a = HttpRequest(server.webPort, route.method.toStdString(), target, headers);
            switch (route.access) {
            case WebAccess::Page:
                EXPECT_EQ(a.status, 303);
                EXPECT_EQ(a.header("location"), "/logowanie");
                break;
            case WebAccess::Data:
                EXPECT_EQ(a.status, 401);
                EXPECT_EQ(a.header("content-type"), "application/json; charset=utf-8");
                break;
            case WebAccess::Open:
                // The login form and its style: never a vehicle of the fleet.
                EXPECT_TRUE(a.status == 200 || a.status == 403) << a.status;
                break;
            }
            EXPECT_EQ(a.body.find("TAJ"), std::string::npos) << a.body;
            const std::string policy = a.header("content-security-policy");
            EXPECT_NE(policy.find("script-src 'self'"), std::string::npos);
            EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos);
            EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
            EXPECT_EQ(a.header("x-frame-options"), "DENY");
            EXPECT_EQ(a.header("cache-control"), route.handler == WebHandler::Style ? "private, max-age=86400" : "no-store");
            ++checked;
        }
    }
    EXPECT_EQ(checked, 2 * int(WebRouteTable().size()));
    EXPECT_EQ(HttpRequest(server.webPort, "GET", "/nie-ma-takiego").status, 404);
    EXPECT_EQ(HttpRequest(server.webPort, "DELETE", "/api/flota").status, 405);
}

TEST_F(Pages, ALoginWithTheFormTokenGivesASessionThatReadsTheWholeFleet) {
    PagesServer server(folder.path(), {UserWithPassword("jan", "tajnehaslo1")});
    ASSERT_TRUE(accepts(server.webPort)) << server.errors();
    const SimRun run = runDevicesim(server.devicePort, "--fleet 3 --prefix WEB --limit 60000");
    ASSERT_EQ(run.devices.size(), 3u) << run.output;

    const LoginFormToken form = LoginForm(server.webPort);
    ASSERT_EQ(form.token.size(), 43u);
    ASSERT_EQ(form.cookie, form.token);
    const std::string fields = FormBody({{"csrf", form.token}, {"uzytkownik", "jan"}, {"haslo", "tajnehaslo1"}});
    // The token in the form alone, as another site's page could send it, is refused.
    EXPECT_EQ(HttpRequest(server.webPort, "POST", "/logowanie", {}, fields).status, 403);
    const HttpAnswer refusedWithoutCookie = HttpRequest(server.webPort, "POST", "/logowanie", {}, fields);
    EXPECT_EQ(refusedWithoutCookie.status, 403);

    const LoginFormToken fresh = LoginForm(server.webPort);
    const std::string good = FormBody({{"csrf", fresh.token}, {"uzytkownik", "jan"}, {"haslo", "tajnehaslo1"}});
    const HttpAnswer in = HttpRequest(server.webPort, "POST", "/logowanie", {"Cookie: bh_formularz=" + fresh.cookie}, good);
    ASSERT_EQ(in.status, 303) << in.body;
    EXPECT_EQ(in.header("location"), "/");
    const std::string id = SetCookieValue(in, "bh_sesja");
    ASSERT_EQ(id.size(), 43u);
    std::string cookieLine;
    for (const std::string& c : in.all("set-cookie"))
        if (c.rfind("bh_sesja=", 0) == 0) cookieLine = c;
    EXPECT_NE(cookieLine.find("; HttpOnly"), std::string::npos);
    EXPECT_NE(cookieLine.find("; SameSite=Strict"), std::string::npos);
    EXPECT_EQ(cookieLine.find("Secure"), std::string::npos) << "plain HTTP";
    // A used token is spent.
    EXPECT_EQ(HttpRequest(server.webPort, "POST", "/logowanie", {"Cookie: bh_formularz=" + fresh.cookie}, good).status, 403);

    const std::string session = "Cookie: bh_sesja=" + id;
    const HttpAnswer fleet = server.get("/api/flota", session);
    ASSERT_EQ(fleet.status, 200);
    EXPECT_EQ(fleet.header("cache-control"), "no-store");
    const QJsonObject doc = jsonOf(fleet.body);
    EXPECT_EQ(vehicleNames(doc), (std::set<std::string>{"WEB0", "WEB1", "WEB2"}));
    const QJsonObject first = doc.value(QStringLiteral("pojazdy")).toArray().first().toObject();
    EXPECT_EQ(first.value(QStringLiteral("stan")).toString(), QStringLiteral("jazda"));
    EXPECT_NEAR(first.value(QStringLiteral("szerokosc")).toDouble(), 52.20575, 1e-6);
    EXPECT_TRUE(first.value(QStringLiteral("odebrano")).toString().endsWith(QLatin1Char('Z')));
    EXPECT_EQ(first.value(QStringLiteral("tabela")).toObject().value(QStringLiteral("SILNIK")).toString(),
              QStringLiteral("ZAŁ"));
    // The fleet as a table, and the session's own data for a page's script.
    const HttpAnswer table = server.get("/tabela", session);
    EXPECT_EQ(table.status, 200);
    EXPECT_NE(table.body.find("<td>WEB1</td>"), std::string::npos);
    const QJsonObject me = jsonOf(server.get("/api/sesja", session).body);
    EXPECT_EQ(me.value(QStringLiteral("uzytkownik")).toString(), QStringLiteral("jan"));
    // The map page carries the user and the logout form's token.
    const HttpAnswer page = server.get("/", session);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("Zalogowano: jan"), std::string::npos);
    EXPECT_NE(page.body.find("name=\"csrf\" value=\"" + me.value(QStringLiteral("csrf")).toString().toStdString() + "\""),
              std::string::npos);

    // Logging out needs the session's own token; afterwards the cookie opens nothing.
    const std::string csrf = me.value(QStringLiteral("csrf")).toString().toStdString();
    EXPECT_EQ(HttpRequest(server.webPort, "POST", "/wyloguj", {session}, FormBody({{"csrf", "obcy"}})).status, 403);
    const HttpAnswer out = HttpRequest(server.webPort, "POST", "/wyloguj", {session}, FormBody({{"csrf", csrf}}));
    EXPECT_EQ(out.status, 303);
    EXPECT_EQ(out.header("location"), "/logowanie");
    EXPECT_EQ(server.get("/api/flota", session).status, 401);
}

// The page's files come from the program itself, each by its exact name only. The page names them
// with their version, so a browser may keep them for a day yet never runs an old script against a
// newer server.
TEST_F(Pages, ThePagesFilesAreAnsweredByTheirExactNamesAndNamedWithTheirVersion) {
    PagesServer server(folder.path(), {UserWithPassword("jan", "tajnehaslo1")});
    ASSERT_TRUE(accepts(server.webPort)) << server.errors();
    const std::string session = server.session("jan", "tajnehaslo1");
    ASSERT_FALSE(session.empty());
    const HttpAnswer page = server.get("/", session);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");

    const std::regex named(R"re((src|href)="(/[^"?]*)\?v=([0-9a-f]{12})")re");
    std::set<std::string> versions;
    int scripts = 0, sheets = 0;
    for (auto it = std::sregex_iterator(page.body.begin(), page.body.end(), named); it != std::sregex_iterator(); ++it) {
        const std::string path = (*it)[2];
        SCOPED_TRACE(path);
        versions.insert((*it)[3]);
        const bool script = (*it)[1] == "src";
        (script ? scripts : sheets)++;
        const HttpAnswer a = server.get(path + "?v=" + std::string((*it)[3]), session);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("content-type"), script ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8");
        EXPECT_EQ(a.header("cache-control"), "private, max-age=86400");
        EXPECT_GT(a.body.size(), 500u);
    }
    // Leaflet, its marker gathering and our five scripts; their two style sheets and ours.
    EXPECT_EQ(scripts, 7);
    EXPECT_EQ(sheets, 3);
    EXPECT_EQ(versions.size(), 1u);
    // Every script is a file: the content policy runs none written into the page.
    const std::regex anyScript("<script"), fileScript("<script src=\"/");
    EXPECT_EQ(std::distance(std::sregex_iterator(page.body.begin(), page.body.end(), anyScript), std::sregex_iterator()),
              scripts);
    EXPECT_EQ(std::distance(std::sregex_iterator(page.body.begin(), page.body.end(), fileScript), std::sregex_iterator()),
              scripts);

    struct Case {
        const char* target;
        int status;
        const char* type;
    };
    const Case cases[] = {
        {"/zasoby/leaflet/images/marker-icon.png", 200, "image/png"}, // named by Leaflet's style sheet
        {"/zasoby/Flota.js", 404, nullptr},
        {"/zasoby/flota", 404, nullptr},
        {"/zasoby/flota.js/", 404, nullptr},
        {"/zasoby/leaflet", 404, nullptr},
        {"/zasoby/leaflet/leaflet.js", 404, nullptr}, // only what the page needs is compiled in
        {"/zasoby/../strony/mapa.html", 404, nullptr},
        {"/zasoby/%2e%2e/strony/mapa.html", 404, nullptr},
        {"/zasoby/strony/mapa.html", 404, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const HttpAnswer a = server.get(c.target, session);
        EXPECT_EQ(a.status, c.status);
        if (c.type) {
            EXPECT_EQ(a.header("content-type"), c.type);
        }
        EXPECT_EQ(a.body.find("{{"), std::string::npos);
    }
}

TEST_F(Pages, FiveWrongPasswordsLockThatUserFromThatAddressOnly) {
    PagesServer server(folder.path(), {UserWithPassword("jan", "tajnehaslo1"), UserWithPassword("ewa", "innehaslo22")});
    ASSERT_TRUE(accepts(server.webPort)) << server.errors();
    for (int i = 1; i <= 5; ++i) {
        const HttpAnswer a = server.login("jan", "zgadywane" + std::to_string(i));
        EXPECT_EQ(a.status, 401) << i;
        EXPECT_NE(a.body.find("Nieprawidłowa nazwa użytkownika lub hasło."), std::string::npos);
    }
    // The right password no longer helps from here.
    const HttpAnswer locked = server.login("jan", "tajnehaslo1");
    EXPECT_EQ(locked.status, 429);
    EXPECT_NE(locked.body.find("zablokowane jeszcze przez 15 min"), std::string::npos) << locked.body;
    EXPECT_TRUE(SetCookieValue(locked, "bh_sesja").empty());
    // Another user from this address, and the same user from another address, log in.
    EXPECT_EQ(server.login("ewa", "innehaslo22").status, 303);
    EXPECT_EQ(server.login("jan", "tajnehaslo1", "127.0.0.2").status, 303);
    // An unknown name is counted as a wrong password, so names cannot be told apart by it.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(server.login("nikt", "cokolwiek1").status, 401);
    EXPECT_EQ(server.login("nikt", "cokolwiek1").status, 429);
    const std::string err = server.errors();
    EXPECT_NE(err.find("5 błędnych haseł użytkownika jan z adresu 127.0.0.1"), std::string::npos) << err;
    EXPECT_NE(err.find("zalogowano jan z adresu 127.0.0.2"), std::string::npos) << err;
}

TEST_F(Pages, TheStreamDeliversAMovedVehicleWithinTwoSecondsAndResumes) {
    // A closing pause longer than the bound: a stream that waited for the session's end would miss it.
    SessionTiming pauses = QuickSessionTiming();
    pauses.closingPause = 3s;
    PagesServer server(folder.path(), {UserWithPassword("jan", "tajnehaslo1")}, {}, PausesSection(pauses));
    ASSERT_TRUE(accepts(server.webPort)) << server.errors();
    ASSERT_EQ(runDevicesim(server.devicePort, "--registration RUCH --position 52.2,21.0 --limit 60000").devices.size(), 1u);
    const std::string session = server.session("jan", "tajnehaslo1");
    ASSERT_FALSE(session.empty());

    HttpConnection stream(server.webPort);
    stream.request("GET", "/api/flota/strumien", {session});
    HttpAnswer head;
    ASSERT_TRUE(stream.streamHead(head));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-type"), "text/event-stream; charset=utf-8");
    EXPECT_EQ(head.header("cache-control"), "no-store");
    const auto retry = stream.event(5s);
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->at("retry"), "3000");
    const auto first = stream.event(5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at("event"), "flota");
    const std::string firstId = first->at("id");
    EXPECT_NEAR(jsonOf(first->at("data")).value(QStringLiteral("pojazdy")).toArray().first().toObject()
                    .value(QStringLiteral("szerokosc")).toDouble(), 52.2, 1e-6);

    // The device reports elsewhere; the session takes its closing pause, the stream need not wait.
    const auto sent = SteadyClock::now();
    auto moved = std::async(std::launch::async, [&] {
        return runDevicesim(server.devicePort, "--registration RUCH --position 50.06,19.94 --limit 60000");
    });
    std::optional<double> latitude;
    std::string movedId;
    while (SteadyClock::now() - sent < 5s && (!latitude || *latitude > 51)) {
        const auto e = stream.event(5s);
        if (!e) break;
        latitude = jsonOf(e->at("data")).value(QStringLiteral("pojazdy")).toArray().first().toObject()
                       .value(QStringLiteral("szerokosc")).toDouble();
        movedId = e->at("id");
    }
    const auto took = SteadyClock::now() - sent;
    ASSERT_TRUE(latitude);
    EXPECT_NEAR(*latitude, 50.06, 1e-6);
    EXPECT_LT(took, 2s);
    EXPECT_NE(movedId, firstId);
    EXPECT_EQ(moved.get().devices.size(), 1u);

    // Back after a lost connection with the newest id: nothing to catch up on. With an older one:
    // the fleet at once.
    HttpConnection resumed(server.webPort);
    resumed.request("GET", "/api/flota/strumien", {session, "Last-Event-ID: " + movedId});
    ASSERT_TRUE(resumed.streamHead(head));
    ASSERT_TRUE(resumed.event(5s)); // retry
    EXPECT_FALSE(resumed.event(1500ms));
    HttpConnection behind(server.webPort);
    behind.request("GET", "/api/flota/strumien", {session, "Last-Event-ID: " + firstId});
    ASSERT_TRUE(behind.streamHead(head));
    ASSERT_TRUE(behind.event(5s)); // retry
    const auto caughtUp = behind.event(1500ms);
    ASSERT_TRUE(caughtUp);
    EXPECT_EQ(caughtUp->at("event"), "flota");
}

// What a connection may hold: its number, a request's size.
TEST_F(Pages, AConnectionBeyondTheLimitOrARequestTooLargeIsClosed) {
    PagesServer server(folder.path(), {UserWithPassword("jan", "tajnehaslo1")});
    ASSERT_TRUE(accepts(server.webPort)) << server.errors();
    // The probe's close is seen by the server in its own time (slowly under the sanitizers); until
    // then it counts against the 200.
    std::this_thread::sleep_for(1s);
    std::vector<std::unique_ptr<HttpConnection>> held;
    for (int i = 0; i < 200; ++i) {
        held.push_back(std::make_unique<HttpConnection>(server.webPort));
        ASSERT_TRUE(held.back()->connected()) << i;
    }
    // Every held connection is counted before the next one comes: each is answered once (and stays
    // open). Connected alone is not enough: a busy server takes a connection the kernel has queued
    // a second later, maybe after the next one.
    for (auto& h : held) {
        h->request("GET", "/api/flota");
        ASSERT_EQ(h->answer(10s).status, 401);
    }
    HttpConnection over(server.webPort);
    over.request("GET", "/logowanie");
    EXPECT_TRUE(over.closedByServer(5s));
    EXPECT_EQ(over.answer(1s).status, 0);
    held.resize(150);
    // The server sees the closes in its own time.
    const auto until = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while ((status = HttpRequest(server.webPort, "GET", "/logowanie").status) != 200 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(status, 200);
    held.clear();

    HttpConnection large(server.webPort);
    large.request("POST", "/logowanie", {}, std::string(1 << 20, 'a'));
    EXPECT_EQ(large.answer(5s).status, 0);
    EXPECT_TRUE(large.closedByServer(5s));
    EXPECT_EQ(HttpRequest(server.webPort, "GET", "/logowanie").status, 200) << "the server goes on";
}

} // namespace pages_test
} // namespace
