/*
 * Runs password checks on a small thread pool and brings each answer back to this object's thread
 * through a queued call.
 */
#include "PasswordChecks.h"

#include "PasswordHash.h"

#include <algorithm>

PasswordChecks::PasswordChecks(int atOnce, int mostWaiting, QObject* parent)
    : QObject(parent), m_mostWaiting(mostWaiting) {
    m_pool.setMaxThreadCount(atOnce);
}

PasswordChecks::~PasswordChecks() {
    // A check under way posts its answer to this object: it must end first.
    m_pool.waitForDone();
}

bool PasswordChecks::check(std::string hash, std::string password, std::function<void(bool)> done) {
    if (m_waiting >= m_mostWaiting) return false;
    // Counts running checks too, until their answer is delivered. It has no lock, so check() must
    // be called on this object's thread.
    ++m_waiting;
    m_pool.start([this, hash = std::move(hash), password = std::move(password), done = std::move(done)]() mutable {
        const bool matches = Argon2idMatches(hash, password);
        std::fill(password.begin(), password.end(), '\0');
        QMetaObject::invokeMethod(this, [this, matches, done = std::move(done)] {
            --m_waiting;
            done(matches);
        }, Qt::QueuedConnection);
    });
    return true;
}
