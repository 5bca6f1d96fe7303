#include "TestPaths.h"
#include "OneInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace {
namespace one_instance_test {

const QString kProbe = QString::fromStdString(kestaBinaryDir() + "/tests/one_instance_probe");

// Each test gets its own runtime folder, so no real program's lock is touched.
class OneInstanceProcesses : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_runtime.isValid());
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("XDG_RUNTIME_DIR", m_runtime.path());
    }

    std::unique_ptr<QProcess> start(const QString& program = kProbe) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(m_env);
        p->start(program, {});
        EXPECT_TRUE(p->waitForStarted(5000));
        return p;
    }

    // True when the process says it is the first copy; false when it ended as a later copy.
    static bool runsAsFirst(QProcess& p) {
        for (int i = 0; i < 100; ++i) {
            if (p.canReadLine() || p.waitForReadyRead(100)) return p.readLine().trimmed() == "first";
            if (p.state() == QProcess::NotRunning) return false;
        }
        ADD_FAILURE() << "probe neither ran nor ended";
        return false;
    }

    static void endsAsLaterCopy(QProcess& p) {
        ASSERT_TRUE(p.waitForFinished(5000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 3);
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    }

    QTemporaryDir m_runtime;
    QProcessEnvironment m_env;
};

TEST_F(OneInstanceProcesses, SecondCopyEndsAndFirstKeepsRunning) {
    auto first = start();
    ASSERT_TRUE(runsAsFirst(*first));
    auto second = start();
    endsAsLaterCopy(*second);
    EXPECT_EQ(first->state(), QProcess::Running);
    first->closeWriteChannel();
    ASSERT_TRUE(first->waitForFinished(5000));

    // After a normal end the next copy is a first copy again.
    auto third = start();
    EXPECT_TRUE(runsAsFirst(*third));
    third->closeWriteChannel();
    third->waitForFinished(5000);
}

TEST_F(OneInstanceProcesses, CopyUnderAnotherFileNameRuns) {
    auto first = start();
    ASSERT_TRUE(runsAsFirst(*first));
    const QString renamed = m_runtime.filePath("other_probe");
    ASSERT_TRUE(QFile::copy(kProbe, renamed));
    QFile::setPermissions(renamed, QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
    auto other = start(renamed);
    EXPECT_TRUE(runsAsFirst(*other));
    for (auto* p : {first.get(), other.get()}) {
        p->closeWriteChannel();
        p->waitForFinished(5000);
    }
}

TEST_F(OneInstanceProcesses, KilledFirstCopyReleasesTheName) {
    auto first = start();
    ASSERT_TRUE(runsAsFirst(*first));
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(5000));
    auto next = start();
    EXPECT_TRUE(runsAsFirst(*next));
    next->closeWriteChannel();
    next->waitForFinished(5000);
}

TEST_F(OneInstanceProcesses, CopiesStartedTogetherNeverBothWin) {
    for (int round = 0; round < 10; ++round) {
        auto a = start();
        auto b = start();
        const int winners = int(runsAsFirst(*a)) + int(runsAsFirst(*b));
        EXPECT_EQ(winners, 1) << "round " << round;
        for (auto* p : {a.get(), b.get()}) {
            p->closeWriteChannel();
            p->waitForFinished(5000);
        }
    }
}

// In-process behaviour of the guard's reactions; the lock itself is held by a second guard object
// of another owner, which stands for the prior copy.
class OneInstanceReactions : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        m_priorOwner.setObjectName("frmPrior");
        m_prior = new TOneInstance(&m_priorOwner);
        m_prior->check("Prior");
        ASSERT_TRUE(m_prior->ownsLock());
        m_owner.setObjectName("frmMain");
    }

    QTemporaryDir m_runtime;
    QObject m_priorOwner;
    TOneInstance* m_prior = nullptr;
    QObject m_owner;
};

TEST_F(OneInstanceReactions, HandlerRunsBeforeTheGuardsOwnReaction) {
    struct Case {
        bool terminate;
        bool informUser;
        bool endRequested;
        std::vector<std::string> shown; // in order: handler, error box, warning box
    };
    const std::string informText = "Another instance of this application appears to be running. You must \r\n"
                                   "close any previous instances before continuing. ";
    const std::vector<Case> cases = {
        {true, false, true, {"handler"}},
        {true, true, true, {"handler", "error:" + informText}},
        {false,
         true,
         false,
         {"handler", "warning:Another instance of this application appears to be running!"}},
        {false, false, false, {"handler"}},
    };
    for (const auto& c : cases) {
        QObject owner;
        TOneInstance guard(&owner);
        std::vector<std::string> shown;
        guard.Terminate = c.terminate;
        guard.InformUser = c.informUser;
        guard.ApplicationExists = [&](TOneInstance* sender) {
            EXPECT_EQ(sender, &guard);
            EXPECT_FALSE(guard.endRequested());
            shown.push_back("handler");
        };
        guard.ShowError = [&](const std::string& t) { shown.push_back("error:" + t); };
        guard.ShowWarning = [&](const std::string& t) { shown.push_back("warning:" + t); };
        guard.check("Main");
        EXPECT_EQ(guard.endRequested(), c.endRequested) << c.terminate << c.informUser;
        EXPECT_FALSE(guard.ownsLock());
        EXPECT_EQ(shown, c.shown) << c.terminate << c.informUser;
    }
}

TEST_F(OneInstanceReactions, FirstCopyCallsNoHandler) {
    delete m_prior;
    TOneInstance guard(&m_owner);
    bool called = false;
    guard.ApplicationExists = [&](TOneInstance*) { called = true; };
    guard.check("Main");
    EXPECT_TRUE(guard.ownsLock());
    EXPECT_FALSE(guard.endRequested());
    EXPECT_FALSE(called);
}

TEST_F(OneInstanceReactions, SecondGuardOnOneOwnerIsRefused) {
    TOneInstance first(&m_owner);
    try {
        TOneInstance second(&m_owner);
        FAIL() << "no error";
    } catch (const EOneInstance& e) {
        EXPECT_STREQ(e.what(), "OneInstance component duplicated in frmMain");
    }
}

TEST_F(OneInstanceReactions, RaisePriorOnlyWithATitle) {
    for (const QString& title : {QString(), QString("KESTA")}) {
        std::vector<QString> raised;
        {
            TOneInstance guard(&m_owner);
            guard.RaisePriorInstance = true;
            guard.RaiseWindow = [&](const QString& caption) {
                raised.push_back(caption);
                return true;
            };
            guard.check(title);
        }
        EXPECT_EQ(raised, title.isEmpty() ? std::vector<QString>{} : std::vector<QString>{title});
    }
}

TEST(OneInstanceErrors, LockThatCannotBeOpenedCountsAsPriorCopy) {
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    // A folder where the lock file belongs cannot be opened for writing, even by root.
    ASSERT_TRUE(QDir(runtime.path())
                    .mkdir(QString::fromStdString(TOneInstance::runningExecutableFileName()) + ".lock"));
    QObject owner;
    TOneInstance guard(&owner);
    std::vector<std::string> errors;
    guard.ShowError = [&](const std::string& t) { errors.push_back(t); };
    guard.check("Main");
    EXPECT_TRUE(guard.endRequested());
    EXPECT_FALSE(guard.ownsLock());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "Unable to verify that Mutex already exists! An Exception was raised with the message : "
              "Is a directory");
}

} // namespace one_instance_test
} // namespace
