// Mail through a real SMTP server on loopback (aiosmtpd): what arrives and how it reads, a server
// that is away and comes back, the hourly cap and the digests, and a password that never shows.
#include "MailQueue.h"

#include "OwnedFile.h"
#include "ScratchFolder.h"
#include "mail_SmtpServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>

namespace {
namespace mail_queue_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test makes its server and queue as locals, so both are gone before the folder, clock, mutex
// and notices they use. The clock is a fake that moves only when a test moves it, while polling
// and sending run in real time; this is why the tests mix clock steps with short sleeps.
class MailQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!SmtpTestServer::available()) GTEST_SKIP() << "python3-aiosmtpd missing";
    }

    // The port must be known here even when the server has not been started yet. extra is written
    // ahead of the fixed keys because the first of two equal keys counts: Szyfrowanie=starttls
    // from the login test wins over the brak below.
    MailSettings settings(const SmtpTestServer& server, const std::string& extra = {}) {
        std::ofstream(folder.path() / "serwer.ini", std::ios::binary)
            << "[Poczta]\r\n"
            << extra << "Serwer=127.0.0.1:" << server.port() << "\r\nSzyfrowanie=brak\r\n"
            << "Od=serwer@biuro.example\r\nDo=dyspozytor@biuro.example, szef@biuro.example\r\n";
        return ReadMailSettings(folder.path() / "serwer.ini");
    }

    std::unique_ptr<MailQueue> queue(const MailSettings& s) {
        MailQueue::Options o;
        o.firstRetry = 200ms;
        o.lastRetry = 400ms;
        o.poll = 20ms;
        // The queue may call this from a thread of its own, hence the lock. The lambda holds the
        // fixture's address, so the queue must not outlive the fixture.
        return std::make_unique<MailQueue>(s, clock, o, [this](const std::string& text) {
            std::lock_guard g(m);
            notices.push_back(text);
        });
    }

    static std::string ReadLog(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static MailItem item(const std::string& kind, const std::string& vehicle) {
        return {kind, "Beaconhall: " + vehicle + " – " + kind + " (Żerań)",
                "Pojazd: " + vehicle + "\nZdarzenie: " + kind + "\nMiejsce: Baza Żerań\n",
                vehicle + " " + kind};
    }

    // Returns a copy taken under the lock, so a test can index it while the queue goes on adding.
    std::vector<std::string> said() {
        std::lock_guard g(m);
        return notices;
    }

    ScratchFolder folder{"mail_queue"};
    // A quarter past the hour leaves 45 minutes until 11:00, when messages held back by the hourly
    // cap go out.
    FakeClock clock{DateTime::fromParts(2026, 3, 2, 10, 15, 0)};
    std::mutex m;
    std::vector<std::string> notices;
};

TEST_F(MailQueueTest, AMessageArrivesWithItsPolishSubjectAndBody) {
    SmtpTestServer server(folder.path() / "smtp");
    ASSERT_TRUE(server.start());
    auto q = queue(settings(server));
    ASSERT_TRUE(q->usable());
    q->add(item("cisza", "WX12345"));
    const auto got = server.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    const ReceivedMail& mail = got[0];
    EXPECT_EQ(mail.mailFrom, "serwer@biuro.example");
    EXPECT_EQ(mail.recipients, (std::vector<std::string>{"dyspozytor@biuro.example", "szef@biuro.example"}));
    EXPECT_EQ(mail.subject, "Beaconhall: WX12345 – cisza (Żerań)");
    // subject is already decoded; only the raw headers show that it travelled as an encoded word.
    EXPECT_NE(mail.headers.find("Subject: =?UTF-8?B?"), std::string::npos) << mail.headers;
    EXPECT_EQ(mail.contentType, "text/plain");
    EXPECT_EQ(mail.charset, "utf-8");
    EXPECT_NE(mail.body.find("Pojazd: WX12345\n"), std::string::npos) << mail.body;
    EXPECT_NE(mail.body.find("Miejsce: Baza Żerań"), std::string::npos) << mail.body;
    EXPECT_FALSE(mail.messageId.empty());
}

TEST_F(MailQueueTest, AServerAwayThenBackGetsEveryMessageOnceInOrder) {
    SmtpTestServer server(folder.path() / "smtp");
    auto q = queue(settings(server));
    for (const char* v : {"WX1", "WX2", "WX3"})
        q->add(item("cisza", v));
    // Away: tried and tried again, said once.
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Each turn moves the fake clock by a second and real time by 50 ms, so a retry wait runs out
    // by either. The 10 s limit ends the loop if the tries do not come.
    while (q->stats().failures < 3 && std::chrono::steady_clock::now() < until) {
        clock.advance(1);
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GE(q->stats().failures, 3u);
    // Three failures leave all three messages queued: a failed try drops nothing.
    EXPECT_EQ(q->stats().queued, 3u);
    ASSERT_EQ(said().size(), 1u);
    EXPECT_NE(said()[0].find("nie została wysłana"), std::string::npos) << said()[0];

    ASSERT_TRUE(server.start());
    std::vector<ReceivedMail> got;
    for (int i = 0; i < 200 && got.size() < 3; ++i) {
        clock.advance(1);
        std::this_thread::sleep_for(50ms);
        got = server.messages();
    }
    q.reset(); // anything queued twice would go now
    got = server.messages();
    ASSERT_EQ(got.size(), 3u);
    std::set<std::string> ids;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // The sum '1' + i is a number; the cast makes it a character, so got[0] must name WX1 and
        // got[2] WX3.
        EXPECT_NE(got[i].subject.find(std::string("WX") + char('1' + i)), std::string::npos)
            << got[i].subject;
        ids.insert(got[i].messageId);
    }
    EXPECT_EQ(ids.size(), 3u);
    ASSERT_EQ(said().size(), 2u);
    EXPECT_NE(said()[1].find("znów przyjmuje"), std::string::npos) << said()[1];
}

TEST_F(MailQueueTest, PastTheHourlyCapTheRestGoInOneDigestAtTheHoursEnd) {
    SmtpTestServer server(folder.path() / "smtp");
    ASSERT_TRUE(server.start());
    auto q = queue(settings(server, "MaksNaGodzine=3\r\n"));
    for (int i = 0; i < 10; ++i)
        q->add(item(i % 2 ? "paliwo" : "cisza", "WX" + std::to_string(i)));
    // WX0 to WX2 use up the cap of 3; WX3 to WX9 are the seven held for the digest. Among these
    // the even numbers 4, 6 and 8 are cisza and the odd 3, 5, 7 and 9 paliwo, which gives the
    // counts in the subject below.
    ASSERT_EQ(server.waitFor(3).size(), 3u);
    // Fifteen polls of 20 ms, time enough for a fourth message to show if the cap did not hold.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.messages().size(), 3u);
    EXPECT_EQ(q->stats().inDigest, 7u);
    clock.set(DateTime::fromParts(2026, 3, 2, 11, 0, 0));
    const auto got = server.waitFor(4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3].subject, "Beaconhall: 7 zdarzeń (cisza: 3, paliwo: 4)");
    for (int i = 3; i < 10; ++i)
        EXPECT_NE(got[3].body.find("WX" + std::to_string(i) + " "), std::string::npos) << got[3].body;
    EXPECT_EQ(got[3].body.find("WX2 "), std::string::npos);
}

TEST_F(MailQueueTest, ADigestEveryFewMinutesAndOnlyTheKindsChosen) {
    SmtpTestServer server(folder.path() / "smtp");
    ASSERT_TRUE(server.start());
    auto q = queue(settings(server, "ZbiorczoMinut=5\r\nRodzaje=cisza,predkosc\r\n"));
    q->add(item("cisza", "WX1"));
    q->add(item("paliwo", "WX2"));
    q->add(item("predkosc", "WX3"));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(server.messages().empty());
    // From 10:15 to 10:20 the five minutes are up. WX2 is of a kind not listed in Rodzaje, so it
    // is neither sent nor counted.
    clock.advance(5 * 60);
    const auto got = server.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].subject, "Beaconhall: 2 zdarzenia (cisza: 1, predkosc: 1)");
    EXPECT_EQ(got[0].body.find("WX2"), std::string::npos);
    clock.advance(5 * 60);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.messages().size(), 1u); // nothing new, no empty digest
}

TEST_F(MailQueueTest, LoginOverStartTlsWithTheCertificateChecked) {
    const fs::path password = folder.path() / "haslo";
    PutFile(password, "Tajne-Haslo-42\n", 0600);
    SmtpTestServer server(folder.path() / "smtp",
                          {.startTls = true, .user = "serwer", .passwordFile = password});
    ASSERT_TRUE(server.start());
    const std::string login =
        "Szyfrowanie=starttls\r\nUzytkownik=serwer\r\nPlikHasla=" + password.string() + "\r\n";
    {
        auto q = queue(settings(server, login + "CA=" + server.certificate().string() + "\r\n"));
        ASSERT_TRUE(q->usable());
        q->add(item("cisza", "WX1"));
        const auto got = server.waitFor(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].authenticated);
    }
    // Without the certificate's CA the server is not trusted: nothing goes, the password neither.
    {
        auto q = queue(settings(server, login));
        q->add(item("cisza", "WX2"));
        const auto until = std::chrono::steady_clock::now() + 10s;
        // The notices carry over from block to block: this loop waits for the first one, the last
        // block for the second.
        while (said().empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(server.messages().size(), 1u);
    // A wrong password is refused by the server: said, never shown.
    PutFile(password, "Zle-Haslo-7\n", 0600);
    {
        // The queue must take its password while it is being made: the file holds the wrong one at
        // this point and the right one again before the item is added.
        auto q = queue(settings(server, login + "CA=" + server.certificate().string() + "\r\n"));
        PutFile(password, "Tajne-Haslo-42\n", 0600); // the server checks against this one
        q->add(item("cisza", "WX3"));
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (said().size() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(server.messages().size(), 1u);
    ASSERT_GE(said().size(), 2u);
    // The search leaves out the final numbers so that a password cut short is caught as well.
    for (const std::string& text : said()) {
        EXPECT_EQ(text.find("Tajne-Haslo"), std::string::npos) << text;
        EXPECT_EQ(text.find("Zle-Haslo"), std::string::npos) << text;
    }
    // Nor does the server's own log of the sessions.
    const std::string log = ReadLog(folder.path() / "smtp" / "server.log");
    // The search is case sensitive: the password file itself is called haslo and does not match.
    EXPECT_EQ(log.find("Haslo"), std::string::npos);
}

TEST_F(MailQueueTest, APasswordFileOthersMayReadTurnsMailOff) {
    const fs::path password = folder.path() / "haslo";
    PutFile(password, "Tajne-Haslo-42\n", 0644);
    SmtpTestServer server(folder.path() / "smtp");
    ASSERT_TRUE(server.start());
    auto q = queue(settings(
        server, "Szyfrowanie=starttls\r\nUzytkownik=serwer\r\nPlikHasla=" + password.string() + "\r\n"));
    EXPECT_FALSE(q->usable());
    q->add(item("cisza", "WX1"));
    // No wait is needed: the notice is there once add returns, and adding to a queue that is off
    // brings no second one.
    ASSERT_EQ(said().size(), 1u);
    EXPECT_NE(said()[0].find("poczta wyłączona"), std::string::npos) << said()[0];
    EXPECT_NE(said()[0].find("chmod 600"), std::string::npos) << said()[0];
    EXPECT_EQ(said()[0].find("Tajne"), std::string::npos);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(server.messages().empty());
}

} // namespace mail_queue_test
} // namespace
