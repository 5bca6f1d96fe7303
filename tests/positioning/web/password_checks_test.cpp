// Password checks off the pages' thread: real Argon2id checks, never more than two at a time, and
// a bounded queue behind them.
#include "PasswordChecks.h"
#include "PasswordHash.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <map>
#include <memory>

namespace {
namespace password_checks_test {

TEST(PasswordChecks, TwoAtATimeEachAnsweredOnItsThreadAndTheQueueBounded) {
    int argc = 0;
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, nullptr);
    const std::string hash = Argon2idHash("tajnehaslo1");
    PasswordChecks checks(2, 6);
    std::map<int, bool> answers;
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(checks.check(hash, i % 2 ? "tajnehaslo1" : "zgadywane", [&answers, i](bool matches) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            answers[i] = matches;
        }));
    EXPECT_FALSE(checks.check(hash, "tajnehaslo1", [](bool) { ADD_FAILURE() << "refused, never answered"; }));
    int mostRunning = 0;
    QElapsedTimer t;
    t.start();
    while (answers.size() < 6 && t.elapsed() < 30000) {
        mostRunning = std::max(mostRunning, checks.running());
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(mostRunning, 2);
    for (const auto& [i, matches] : answers)
        EXPECT_EQ(matches, i % 2 == 1) << i;
    EXPECT_EQ(checks.waiting(), 0);
    EXPECT_TRUE(checks.check(hash, "tajnehaslo1", [](bool) {})) << "room again";
}

} // namespace password_checks_test
} // namespace
