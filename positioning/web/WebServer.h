#pragma once

#include "ClientOrigin.h"
#include "FleetFeed.h"
#include "HistorySettings.h"
#include "LoginLockout.h"
#include "MapSettings.h"
#include "TripRules.h"
#include "UserDirectory.h"
#include "WebAssets.h"
#include "WebReply.h"
#include "WebRoutes.h"
#include "WebSessions.h"
#include "WebSettings.h"

#include <QAbstractHttpServer>
#include <QHttpServerResponder>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class FleetStreams;
class PasswordChecks;
class WebGate;
class WebTiles;
class QHttpServerRequest;

// What the pages read, all of it fixed for the run but the table's copies and the users file.
struct WebContext {
    const Clock* clock = nullptr;
    std::shared_ptr<const SnapshotMailbox> mailbox;
    WebSettings settings;
    HistorySettings history;
    bool historyOn = false;
    TripRules tripRules;
    MapSettings map;
    QString tileUrl; // empty: no tiles
    std::filesystem::path usersFile;
    std::filesystem::path tileCache;
    // A hash no password gives, checked for a name that is no user's, so an unknown name takes as
    // long as a known one.
    std::string unknownUserHash;
    // The pages' news for the administrator (Polish), on the pages' thread.
    std::function<void(const std::string&)> notice;
};

// The pages' HTTP server (Qt HttpServer) on the thread that made it: the addresses of the route
// table, each checked for its session first; logins with their form token, the lockout and the
// password checks off this thread; the fleet from the table's copies; routes and reports from the
// position history on a pool of their own; tiles through its own cache.
class WebServer final : public QAbstractHttpServer {
  public:
    explicit WebServer(WebContext context, QObject* parent = nullptr);
    ~WebServer() override;

    // Listens where the settings say; the failure's text (Polish), empty when it listens.
    std::string listen();
    quint16 port() const;
    // Where the pages are, for the administrator, with a warning when passwords would cross the
    // network unencrypted.
    std::string where() const;

  protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

  private:
    // A request being answered: its responder held while the answer is made elsewhere.
    struct Held {
        QHttpServerResponder responder;
        QPointer<QTcpSocket> socket;
    };
    using HeldPtr = std::shared_ptr<Held>;
    struct Call {
        const QHttpServerRequest& request;
        QTcpSocket* socket;
        ClientOrigin origin;
        const WebSession* session;
        QRegularExpressionMatch captured;
    };

    void dispatch(const WebRoute& route, Call& call, QHttpServerResponder&& responder);
    void refreshUsers();
    // The login form with a fresh token in its field and its cookie.
    WebReply loginForm(const QString& message, int status, const QString& user, bool https);
    void login(Call& call, QHttpServerResponder&& responder);
    void logout(Call& call, QHttpServerResponder&& responder);
    void loginChecked(const HeldPtr& held, const std::string& user, const std::string& address, bool https,
                      const std::string& hash, bool known, bool matches);
    WebReply mapSettings() const;
    // Work on the history off this thread; its answer written when it is done.
    void query(QHttpServerResponder&& responder, QTcpSocket* socket, std::function<WebReply()> work);
    void historyRange(Call& call, QHttpServerResponder&& responder, bool trips);
    void events(Call& call, QHttpServerResponder&& responder);
    void tile(Call& call, QHttpServerResponder&& responder);
    WebReply asset(const QString& name) const;
    void note(const std::string& text) const;

    WebContext m_ctx;
    WebGate* m_gate = nullptr;
    WebSessions m_sessions;
    LoginLockout m_lockout;
    UserDirectory m_users;
    QTimer m_usersTimer;
    FleetDocument m_document;
    const WebAssets m_assets;
    FleetStreams* m_streams = nullptr;
    WebTiles* m_tiles = nullptr;
    PasswordChecks* m_passwords = nullptr;
    int m_queriesWaiting = 0;
    // Last, so it is gone first: a query under way posts its answer to this object.
    QThreadPool m_queries;
};
