#pragma once

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <string>

// Password checks off the pages' thread: each costs about a tenth of a second and 64 MiB, so only
// `atOnce` run together and at most `mostWaiting` wait; the pages go on serving meanwhile.
class PasswordChecks final : public QObject {
  public:
    explicit PasswordChecks(int atOnce = 2, int mostWaiting = 32, QObject* parent = nullptr);
    ~PasswordChecks() override;

    // done(matches) runs later on this object's thread. False, and done never runs, when too many
    // checks wait already.
    bool check(std::string hash, std::string password, std::function<void(bool)> done);
    // Checks not yet answered, and those being made this moment.
    int waiting() const { return m_waiting; }
    int running() const { return m_pool.activeThreadCount(); }

  private:
    int m_mostWaiting;
    int m_waiting = 0;
    QThreadPool m_pool;
};
