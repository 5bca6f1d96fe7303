#pragma once

#include "WebSessions.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

// Wrong passwords for one user from one address: after the fifth in a row that pair is refused for a
// while, whatever is typed, so a password cannot be guessed from there; the user from elsewhere and
// others from there log in as before. A failure counts until a good login or until the lock's span
// has passed since it.
class LoginLockout {
  public:
    static constexpr int DefaultFailures = 5;
    static constexpr std::chrono::minutes DefaultLock{15};
    static constexpr std::size_t MaxPairs = 100000;

    explicit LoginLockout(WebNow now, int failures = DefaultFailures,
                          std::chrono::steady_clock::duration lock = DefaultLock);

    // How long the pair stays refused; zero when it is not.
    std::chrono::steady_clock::duration lockedFor(const std::string& user, const std::string& address) const;
    void failed(const std::string& user, const std::string& address);
    void succeeded(const std::string& user, const std::string& address);

  private:
    struct Pair {
        int failures = 0;
        WebMoment last;
        WebMoment lockedUntil;
    };
    static std::string key(const std::string& user, const std::string& address);

    WebNow m_now;
    int m_failures;
    std::chrono::steady_clock::duration m_lock;
    std::map<std::string, Pair> m_pairs;
};
