/*
 * Turns a request's method and path into a route. The table and the list of its compiled patterns
 * are each built once, on first use, and the list points back into the table. A lookup walks the
 * list in table order and returns the first entry whose pattern and method both fit. A path that
 * exists only under another method is told apart from a path nobody knows, so the caller can
 * answer the two differently.
 */
#include "WebRoutes.h"

#include <QRegularExpression>

namespace {
namespace web_routes {
struct Compiled {
    // Points into the static table, which does not change once built, so the pointer stays good
    // for the run.
    const WebRoute* route;
    QRegularExpression expression;
};

const std::vector<Compiled>& compiled() {
    static const std::vector<Compiled> all = [] {
        std::vector<Compiled> c;
        for (const WebRoute& r : WebRouteTable())
            c.push_back({&r, QRegularExpression(QRegularExpression::anchoredPattern(r.pattern))});
        return c;
    }();
    return all;
}
} // namespace web_routes
} // namespace

const std::vector<WebRoute>& WebRouteTable() {
    using A = WebAccess;
    using H = WebHandler;
    static const std::vector<WebRoute> table = {
        {"GET", QStringLiteral("/logowanie"), A::Open, H::LoginForm, QStringLiteral("/logowanie")},
        {"POST", QStringLiteral("/logowanie"), A::Open, H::Login, QStringLiteral("/logowanie")},
        {"GET", QStringLiteral("/styl\\.css"), A::Open, H::Style, QStringLiteral("/styl.css")},
        {"POST", QStringLiteral("/wyloguj"), A::Page, H::Logout, QStringLiteral("/wyloguj")},
        {"GET", QStringLiteral("/"), A::Page, H::FleetPage, QStringLiteral("/")},
        {"GET", QStringLiteral("/tabela"), A::Page, H::FleetTable, QStringLiteral("/tabela")},
        {"GET", QStringLiteral("/zasoby/([A-Za-z0-9_.-]+(?:/[A-Za-z0-9_.-]+)*)"), A::Page, H::Asset,
         QStringLiteral("/zasoby/flota.js")},
        {"GET", QStringLiteral("/api/sesja"), A::Data, H::Session, QStringLiteral("/api/sesja")},
        {"GET", QStringLiteral("/api/flota"), A::Data, H::Fleet, QStringLiteral("/api/flota")},
        {"GET", QStringLiteral("/api/flota/strumien"), A::Data, H::FleetStream, QStringLiteral("/api/flota/strumien")},
        {"GET", QStringLiteral("/api/mapa"), A::Data, H::MapSettings, QStringLiteral("/api/mapa")},
        {"GET", QStringLiteral("/api/pojazdy"), A::Data, H::Vehicles, QStringLiteral("/api/pojazdy")},
        {"GET", QStringLiteral("/api/trasa"), A::Data, H::Route,
         QStringLiteral("/api/trasa?pojazd=WX12345&od=2026-03-01&do=2026-03-01")},
        {"GET", QStringLiteral("/api/przejazdy"), A::Data, H::Trips,
         QStringLiteral("/api/przejazdy?pojazd=WX12345&od=2026-03-01&do=2026-03-07")},
        {"GET", QStringLiteral("/api/zdarzenia"), A::Data, H::Events,
         QStringLiteral("/api/zdarzenia?pojazd=WX12345&od=2026-03-01&do=2026-03-07")},
        {"GET", QStringLiteral("/kafelki/(\\d{1,2})/(\\d{1,7})/(\\d{1,7})\\.png"), A::Data, H::Tile,
         QStringLiteral("/kafelki/0/0/0.png")},
    };
    return table;
}

WebRouteMatch FindWebRoute(const QByteArray& method, const QString& path) {
    WebRouteMatch found;
    for (const auto& [route, expression] : web_routes::compiled()) {
        QRegularExpressionMatch m = expression.match(path);
        if (!m.hasMatch()) continue;
        // POST /logowanie passes over the GET entry, which is only remembered, and returns here
        // with the second one.
        if (route->method == method) return {route, true, m};
        // Kept in case no later entry takes the method: POST /tabela ends with the GET entry and
        // methodAllowed false, which the server answers with 405.
        if (!found.route) found = {route, false, m};
    }
    return found;
}
