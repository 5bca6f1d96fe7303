#pragma once

#include <QRegularExpressionMatch>
#include <QString>

#include <vector>

// Every address the pages answer, in one table the server dispatches by, so what a test walks
// through is what the server knows.
enum class WebAccess {
    Open, // the login form and what it needs: answered to anyone, never a datum of the fleet
    Page, // without a session: a redirect to the login form
    Data, // without a session: 401
};

enum class WebHandler {
    LoginForm,
    Login,
    Style,
    Logout,
    FleetPage,
    FleetTable,
    Asset,
    Session,
    Fleet,
    FleetStream,
    MapSettings,
    Vehicles,
    Route,
    Trips,
    Events,
    Tile,
};

struct WebRoute {
    QByteArray method; // GET or POST
    QString pattern;   // the whole path, a regular expression
    WebAccess access;
    WebHandler handler;
    QString example; // a path (with its query) that the route answers, for tests and the README
};

const std::vector<WebRoute>& WebRouteTable();

struct WebRouteMatch {
    const WebRoute* route = nullptr; // nullptr: no route has that path
    bool methodAllowed = false;
    QRegularExpressionMatch captured;
};
WebRouteMatch FindWebRoute(const QByteArray& method, const QString& path);
