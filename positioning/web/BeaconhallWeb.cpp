/*
 * Starts the web pages on a thread of their own and reports how that went. The constructor reads
 * the settings, fills a context, hands it to the thread and waits on a future until the listener
 * is up or has failed. Only after success does it hook the mailbox to the server's table, so table
 * copies flow from the server through the mailbox to the pages. Destroying the object stops the
 * thread.
 */
#include "BeaconhallWeb.h"

#include "BeaconhallServer.h"
#include "Cp1250.h"
#include "PasswordHash.h"
#include "RandomToken.h"
#include "WebServer.h"
#include "WebUsers.h"

#include <QThread>

#include <future>

// Everything of the pages lives and dies on this thread.
class BeaconhallWeb::Thread final : public QThread {
  public:
    struct Started {
        std::string failure;
        std::string where;
        quint16 port = 0;
    };

    explicit Thread(WebContext context) : m_context(std::move(context)) {}
    // quit() ends the event loop and wait() blocks until run() has returned, by which time its
    // local WebServer is gone too.
    ~Thread() override {
        quit();
        wait();
    }

    std::future<Started> started() { return m_started.get_future(); }

  protected:
    void run() override {
        Started outcome;
        std::unique_ptr<WebServer> server;
        try {
            // Made here and not in the constructor, so that the Qt objects it creates belong to
            // this thread.
            server = std::make_unique<WebServer>(std::move(m_context));
            outcome.failure = server->listen();
            outcome.port = outcome.failure.empty() ? server->port() : 0;
            if (outcome.failure.empty()) outcome.where = server->where();
        } catch (const std::exception& e) {
            outcome.failure = "Strony WWW nie zostały uruchomione: " + std::string(e.what());
        }
        const bool serve = outcome.failure.empty();
        // The constructor of BeaconhallWeb is blocked on this value, so it has to be set on the
        // failure path as well.
        m_started.set_value(outcome);
        if (serve) exec();
    }

  private:
    WebContext m_context;
    std::promise<Started> m_started;
};

BeaconhallWeb::BeaconhallWeb(BeaconhallServer& server, const std::filesystem::path& programFolder,
                             std::function<void(const std::string&)> notice) {
    const std::filesystem::path ini = programFolder / "serwer.ini";
    WebContext c;
    c.settings = ReadWebSettings(ini, server.settings().Port);
    m_problems = c.settings.problems;
    // Without a port nothing starts and nothing counts as failed, yet the problems copied above
    // can still be shown.
    if (!c.settings.port) return;
    if (!c.settings.failure.empty()) {
        m_startUp = "Strony WWW nie zostały uruchomione: " + c.settings.failure;
        m_failed = true;
        return;
    }
    auto mailbox = std::make_shared<SnapshotMailbox>();
    c.clock = &server.clock();
    c.mailbox = mailbox;
    c.history = server.historySettings();
    c.historyOn = server.historyOn();
    const TripSettings trips = ReadTripSettings(ini);
    c.tripRules = trips.rules;
    c.map = ReadMapSettings(ini);
    c.tileUrl = QString::fromStdString(Utf8FromCp1250(c.map.tileUrl.value_or(MapSettings::OpenStreetMapTiles)));
    c.usersFile = WebUsersFile(server.dataFolder());
    c.tileCache = programFolder / "kafelki-www";
    // The token is dropped once hashed, so nobody holds a password that fits this hash.
    c.unknownUserHash = Argon2idHash(RandomToken());
    c.notice = std::move(notice);
    m_thread = std::make_unique<Thread>(std::move(c));
    auto started = m_thread->started();
    m_thread->start();
    const Thread::Started outcome = started.get();
    if (!outcome.failure.empty()) {
        m_startUp = outcome.failure;
        m_failed = true;
        // Joins the finished thread; m_port stays 0, so listening() answers false.
        m_thread.reset();
        return;
    }
    m_port = outcome.port;
    m_startUp = outcome.where;
    // The sink outlives the pages if it must: it only puts copies into the mailbox.
    server.watchTable([mailbox](VehicleSnapshot s) { mailbox->put(std::move(s)); });
}

BeaconhallWeb::~BeaconhallWeb() = default;
