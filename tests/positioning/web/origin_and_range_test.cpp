// Who a request comes from and what range it asks for: tables of what the headers and the query
// may hold.
#include "ClientOrigin.h"
#include "WebRange.h"
#include "WebRoutes.h"

#include <gtest/gtest.h>

namespace {
namespace origin_and_range_test {

TEST(ClientOrigin, OnlyATrustedProxyIsBelieved) {
    const QList<QHostAddress> proxies{QHostAddress(QStringLiteral("10.0.0.1")), QHostAddress(QStringLiteral("10.0.0.2"))};
    struct Case {
        const char* peer;
        bool tls;
        QByteArray forwardedFor;
        QByteArray forwardedProto;
        const char* address;
        bool https;
    };
    const Case cases[] = {
        // Anyone else's headers are ignored.
        {"192.0.2.7", false, "203.0.113.9", "https", "192.0.2.7", false},
        {"192.0.2.7", true, "", "", "192.0.2.7", true},
        // From the proxy: the client it names, and how the browser spoke to it.
        {"10.0.0.1", false, "203.0.113.9", "https", "203.0.113.9", true},
        {"10.0.0.1", false, "203.0.113.9", "http", "203.0.113.9", false},
        // A client's own X-Forwarded-For is kept at the left; the proxies append on the right.
        {"10.0.0.1", false, "6.6.6.6, 203.0.113.9, 10.0.0.2", "https", "203.0.113.9", true},
        {"10.0.0.1", false, "6.6.6.6, 203.0.113.9", "", "203.0.113.9", false},
        // Nothing usable: the proxy itself.
        {"10.0.0.1", false, "", "", "10.0.0.1", false},
        {"10.0.0.1", false, "nie-adres", "", "10.0.0.1", false},
        // An IPv4 client seen through a dual-stack socket.
        {"::ffff:192.0.2.7", false, "", "", "192.0.2.7", false},
        {"::ffff:10.0.0.1", false, "2001:db8::5", "", "2001:db8::5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.peer) + " " + c.forwardedFor.toStdString());
        const ClientOrigin o = OriginOf(QHostAddress(QString::fromLatin1(c.peer)), c.tls, c.forwardedFor,
                                        c.forwardedProto, proxies);
        EXPECT_EQ(o.address.toString().toStdString(), c.address);
        EXPECT_EQ(o.https, c.https);
    }
}

TEST(WebRange, AVehicleAndAtMostThirtyOneDays) {
    struct Case {
        const char* query;
        const char* problem; // part of it; empty: good
        const char* from;
        const char* to;
    };
    const Case cases[] = {
        {"pojazd=WX1&od=2026-03-01&do=2026-03-01", "", "2026-03-01 00:00:00", "2026-03-02 00:00:00"},
        {"pojazd=WX1&od=2026-03-01T06:00&do=2026-03-01T14:30", "", "2026-03-01 06:00:00", "2026-03-01 14:30:00"},
        {"pojazd=WX1&od=2026-03-01&do=2026-03-31", "", "2026-03-01 00:00:00", "2026-04-01 00:00:00"},
        {"pojazd=Bia%C5%82y%20wan&od=2026-03-01&do=2026-03-02", "", "2026-03-01 00:00:00", "2026-03-03 00:00:00"},
        {"pojazd=WX1&od=2026-03-01&do=2026-04-01", "najwyżej 31 dni", "", ""},
        {"pojazd=WX1&od=2026-03-02&do=2026-03-01T12:00", "po jego początku", "", ""},
        {"pojazd=WX1&od=2026-03-01", "od= i do=", "", ""},
        {"pojazd=WX1&od=1.03.2026&do=2026-03-02", "od= i do=", "", ""},
        {"od=2026-03-01&do=2026-03-02", "Brak pojazdu", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const WebRange r = ReadWebRange(QUrlQuery(QString::fromLatin1(c.query)));
        if (*c.problem) {
            EXPECT_NE(r.problem.find(c.problem), std::string::npos) << r.problem;
            continue;
        }
        EXPECT_EQ(r.problem, "");
        EXPECT_EQ(r.from.isoDateTime() + (r.from.secondsOfDay() ? "" : " 00:00:00"), c.from);
        EXPECT_EQ(r.to.isoDateTime() + (r.to.secondsOfDay() ? "" : " 00:00:00"), c.to);
    }
    EXPECT_EQ(ReadWebRange(QUrlQuery(QStringLiteral("pojazd=Bia%C5%82y%20wan&od=2026-03-01&do=2026-03-02"))).vehicle,
              "Biały wan");
}

TEST(WebRoutes, APathFindsItsRouteAndAWrongMethodIsToldApart) {
    struct Case {
        QByteArray method;
        const char* path;
        bool found;
        bool allowed;
        WebHandler handler;
    };
    const Case cases[] = {
        {"GET", "/logowanie", true, true, WebHandler::LoginForm},
        {"POST", "/logowanie", true, true, WebHandler::Login},
        {"GET", "/wyloguj", true, false, WebHandler::Logout},
        {"GET", "/api/flota", true, true, WebHandler::Fleet},
        {"GET", "/api/flota/strumien", true, true, WebHandler::FleetStream},
        {"GET", "/api/flota/", false, false, WebHandler::Fleet},
        {"GET", "/kafelki/12/2286/1316.png", true, true, WebHandler::Tile},
        {"GET", "/kafelki/12/-1/1316.png", false, false, WebHandler::Tile},
        {"GET", "/kafelki/123/1/1.png", false, false, WebHandler::Tile},
        {"GET", "/styl.css", true, true, WebHandler::Style},
        {"GET", "/stylXcss", false, false, WebHandler::Style},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const WebRouteMatch m = FindWebRoute(c.method, QString::fromLatin1(c.path));
        ASSERT_EQ(m.route != nullptr, c.found);
        if (!c.found) continue;
        EXPECT_EQ(m.methodAllowed, c.allowed);
        if (c.allowed) {
            EXPECT_EQ(m.route->handler, c.handler);
        }
    }
    // Each example answers its own route.
    for (const WebRoute& r : WebRouteTable()) {
        const WebRouteMatch m = FindWebRoute(r.method, r.example.section(QLatin1Char('?'), 0, 0));
        EXPECT_EQ(m.route, &r) << r.example.toStdString();
    }
}

} // namespace origin_and_range_test
} // namespace
