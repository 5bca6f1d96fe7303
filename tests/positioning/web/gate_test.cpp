// The pages' listener on its own, with short limits: what it closes and what it lets be.
#include "WebGate.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <vector>

namespace {
namespace gate_test {

// Runs the event loop until done or the limit; whether done.
bool runUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

class Gate : public ::testing::Test {
  protected:
    void SetUp() override {
        int argc = 0;
        if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, nullptr);
        WebGate::Limits limits;
        limits.connections = 2;
        limits.requestMs = 300;
        limits.idleMs = 600;
        gate = std::make_unique<WebGate>(std::nullopt, limits);
        ASSERT_TRUE(gate->listen(QHostAddress::LocalHost, 0));
        // As the HTTP server takes them.
        QObject::connect(gate.get(), &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = gate->nextPendingConnection()) {
                taken.push_back(s);
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    std::unique_ptr<QTcpSocket> client() {
        auto c = std::make_unique<QTcpSocket>();
        c->connectToHost(QHostAddress::LocalHost, gate->serverPort());
        EXPECT_TRUE(c->waitForConnected(2000));
        return c;
    }
    static bool closed(const QTcpSocket& c) { return c.state() == QAbstractSocket::UnconnectedState; }

    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<WebGate> gate;
    std::vector<QPointer<QTcpSocket>> taken;
};

TEST_F(Gate, AConnectionOverTheLimitIsClosedAndOneGoneMakesRoom) {
    auto a = client();
    auto b = client();
    ASSERT_TRUE(runUntil([&] { return taken.size() == 2; }, 2000));
    auto c = client();
    EXPECT_TRUE(runUntil([&] { return closed(*c); }, 2000));
    EXPECT_EQ(gate->refused(), 1);
    EXPECT_EQ(gate->open(), 2);
    a->disconnectFromHost();
    ASSERT_TRUE(runUntil([&] { return gate->open() == 1; }, 2000));
    auto d = client();
    EXPECT_TRUE(runUntil([&] { return taken.size() == 3; }, 2000));
    EXPECT_FALSE(closed(*d));
}

TEST_F(Gate, ARequestThatNeverEndsAndAConnectionThatCarriesNothingAreClosed) {
    auto slow = client();
    slow->write("GET /api/flota HTTP/1.1\r\nHost: x\r\n"); // the head never ends
    auto silent = client();
    ASSERT_TRUE(runUntil([&] { return taken.size() == 2; }, 2000));
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(runUntil([&] { return closed(*slow); }, 3000));
    EXPECT_LT(t.elapsed(), 550) << "the request's limit, not the idle one";
    EXPECT_FALSE(closed(*silent));
    EXPECT_TRUE(runUntil([&] { return closed(*silent); }, 3000));
}

TEST_F(Gate, AnAnsweredRequestAndALiveStreamAreLetBe) {
    auto answered = client();
    auto stream = client();
    ASSERT_TRUE(runUntil([&] { return taken.size() == 2; }, 2000));
    answered->write("GET / HTTP/1.1\r\n\r\n");
    stream->write("GET /api/flota/strumien HTTP/1.1\r\n\r\n");
    runUntil([&] { return taken[0]->bytesAvailable() > 0 && taken[1]->bytesAvailable() > 0; }, 2000);
    for (const QPointer<QTcpSocket>& s : taken) {
        s->readAll();
        WebGate::requestArrived(s);
    }
    WebGate::answered(taken[0]);
    WebGate::streaming(taken[1]);
    QElapsedTimer t;
    t.start();
    runUntil([&] { return closed(*answered); }, 2000);
    // Past the request's limit, both stand; past the idle one, only the stream.
    EXPECT_GT(t.elapsed(), 500);
    EXPECT_FALSE(closed(*stream));
    EXPECT_TRUE(closed(*answered));
}

TEST_F(Gate, MoreThanARequestsSizeBeforeAnAnswerIsCut) {
    auto big = client();
    ASSERT_TRUE(runUntil([&] { return taken.size() == 1; }, 2000));
    big->write(QByteArray(70 * 1024, 'a'));
    EXPECT_TRUE(runUntil([&] { return closed(*big); }, 2000));
}

} // namespace gate_test
} // namespace
