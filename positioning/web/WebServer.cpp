/*
 * Answers requests from route lookup to reply. handleRequest finds the route, settles the session
 * and calls dispatch, which replies at once or has the responder moved into a shared Held, so that
 * the answer can come later from a password check, a history query or a tile fetch. History work
 * runs on a pool with copies of its settings and posts its reply back to the server's thread, so
 * the query counter needs no lock. The constructor prepares the parts, listen() opens the port,
 * and a timer rereads the users to end sessions that no longer fit them.
 */
#include "WebServer.h"

#include "Cp1250.h"
#include "EventsJson.h"
#include "FleetStreams.h"
#include "PasswordChecks.h"
#include "RandomToken.h"
#include "ReportBuilder.h"
#include "ReportJson.h"
#include "RouteJson.h"
#include "WebGate.h"
#include "WebPages.h"
#include "WebRange.h"
#include "WebTiles.h"
#include "WebTls.h"

#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrlQuery>

#include <chrono>

namespace {
namespace web_server {
const QByteArray sessionCookie = "bh_sesja";
const QByteArray formCookie = "bh_formularz";

// Methods other than GET and POST become one word that no table entry has, so on a known path they
// end in 405 and on an unknown one in 404.
QByteArray methodName(QHttpServerRequest::Method m) {
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    default:
        return "OTHER";
    }
}

// A form's fields (application/x-www-form-urlencoded).
QUrlQuery formFields(QByteArray body) {
    // In this encoding a plus is a space, but QUrlQuery leaves it as it is. It is replaced before
    // the percent signs are decoded, so a real plus survives: "a+b%2Bc" gives "a b+c".
    body.replace('+', ' ');
    return QUrlQuery(QString::fromUtf8(body));
}

// A field that is absent gives an empty string, the same as one sent empty; login() refuses both
// alike.
std::string field(const QUrlQuery& fields, const char* name) {
    return fields.queryItemValue(QLatin1String(name), QUrl::FullyDecoded).toStdString();
}

QString hostText(const QHostAddress& a, quint16 port, bool tls) {
    const QString host =
        a.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + a.toString() + QLatin1Char(']') : a.toString();
    return (tls ? QStringLiteral("https://") : QStringLiteral("http://")) + host + QLatin1Char(':') +
           QString::number(port) + QLatin1Char('/');
}

WebMoment steadyNow() {
    return std::chrono::steady_clock::now();
}

// A name typed into the form as a log line may carry it: one the rules of names allow.
std::string loggedName(const std::string& user) {
    // A name that breaks the rules is replaced whole by a fixed text, so nothing of what was typed
    // reaches the log.
    return WebUserNameProblem(user).empty() ? user : std::string("(nazwa spoza zasad)");
}
} // namespace web_server
} // namespace

using namespace web_server;

// m_ctx is declared before the other members, so it is filled by the time they are built from it.
// They must read m_ctx and not the parameter, which has been moved from.
WebServer::WebServer(WebContext context, QObject* parent)
    : QAbstractHttpServer(parent), m_ctx(std::move(context)), m_sessions(steadyNow), m_lockout(steadyNow),
      m_users(m_ctx.usersFile), m_document(m_ctx.mailbox, *m_ctx.clock, m_ctx.map.silentMinutes) {
    // Streams test a session with peek(), which leaves lastUse alone, so the test itself does not
    // keep an idle session alive.
    m_streams = new FleetStreams(
        m_document, [this](const std::string& id) { return m_sessions.peek(id) != nullptr; }, {}, this);
    WebTiles::Options tiles;
    tiles.urlTemplate = m_ctx.tileUrl;
    tiles.userAgent = QString::fromLatin1(MapSettings::TileUserAgent);
    tiles.cacheFolder = QString::fromStdString(m_ctx.tileCache.string());
    // Megabytes to bytes, widened before the shift: 4096 MB is 4294967296 bytes, more than a
    // 32-bit int holds.
    tiles.cacheBytes = qint64(m_ctx.map.tileCacheMB) << 20;
    m_tiles = new WebTiles(tiles, this);
    m_passwords = new PasswordChecks(2, 32, this);
    // Two history queries run at a time; others wait in the pool's queue, up to the limit that
    // query() sets.
    m_queries.setMaxThreadCount(2);
    // There is no gate yet, so this first read notes nothing; listen() passes on the users' news
    // once the port is open.
    refreshUsers();
    connect(&m_usersTimer, &QTimer::timeout, this, &WebServer::refreshUsers);
    // A change in the users file takes effect within about two seconds, or later if this thread is
    // busy.
    m_usersTimer.start(2000);
}

WebServer::~WebServer() {
    // Checks under way end before the sessions and users they answer to go.
    delete m_passwords;
    // A running query still uses this object to post its reply, so destruction waits for the pool
    // to empty.
    m_queries.waitForDone();
}

void WebServer::note(const std::string& text) const {
    if (m_ctx.notice) m_ctx.notice("strony WWW: " + text);
}

std::string WebServer::listen() {
    const WebSettings& s = m_ctx.settings;
    std::optional<QSslConfiguration> tls;
    if (s.tls()) {
        std::string why;
        tls = LoadWebTls(s.certificate, s.key, why);
        // A certificate or key that does not load stops the start before any port is opened; there
        // is no falling back to plain HTTP.
        if (!tls) return "Strony WWW nie zostały uruchomione: " + why + ".";
    }
    m_gate = new WebGate(tls, {}, this);
    // The port is dereferenced without a test, so the settings must hold one before listen() is
    // called.
    if (!m_gate->listen(s.address, *s.port)) {
        const std::string why = m_gate->serverError() == QAbstractSocket::AddressInUseError
                                    ? "port jest już zajęty przez inny program"
                                    : m_gate->errorString().toStdString();
        return "Strony WWW nie zostały uruchomione na " + hostText(s.address, *s.port, s.tls()).toStdString() + ": " +
               why + ".";
    }
    // The HTTP server takes connections from a TCP server that already listens, so this comes
    // after the gate has its port.
    bind(m_gate);
    note(m_users.news());
    return {};
}

quint16 WebServer::port() const {
    // Gives 0 until listen() has made the gate. Afterwards the gate is asked and not the settings,
    // so a configured port of 0 shows the one the system chose.
    return m_gate ? m_gate->serverPort() : 0;
}

std::string WebServer::where() const {
    const WebSettings& s = m_ctx.settings;
    std::string text = "Strony WWW: " + hostText(s.address, port(), s.tls()).toStdString();
    if (!s.tls() && !s.address.isLoopback() && s.trustedProxies.isEmpty())
        text += " (bez HTTPS: hasła idą przez sieć otwartym tekstem; ustaw Certyfikat i Klucz albo serwer "
                "pośredniczący z ZaufanyProxy)";
    return text;
}

void WebServer::refreshUsers() {
    if (!m_users.refresh()) return;
    // A user removed, or given a new password, is logged out everywhere.
    m_sessions.keepOnly([this](const WebSession& s) {
        // A session remembers the hash it was opened with. A removed user gives null here and a
        // new password gives another hash; either way the session is dropped.
        const WebUser* u = m_users.users().find(s.user);
        return u && u->hash == s.hash;
    });
    if (m_gate) note(m_users.news());
}

void WebServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
    // Every request reaches handleRequest, which answers them all.
    if (socket) socket->abort();
}

bool WebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    WebGate::requestArrived(socket);
    QHttpServerResponder responder = makeResponder(request, socket);
    // Only the path is matched. The query stays out of it, so /api/trasa?pojazd=WX12345 finds the
    // /api/trasa entry and its handler reads the query itself.
    const WebRouteMatch match = FindWebRoute(methodName(request.method()), request.url().path());
    if (!match.route) {
        SendReply(responder, socket, WebReply::error(404, "Nie ma takiego adresu."));
        return true;
    }
    if (!match.methodAllowed) {
        WebReply reply = WebReply::error(405, "Ten adres nie przyjmuje takiego żądania.");
        reply.headers.push_back({"Allow", match.route->method});
        SendReply(responder, socket, reply);
        return true;
    }
    // The socket's type tells whether this connection is encrypted. OriginOf weighs that together
    // with the forwarded headers and the list of trusted proxies, and its https result later goes
    // into the cookies.
    const bool tls = qobject_cast<QSslSocket*>(socket) != nullptr;
    Call call{request,
              socket,
              OriginOf(socket->peerAddress(), tls, request.value("X-Forwarded-For"), request.value("X-Forwarded-Proto"),
                       m_ctx.settings.trustedProxies),
              nullptr,
              match.captured};
    const std::string id = CookieValue(request.value("Cookie"), sessionCookie);
    // use() also restarts the session's idle time, so every request with a live session prolongs
    // it, whatever the route. The pointer leads into m_sessions and must not outlive this request;
    // work that ends later keeps the id or copies.
    call.session = id.empty() ? nullptr : m_sessions.use(id);
    if (!call.session && match.route->access == WebAccess::Page) {
        SendReply(responder, socket, WebReply::redirect("/logowanie"));
        return true;
    }
    // A script that reads data gets a status it can act on. A redirect would be followed and hand
    // it the login page in place of JSON.
    if (!call.session && match.route->access == WebAccess::Data) {
        SendReply(responder, socket, WebReply::error(401, "Brak sesji: zaloguj się na stronie /logowanie."));
        return true;
    }
    dispatch(*match.route, call, std::move(responder));
    return true;
}

// Page and Data handlers may use call.session unchecked, since handleRequest has turned away
// requests without one; Open handlers must expect null. The responder is moved at most once, so a
// case that passes it on has to return.
void WebServer::dispatch(const WebRoute& route, Call& call, QHttpServerResponder&& responder) {
    QTcpSocket* socket = call.socket;
    switch (route.handler) {
    case WebHandler::LoginForm:
        // Someone already logged in is sent on to the fleet page and no form token is spent on
        // them.
        SendReply(responder, socket,
                  call.session ? WebReply::redirect("/") : loginForm({}, 200, {}, call.origin.https));
        return;
    case WebHandler::Login:
        login(call, std::move(responder));
        return;
    case WebHandler::Style:
        SendReply(responder, socket, asset(QStringLiteral("styl.css")));
        return;
    case WebHandler::Asset:
        // The first capture is what follows /zasoby/, so /zasoby/flota.js looks up flota.js. The
        // name is only a key for m_assets.
        SendReply(responder, socket, asset(call.captured.captured(1)));
        return;
    case WebHandler::Logout:
        logout(call, std::move(responder));
        return;
    case WebHandler::FleetPage:
        SendReply(responder, socket,
                  WebReply::html(MapPage(QString::fromStdString(call.session->user),
                                         QString::fromStdString(call.session->csrf), m_assets.version())));
        return;
    case WebHandler::FleetTable:
        // The returned text is dropped; the call is made for its effect on m_document before
        // snapshot() is read.
        m_document.json();
        SendReply(responder, socket,
                  WebReply::html(FleetTablePage(m_document.snapshot(), m_ctx.clock->now(), m_ctx.map.silentMinutes,
                                                QString::fromStdString(call.session->user),
                                                QString::fromStdString(call.session->csrf))));
        return;
    case WebHandler::Session:
        SendReply(responder, socket,
                  WebReply::json(QJsonDocument(QJsonObject{{QStringLiteral("uzytkownik"),
                                                            QString::fromStdString(call.session->user)},
                                                           {QStringLiteral("csrf"), QString::fromStdString(call.session->csrf)},
                                                           {QStringLiteral("bezczynnoscMinut"),
                                                            int(WebSessions::DefaultIdle.count())}})
                                     .toJson(QJsonDocument::Compact)));
        return;
    case WebHandler::Fleet:
        SendReply(responder, socket, WebReply::json(m_document.json()));
        return;
    case WebHandler::FleetStream:
        // The stream outlives this request, so it gets the session's id and not the pointer. A
        // browser that reconnects sends Last-Event-ID, which names the last event it received.
        m_streams->open(std::move(responder), socket, call.session->id, call.request.value("Last-Event-ID").toStdString());
        return;
    case WebHandler::MapSettings:
        SendReply(responder, socket, mapSettings());
        return;
    case WebHandler::Vehicles:
        if (!m_ctx.historyOn) break;
        // The work captures a copy of the history settings and not this, and opens its own store
        // on the pool thread, so it shares no server state.
        query(std::move(responder), socket, [history = m_ctx.history] {
            QJsonArray names;
            for (const std::string& v : OpenHistoryStore(history, StoreUse::Read)->vehicles())
                names.append(QString::fromStdString(v));
            return WebReply::json(
                QJsonDocument(QJsonObject{{QStringLiteral("pojazdy"), names}}).toJson(QJsonDocument::Compact));
        });
        return;
    case WebHandler::Route:
    case WebHandler::Trips:
        if (!m_ctx.historyOn) break;
        historyRange(call, std::move(responder), route.handler == WebHandler::Trips);
        return;
    case WebHandler::Events:
        if (!m_ctx.historyOn) break;
        events(call, std::move(responder));
        return;
    case WebHandler::Tile:
        tile(call, std::move(responder));
        return;
    }
    // Reached only by the history cases that break when the history is switched off.
    SendReply(responder, socket,
              WebReply::error(404, "Historia pozycji jest wyłączona (Wlaczona=0 w [Historia] pliku serwer.ini)."));
}

// Each refused login that shows the form again comes through here, because the token it sent is
// already spent or was never good; resending the old page would fail.
WebReply WebServer::loginForm(const QString& message, int status, const QString& user, bool https) {
    const std::string token = m_sessions.formToken();
    WebReply reply = WebReply::html(LoginPage(message, QString::fromStdString(token), user), status);
    reply.headers.push_back({"Set-Cookie", CookieHeader(formCookie, token, https)});
    return reply;
}

void WebServer::login(Call& call, QHttpServerResponder&& responder) {
    const QUrlQuery fields = formFields(call.request.body());
    const std::string token = field(fields, "csrf");
    const std::string user = field(fields, "uzytkownik");
    std::string password = field(fields, "haslo");
    // Only the name shown again in the form is cut to 64 characters. The lookup and the lockout
    // use the whole name.
    const QString shownUser = QString::fromStdString(user).left(64);
    const bool https = call.origin.https;
    // The token must be one we gave this browser: in its cookie and in the form it sends.
    if (!SameToken(CookieValue(call.request.value("Cookie"), formCookie), token) || !m_sessions.takeFormToken(token)) {
        SendReply(responder, call.socket,
                  loginForm(QStringLiteral("Formularz logowania wygasł. Zaloguj się jeszcze raz."), 403, shownUser, https));
        return;
    }
    // An empty field is refused before the lockout is asked or told, so it does not count as a
    // wrong password.
    if (user.empty() || password.empty()) {
        SendReply(responder, call.socket,
                  loginForm(QStringLiteral("Podaj nazwę użytkownika i hasło."), 401, shownUser, https));
        return;
    }
    const std::string address = call.origin.address.toString().toStdString();
    // Asked before the password is hashed, so a locked pair costs no check, and before the name is
    // looked up, so the answer is the same for a name that does not exist.
    if (const auto locked = m_lockout.lockedFor(user, address); locked.count() > 0) {
        // Whole minutes are cut down and one is added: 90 seconds left shows 2 and 20 seconds
        // shows 1, never 0.
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(locked).count() + 1;
        SendReply(responder, call.socket,
                  loginForm(QStringLiteral("Zbyt wiele błędnych haseł. Logowanie tego użytkownika z tego adresu "
                                           "jest zablokowane jeszcze przez %1 min.")
                                .arg(minutes),
                            429, shownUser, https));
        return;
    }
    // The callback gets a copy of the hash and a flag, not this pointer, because refreshUsers may
    // change the directory before the check is done.
    const WebUser* known = m_users.users().find(user);
    const std::string hash = known ? known->hash : m_ctx.unknownUserHash;
    // A responder can be moved but not copied, so it goes into a shared block that both the
    // callback and the refusal below can reach.
    auto held = std::make_shared<Held>(Held{std::move(responder), call.socket});
    const bool queued = m_passwords->check(hash, std::move(password), [this, held, user, address, https, hash,
                                                                        isKnown = known != nullptr](bool matches) {
        loginChecked(held, user, address, https, hash, isKnown, matches);
    });
    // No check was started, so the answer is given here, and the lockout counts nothing against
    // the user.
    if (!queued)
        SendReply(held->responder, held->socket,
                  loginForm(QStringLiteral("Serwer sprawdza teraz wiele haseł naraz. Spróbuj za chwilę."), 503, shownUser,
                            https));
}

void WebServer::loginChecked(const HeldPtr& held, const std::string& user, const std::string& address, bool https,
                             const std::string& hash, bool known, bool matches) {
    // The users file may have changed while the password was checked.
    const WebUser* now = m_users.users().find(user);
    // A match against the stand-by hash must not log anyone in, hence the known flag. The user
    // must also still exist with the very hash that was checked.
    if (known && matches && now && now->hash == hash) {
        m_lockout.succeeded(user, address);
        // The session keeps the checked hash, which refreshUsers later compares with the users
        // file.
        const WebSession& session = m_sessions.open(user, hash);
        note("zalogowano " + user + " z adresu " + address);
        WebReply reply = WebReply::redirect("/");
        reply.headers.push_back({"Set-Cookie", CookieHeader(sessionCookie, session.id, https)});
        reply.headers.push_back({"Set-Cookie", CookieHeader(formCookie, {}, https)});
        SendReply(held->responder, held->socket, reply);
        return;
    }
    // Everything else counts against this name and address, a name that is no user's included, and
    // gets the same reply, so the form does not tell which names exist.
    m_lockout.failed(user, address);
    if (m_lockout.lockedFor(user, address).count() > 0)
        note(std::to_string(LoginLockout::DefaultFailures) + " błędnych haseł użytkownika " + loggedName(user) +
             " z adresu " + address + ": logowanie tej pary zablokowane na " +
             std::to_string(LoginLockout::DefaultLock.count()) + " min");
    SendReply(held->responder, held->socket,
              loginForm(QStringLiteral("Nieprawidłowa nazwa użytkownika lub hasło."), 401,
                        QString::fromStdString(user).left(64), https));
}

void WebServer::logout(Call& call, QHttpServerResponder&& responder) {
    // The form must carry the session's own token, so a page of another site cannot log the user
    // out just by posting here with the browser's cookie.
    if (!SameToken(field(formFields(call.request.body()), "csrf"), call.session->csrf)) {
        SendReply(responder, call.socket, WebReply::error(403, "Nieprawidłowy formularz wylogowania."));
        return;
    }
    // Noted before close(), which erases the session that call.session points to; nothing after it
    // may read the session.
    note("wylogowano " + call.session->user);
    m_sessions.close(call.session->id);
    WebReply reply = WebReply::redirect("/logowanie");
    reply.headers.push_back({"Set-Cookie", CookieHeader(sessionCookie, {}, call.origin.https)});
    SendReply(responder, call.socket, reply);
}

WebReply WebServer::asset(const QString& name) const {
    const WebAssets::Asset* a = m_assets.find(name);
    if (!a) return WebReply::error(404, "Nie ma takiego pliku strony.");
    // The page names them with their version: kept for a day, never past an upgrade.
    return WebReply{200, a->type, a->body, {}, true};
}

WebReply WebServer::mapSettings() const {
    // The tile address given to the browser is this server's own, so tiles are fetched through
    // tile() and the configured source is not shown. The attribution is converted from code page
    // 1250, since JSON text is Unicode.
    return WebReply::json(
        QJsonDocument(QJsonObject{{QStringLiteral("kafelki"), m_tiles->enabled()},
                                  {QStringLiteral("adresKafelkow"), QStringLiteral("/kafelki/{z}/{x}/{y}.png")},
                                  {QStringLiteral("atrybucja"), FromCp1250(m_ctx.map.attribution)},
                                  {QStringLiteral("bezRaportuMinut"), m_ctx.map.silentMinutes},
                                  {QStringLiteral("historia"), m_ctx.historyOn},
                                  {QStringLiteral("najdluzszyZakresDni"), MostRangeDays}})
            .toJson(QJsonDocument::Compact));
}

void WebServer::query(QHttpServerResponder&& responder, QTcpSocket* socket, std::function<WebReply()> work) {
    // Counts queries running as well as queued: with 2 running and 14 waiting, the next one gets
    // 503 at once and the backlog stops growing.
    if (m_queriesWaiting >= 16) {
        SendReply(responder, socket, WebReply::error(503, "Serwer odpowiada teraz na wiele zapytań o historię. Spróbuj za chwilę."));
        return;
    }
    ++m_queriesWaiting;
    auto held = std::make_shared<Held>(Held{std::move(responder), socket});
    m_queries.start([this, held, work = std::move(work)] {
        WebReply reply;
        // An exception that left a pool thread would end the program, so it becomes a reply.
        // Trouble with the history gives 503, other standard exceptions 500.
        try {
            reply = work();
        } catch (const HistoryError& e) {
            reply = WebReply::error(503, e.what());
        } catch (const std::exception& e) {
            reply = WebReply::error(500, std::string("Błąd serwera: ") + e.what());
        }
        // The counter and the responder belong to the server's thread, so both are handled there.
        // The socket is a QPointer and reads as null if it was destroyed while the query ran.
        QMetaObject::invokeMethod(this, [this, held, reply] {
            --m_queriesWaiting;
            SendReply(held->responder, held->socket, reply);
        }, Qt::QueuedConnection);
    });
}

void WebServer::historyRange(Call& call, QHttpServerResponder&& responder, bool trips) {
    const WebRange range = ReadWebRange(call.request.query());
    // A bad range is answered before query() is called, so it takes no place among the waiting
    // queries.
    if (!range.problem.empty()) {
        SendReply(responder, call.socket, WebReply::error(400, range.problem));
        return;
    }
    query(std::move(responder), call.socket, [history = m_ctx.history, rules = m_ctx.tripRules, range, trips] {
        const auto store = OpenHistoryStore(history, StoreUse::Read);
        const Instant from = InstantFromLocal(range.from), to = InstantFromLocal(range.to);
        const std::vector<HistoryPoint> points = store->route(range.vehicle, from, to);
        // Both addresses read the same points. The route sends them with the movement found in
        // them; the trips go on to the report builder, which needs the store's catalog as well.
        if (!trips) return WebReply::json(RouteJson(range.vehicle, from, to, points, FindMovement(points, rules)));
        const ReportContext context = ReportContext::From(store->catalog(), rules);
        ReportBuilder builder(ReportKind::Trips, context);
        builder.add(range.vehicle, points);
        return WebReply::json(ReportJson(builder.table()));
    });
}

void WebServer::events(Call& call, QHttpServerResponder&& responder) {
    const WebRange range = ReadWebRange(call.request.query());
    if (!range.problem.empty()) {
        SendReply(responder, call.socket, WebReply::error(400, range.problem));
        return;
    }
    query(std::move(responder), call.socket, [history = m_ctx.history, range] {
        EventQuery q;
        q.from = InstantFromLocal(range.from);
        q.to = InstantFromLocal(range.to);
        // This word asks for all vehicles: the query's vehicle stays unset and nothing is
        // filtered, while the answer still carries the word as it was asked.
        if (range.vehicle != "wszystkie") q.vehicle = range.vehicle;
        // One more than is sent tells whether any were left out.
        q.limit = MostWebEvents + 1;
        std::vector<FleetEvent> found = OpenHistoryStore(history, StoreUse::Read)->events().events(q);
        // With exactly MostWebEvents found nothing is cut; one more sets the flag, and resize
        // drops that extra event.
        const bool cut = found.size() > MostWebEvents;
        if (cut) found.resize(MostWebEvents);
        return WebReply::json(EventsJson(range.vehicle, q.from, q.to, found, cut));
    });
}

void WebServer::tile(Call& call, QHttpServerResponder&& responder) {
    // The route's pattern lets through 2, 7 and 7 digits at most, so the largest number is 9999999
    // and toInt cannot fail or overflow.
    const mercator::TileId id{call.captured.captured(1).toInt(), call.captured.captured(2).toInt(),
                              call.captured.captured(3).toInt()};
    auto held = std::make_shared<Held>(Held{std::move(responder), call.socket});
    m_tiles->fetch(id, [held](const WebTiles::Answer& a) {
        if (a.status != 200) {
            // The status from the tile cache is passed on unchanged; only 404 has a text of its
            // own, and other failures are put down to the tile server.
            SendReply(held->responder, held->socket,
                      WebReply::error(a.status, a.status == 404 ? "Nie ma takiego kafelka mapy."
                                                                : "Serwer kafelków mapy nie odpowiada."));
            return;
        }
        SendReply(held->responder, held->socket, WebReply{200, a.type, a.body, {}, true});
    });
}
