// The fleet's pages beside Beaconhall's window: the same server's table on them, read over loopback
// while the window runs; a page port that cannot be had is told to the operator, and the devices
// are served all the same.
#include "WebUsers.h"
#include "utestserver2.h"

#include "positioning_FakeOperator.h"
#include "positioning_ServerWindow.h"
#include "positioning_devicesim.h"
#include "web_PagesServer.h"

#include <QTest>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "QtTestRegistry.h"

namespace {
namespace pages_window_test {

class PagesWindowTest : public QObject {
    Q_OBJECT

    FakeServerOperator m_op;
    FakeClock m_clock{DateTime::fromParts(2024, 5, 24, 10, 30, 0)};

  private slots:
    void thePagesReadTheWindowsServer() {
        ServerWindowFolder folder("pages_window");
        WriteWebUsers(WebUsersFile(folder.path()), {UserWithPassword("jan", "tajnehaslo1")});
        std::uint16_t web = 0;
        std::unique_ptr<TfrmMain> w;
        // A port found free may be taken by another program before the window listens on it.
        for (int attempt = 0; attempt < 5 && (!w || !m_op.messages.isEmpty()); ++attempt) {
            w.reset();
            m_op.messages.clear();
            web = freePort();
            folder.writeSettings("[Www]\r\nPort=" + std::to_string(web) + "\r\n");
            w = folder.showWindow(m_clock, m_op, {QStringLiteral("start")});
        }
        QVERIFY(w->listening());
        QVERIFY(m_op.messages.isEmpty());
        const SimRun run = runDevicesim(w->listeningPort(), "--registration OKNO1 --limit 60000");
        QCOMPARE(run.devices.size(), std::size_t(1));
        QTRY_COMPARE(w->gridModel()->rowCount(), 1);

        const std::string session = WebLoginSession(web, "jan", "tajnehaslo1");
        QVERIFY(!session.empty());
        const HttpAnswer fleet = HttpRequest(web, "GET", "/api/flota", {session});
        QCOMPARE(fleet.status, 200);
        QVERIFY(fleet.body.find("\"nazwa\":\"OKNO1\"") != std::string::npos);
        QCOMPARE(HttpRequest(web, "GET", "/api/flota").status, 401);
    }

    void aTakenPagePortIsToldAndTheDevicesAreServed() {
        ServerWindowFolder folder("pages_window_taken");
        asio::io_context io;
        asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
        const std::uint16_t web = taken.local_endpoint().port();
        folder.writeSettings("[Www]\r\nPort=" + std::to_string(web) + "\r\n");
        auto w = folder.showWindow(m_clock, m_op, {QStringLiteral("start")});
        QVERIFY(w->listening());
        QTRY_COMPARE(m_op.messages.size(), 1);
        QCOMPARE(m_op.messages[0], QStringLiteral("Strony WWW nie zostały uruchomione na http://127.0.0.1:%1/: port jest "
                                                  "już zajęty przez inny program.")
                                       .arg(web));
        QCOMPARE(runDevicesim(w->listeningPort(), "--registration OKNO2 --limit 60000").devices.size(), std::size_t(1));
        QTRY_COMPARE(w->gridModel()->rowCount(), 1);
    }
};

KESTA_QTEST(PagesWindowTest)
} // namespace pages_window_test
} // namespace
#include "pages_window_test.moc"
