// Peers that are not well-behaved devices: silent, trickling, flooding. Each must end with a line
// in a log, give its descriptor back and leave the server serving real devices.
#include "DeviceSession.h"
#include "FileIo.h"
#include "FileText.h"
#include "Listener.h"
#include "ScratchFolder.h"

#include "positioning_LoopbackServer.h"
#include "positioning_QuickTiming.h"
#include "positioning_devicesim.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
namespace hostile_peer_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A frame that needs no escaping: BCD zeros (an impossible date, which only leaves the date and
// position columns empty), the registration at 31, '$' last.
std::string plainFrame(const std::string& registration) {
    std::string frame(128, '\0');
    frame.replace(31, registration.size(), registration);
    frame[127] = '$';
    return frame;
}

// A raw TCP client on loopback that does exactly what it is told.
class Peer {
  public:
    explicit Peer(std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Peer() { ::close(m_fd); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool connected() const { return m_connected; }

    bool send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
            m_sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Sends `chunk` again and again; true when the server cut the connection before the deadline.
    bool flood(const std::string& chunk, SteadyClock::time_point until) {
        while (SteadyClock::now() < until)
            if (!send(chunk)) return true;
        return false;
    }

    // Reads until the byte `wanted` has arrived; false when the connection ends first.
    bool waitForByte(char wanted, SteadyClock::time_point until) {
        char buf[512];
        while (SteadyClock::now() < until) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            if (std::string_view(buf, static_cast<std::size_t>(n)).find(wanted) != std::string_view::npos)
                return true;
        }
        return false;
    }

    // Whether the server closed the connection (end of stream or reset) before the deadline.
    bool closedByServer(SteadyClock::time_point until) {
        char buf[512];
        while (SteadyClock::now() < until) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            if (::recv(m_fd, buf, sizeof buf, 0) <= 0) return true;
        }
        return false;
    }

    std::size_t sent() const { return m_sent; }

  private:
    int m_fd;
    bool m_connected = false;
    std::atomic<std::size_t> m_sent{0};
};

class HostilePeer : public ::testing::Test, protected LoopbackServer {
  protected:
    void SetUp() override {
        fs::create_directories(m_scratch.path() / "data");
        ctx.dataFolder = m_scratch.path() / "data";
        ShortenSessionTiming(ctx.timing);
        // Long enough that only the limit under test can end a session.
        ctx.timing.sessionLimit = 120s;
        ctx.kasuj = false;
        listener.start(0);
    }

    void TearDown() override {
        listener.stop();
        io.stop();
    }

    // Settings are read on the sessions' thread.
    void setTiming(const std::function<void(SessionTiming&)>& change) {
        io.run([&] { change(ctx.timing); });
    }

    bool rowExists(const std::string& name) {
        bool found = false;
        io.run([&] { found = table.find(name) != nullptr; });
        return found;
    }

    bool allClosed() {
        const auto until = SteadyClock::now() + 60s;
        while (listener.openConnections() > 0 && SteadyClock::now() < until)
            std::this_thread::sleep_for(10ms);
        return listener.openConnections() == 0;
    }

    ScratchFolder m_scratch{"hostile_peer_test", true};
};

// A silent peer and one that trickles a byte now and then are closed at the first-frame limit with a
// line each; a device sending its frame a byte at a time within the limit, and a device meanwhile,
// are served.
TEST_F(HostilePeer, FirstFrameLimitClosesSilentAndTricklingPeersWhileDevicesAreServed) {
    setTiming([](SessionTiming& t) { t.firstFrameLimit = 2s; });
    Peer silent(listener.port());
    Peer trickle(listener.port());
    Peer byteWise(listener.port());
    ASSERT_TRUE(silent.connected() && trickle.connected() && byteWise.connected());
    const auto until = SteadyClock::now() + 60s;
    std::thread trickling([&] {
        // Never a whole frame: ten bytes at most.
        for (int i = 0; i < 10 && trickle.send("x"); ++i)
            std::this_thread::sleep_for(100ms);
    });
    std::thread byteByByte([&] {
        for (char c : plainFrame("BYTE1"))
            if (!byteWise.send(std::string(1, c))) break;
    });

    // No ASSERT until the threads are joined.
    const SimRun run = runDevicesim(listener.port(), "--registration WX12345 --limit 60000");
    EXPECT_EQ(run.devices.size(), 1u) << run.output;
    EXPECT_EQ(run.devices.empty() ? "" : run.devices[0]["closed_by"], "server");
    EXPECT_TRUE(rowExists("WX12345"));

    EXPECT_TRUE(silent.closedByServer(until));
    EXPECT_TRUE(trickle.closedByServer(until));
    EXPECT_TRUE(byteWise.closedByServer(until));
    trickling.join();
    byteByByte.join();
    EXPECT_TRUE(rowExists("BYTE1"));
    EXPECT_TRUE(allClosed());

    const std::string err = fileText("err.txt");
    EXPECT_TRUE(contains(err, "\nbrak pozycji po 2 s od polaczenia (odebrano 0 bajtow), rozlaczamy\r\n"))
        << err;
    // The trickler got some bytes through before the limit; how many depends on the machine's pace.
    const auto count = [&](const std::string& part) {
        std::size_t n = 0;
        for (std::size_t pos = 0; (pos = err.find(part, pos)) != std::string::npos; ++pos)
            ++n;
        return n;
    };
    EXPECT_EQ(count("brak pozycji po 2 s od polaczenia (odebrano "), 2u) << err;
    EXPECT_EQ(count("(odebrano 0 bajtow)"), 1u) << err;
    EXPECT_TRUE(failures().empty());
}

// Endless junk where a frame or a download belongs: the session stops reading at a bound, says so
// and closes, whatever the peer goes on sending.
TEST_F(HostilePeer, EndlessJunkEndsAtABoundWithALine) {
    constexpr std::size_t cap = 64 * 1024;
    setTiming([&](SessionTiming& t) { t.downloadLimit = cap; });
    ctx.odbieraj = true;
    struct Case {
        const char* what;
        const char* registration; // empty: no frame at all
        bool waitForRequest;      // start the junk once the download request has come
        const char* line;         // in err2.txt; empty: a session failure instead
        const char* failure;
    } cases[] = {
        {"junk instead of a frame", "", false, "", "nie doczekalismy sie pozycji"},
        {"junk right after the frame", "JUNK1", false,
         "\nJUNK1 dane odebrane przekraczaja limit 65536 bajtow, sesja przerwana\r\n", ""},
        {"junk as the download", "JUNK2", true,
         "\nJUNK2 dane odebrane przekraczaja limit 65536 bajtow, sesja przerwana\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearFailures();
        Peer peer(listener.port());
        ASSERT_TRUE(peer.connected());
        const auto until = SteadyClock::now() + 60s;
        if (*c.registration) {
            ASSERT_TRUE(peer.send(plainFrame(c.registration)));
        }
        if (c.waitForRequest) {
            ASSERT_TRUE(peer.waitForByte('\xAD', until));
        }
        EXPECT_TRUE(peer.flood(std::string(4096, 'x'), until));
        EXPECT_TRUE(allClosed());
        if (*c.line) {
            EXPECT_TRUE(contains(fileText("err2.txt"), c.line));
            EXPECT_GT(peer.sent(), cap);
        }
        const std::vector<std::string> expected =
            *c.failure ? std::vector<std::string>{c.failure} : std::vector<std::string>{};
        EXPECT_EQ(failures(), expected);
        if (*c.registration) {
            EXPECT_TRUE(rowExists(c.registration));
        }
    }
}

// Peers that answer the download request with a trickle, one byte a second or three hundred, fall
// behind the least rate and are cut with a line each, giving their share of the budget back; a
// genuine download beside them is stored.
TEST_F(HostilePeer, TricklingDownloadsAreCutByTheLeastRate) {
    setTiming([](SessionTiming& t) {
        t.downloadRateGrace = 1s;
        t.downloadStall = 100s; // only the rate can end them within the test
    });
    ctx.odbieraj = true;
    struct Case {
        const char* registration;
        std::size_t bytes; // sent every 100 ms
        int every;         // ... every this many rounds
    } cases[] = {{"TRK1", 1, 10}, {"TRK300", 30, 1}};
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<std::thread> trickles;
    std::atomic<int> cut{0};
    const auto until = SteadyClock::now() + 60s;
    for (const Case& c : cases) {
        peers.push_back(std::make_unique<Peer>(listener.port()));
        Peer& peer = *peers.back();
        ASSERT_TRUE(peer.connected());
        ASSERT_TRUE(peer.send(plainFrame(c.registration)));
        trickles.emplace_back([&peer, c, &cut, until] {
            if (!peer.waitForByte('\xAD', until)) return;
            for (int round = 0; SteadyClock::now() < until; ++round) {
                if (round % c.every == 0 && !peer.send(std::string(c.bytes, 'x'))) break;
                if (peer.closedByServer(SteadyClock::now() + 100ms)) break;
            }
            if (SteadyClock::now() < until) ++cut;
        });
    }
    const SimRun genuine = runDevicesim(listener.port(), "--registration GEN1 --pages 8");
    for (auto& t : trickles)
        t.join();
    EXPECT_EQ(cut.load(), 2);
    ASSERT_EQ(genuine.devices.size(), 1u) << genuine.output;
    EXPECT_TRUE(contains(genuine.devices[0]["commands"], "AD:")) << genuine.output;
    int archives = 0;
    for (const auto& e : fs::directory_iterator(ctx.dataFolder))
        archives += e.path().extension() == ".sve";
    EXPECT_EQ(archives, 1);
    EXPECT_TRUE(allClosed());
    const std::string err2 = fileText("err2.txt");
    for (const Case& c : cases)
        EXPECT_TRUE(contains(err2, std::string("\n") + c.registration + " pobieranie zbyt wolne: "))
            << c.registration << "\n"
            << err2;
    EXPECT_TRUE(contains(err2, " bajtow na sekunde), sesja przerwana\r\n")) << err2;
    EXPECT_FALSE(contains(err2, "GEN1")) << err2;
    io.run([&] { EXPECT_EQ(ctx.budget.held(), 0u); });
    EXPECT_TRUE(failures().empty());
}

} // namespace hostile_peer_test
} // namespace
