// Map tiles through the pages: fetched from the tile server once, then from the server's own cache;
// a body that is no image never reaches a page, a tile outside the world is asked of no one.
#include "TestPaths.h"

#include "ScratchFolder.h"
#include "web_HttpClient.h"
#include "web_PagesServer.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <arpa/inet.h>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace {
namespace tiles_test {

namespace fs = std::filesystem;
const fs::path beaconhall = fs::path(kestaBinaryDir()) / "positioning/ui/Beaconhall";

const std::string pngBody = std::string("\x89PNG\r\n\x1a\n", 8) + "kafelek-testowy";

// A tile server on loopback, one request per connection, in a thread of its own: /3/4/2.png is a
// tile (its body only begins as a PNG does: nothing decodes it on the way), /3/4/3.png an HTML page
// sent as image/png, anything else 404. Each path asked for is kept.
class TileSource {
  public:
    TileSource() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 16);
        socklen_t size = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~TileSource() {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    std::string urlTemplate() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/{z}/{x}/{y}.png"; }
    std::vector<std::string> asked() {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

  private:
    void serve() {
        while (!m_stop) {
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, std::size_t(n));
            }
            const std::string path = request.substr(4, request.find(' ', 4) - 4);
            {
                std::lock_guard lock(m_mutex);
                m_asked.push_back(path);
            }
            std::string body = path == "/3/4/2.png" ? pngBody : "<html>limit zapytan</html>";
            const bool known = path == "/3/4/2.png" || path == "/3/4/3.png";
            const std::string answer =
                std::string(known ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                "Content-Type: image/png\r\nCache-Control: public, max-age=86400\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_asked;
    std::thread m_thread;
};

TEST(WebTiles, ATileComesOnceFromItsServerAndWhatIsNoImageNeverReachesAPage) {
    if (!fs::exists(beaconhall)) GTEST_SKIP() << "built without windows";
    ScratchFolder folder("web_tiles");
    TileSource source;
    PagesServer server(folder.path(), {UserWithPassword("jan", "tajnehaslo1")}, {},
                       "[Mapa]\r\nKafelki=" + source.urlTemplate() + "\r\n");
    ASSERT_TRUE(accepts(server.webPort)) << server.errors();
    const std::string session = server.session("jan", "tajnehaslo1");
    ASSERT_FALSE(session.empty());

    for (int i = 0; i < 2; ++i) {
        const HttpAnswer tile = server.get("/kafelki/3/4/2.png", session);
        EXPECT_EQ(tile.status, 200) << i;
        EXPECT_EQ(tile.header("content-type"), "image/png");
        EXPECT_EQ(tile.header("cache-control"), "private, max-age=86400");
        EXPECT_EQ(tile.body, pngBody);
    }
    EXPECT_EQ(source.asked(), std::vector<std::string>{"/3/4/2.png"}) << "the second from the cache";
    EXPECT_TRUE(fs::is_directory(folder.path() / "kafelki-www"));

    for (int i = 0; i < 2; ++i) {
        const HttpAnswer refused = server.get("/kafelki/3/4/3.png", session);
        EXPECT_EQ(refused.status, 502);
        EXPECT_EQ(refused.body.find("html"), std::string::npos);
    }
    EXPECT_EQ(source.asked().size(), 2u) << "a failed tile is not asked for again at once";
    // Rows past the world's edge exist nowhere; columns past it are the world's own again.
    EXPECT_EQ(server.get("/kafelki/3/4/8.png", session).status, 404);
    EXPECT_EQ(server.get("/kafelki/3/12/2.png", session).status, 200);
    EXPECT_EQ(source.asked().size(), 2u);
    const QByteArray map = QByteArray::fromStdString(server.get("/api/mapa", session).body);
    EXPECT_TRUE(map.contains("\"kafelki\":true"));
}

TEST(WebTiles, WithoutATileAddressThePagesSayNoTiles) {
    if (!fs::exists(beaconhall)) GTEST_SKIP() << "built without windows";
    ScratchFolder folder("web_no_tiles");
    PagesServer server(folder.path(), {UserWithPassword("jan", "tajnehaslo1")});
    const std::string session = server.session("jan", "tajnehaslo1");
    EXPECT_EQ(server.get("/kafelki/3/4/2.png", session).status, 404);
    EXPECT_NE(server.get("/api/mapa", session).body.find("\"kafelki\":false"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder.path() / "kafelki-www"));
}

} // namespace tiles_test
} // namespace
