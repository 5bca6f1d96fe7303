// The pages' sessions, form tokens and login lockout on a clock the test moves.
#include "LoginLockout.h"
#include "WebSessions.h"

#include <gtest/gtest.h>

namespace {
namespace sessions_test {

using namespace std::chrono_literals;

struct TestClock {
    WebMoment now{};
    WebNow fn() {
        return [this] { return now; };
    }
};

TEST(WebSessions, ASessionEndsAfterThirtyMinutesWithoutUseAndUseKeepsItAlive) {
    TestClock clock;
    WebSessions sessions(clock.fn());
    const WebSession& opened = sessions.open("jan", "$argon2id$a");
    const std::string id = opened.id;
    EXPECT_EQ(id.size(), 43u);
    EXPECT_NE(opened.csrf, id);
    EXPECT_NE(sessions.open("jan", "$argon2id$a").id, id) << "each login its own";

    clock.now += 29min;
    ASSERT_TRUE(sessions.use(id));
    clock.now += 29min; // 58 minutes after the login, 29 after its last use
    ASSERT_TRUE(sessions.use(id));
    // Reading a stream does not count as use.
    clock.now += 20min;
    EXPECT_TRUE(sessions.peek(id));
    clock.now += 10min;
    EXPECT_FALSE(sessions.peek(id));
    EXPECT_FALSE(sessions.use(id));
    EXPECT_FALSE(sessions.use("nieznany"));
}

TEST(WebSessions, ClosingAndTheUsersFileEndSessions) {
    TestClock clock;
    WebSessions sessions(clock.fn());
    const std::string jan = sessions.open("jan", "$argon2id$stary").id;
    const std::string ewa = sessions.open("ewa", "$argon2id$e").id;
    const std::string again = sessions.open("jan", "$argon2id$stary").id;
    sessions.close(again);
    EXPECT_FALSE(sessions.use(again));
    sessions.keepOnly([](const WebSession& s) { return s.user != "jan"; });
    EXPECT_FALSE(sessions.use(jan));
    EXPECT_TRUE(sessions.use(ewa));
}

TEST(WebSessions, AFullTableMakesRoomByTheSessionUsedLongestAgo) {
    TestClock clock;
    WebSessions sessions(clock.fn(), 30min, 3);
    const std::string a = sessions.open("a", "h").id;
    clock.now += 1s;
    const std::string b = sessions.open("b", "h").id;
    clock.now += 1s;
    const std::string c = sessions.open("c", "h").id;
    clock.now += 1s;
    sessions.use(a);
    const std::string d = sessions.open("d", "h").id;
    EXPECT_EQ(sessions.size(), 3u);
    EXPECT_TRUE(sessions.peek(a));
    EXPECT_FALSE(sessions.peek(b));
    EXPECT_TRUE(sessions.peek(c));
    EXPECT_TRUE(sessions.peek(d));
}

TEST(WebSessions, AFormTokenIsGoodOnceAndOnlyForAWhile) {
    TestClock clock;
    WebSessions sessions(clock.fn());
    const std::string token = sessions.formToken();
    EXPECT_FALSE(sessions.takeFormToken("zmyslony"));
    EXPECT_TRUE(sessions.takeFormToken(token));
    EXPECT_FALSE(sessions.takeFormToken(token));
    const std::string old = sessions.formToken();
    clock.now += 31min;
    EXPECT_FALSE(sessions.takeFormToken(old));
}

TEST(LoginLockout, TheFifthWrongPasswordLocksThatUserFromThatAddressForFifteenMinutes) {
    TestClock clock;
    LoginLockout lockout(clock.fn());
    for (int i = 0; i < 4; ++i)
        lockout.failed("jan", "10.0.0.5");
    EXPECT_EQ(lockout.lockedFor("jan", "10.0.0.5"), 0s);
    lockout.failed("jan", "10.0.0.5");
    EXPECT_EQ(lockout.lockedFor("jan", "10.0.0.5"), 15min);
    EXPECT_EQ(lockout.lockedFor("jan", "10.0.0.6"), 0s);
    EXPECT_EQ(lockout.lockedFor("ewa", "10.0.0.5"), 0s);
    clock.now += 14min;
    EXPECT_EQ(lockout.lockedFor("jan", "10.0.0.5"), 1min);
    clock.now += 1min;
    EXPECT_EQ(lockout.lockedFor("jan", "10.0.0.5"), 0s);
    // After the lock the count starts again.
    lockout.failed("jan", "10.0.0.5");
    EXPECT_EQ(lockout.lockedFor("jan", "10.0.0.5"), 0s);
}

TEST(LoginLockout, AGoodLoginOrAQuarterOfAnHourForgetsTheFailures) {
    TestClock clock;
    LoginLockout lockout(clock.fn());
    for (int i = 0; i < 4; ++i)
        lockout.failed("jan", "10.0.0.5");
    lockout.succeeded("jan", "10.0.0.5");
    lockout.failed("jan", "10.0.0.5");
    EXPECT_EQ(lockout.lockedFor("jan", "10.0.0.5"), 0s);
    for (int i = 0; i < 3; ++i)
        lockout.failed("ewa", "10.0.0.5");
    clock.now += 15min;
    lockout.failed("ewa", "10.0.0.5");
    lockout.failed("ewa", "10.0.0.5");
    EXPECT_EQ(lockout.lockedFor("ewa", "10.0.0.5"), 0s) << "a typo a day never adds up to a lock";
}

} // namespace sessions_test
} // namespace
