/*
 * Counts wrong passwords for each pair of address and user and locks the pair when the limit is
 * reached. Nothing is refused here: the caller asks lockedFor() before checking a password, then
 * reports the result.
 */
#include "LoginLockout.h"

LoginLockout::LoginLockout(WebNow now, int failures, std::chrono::steady_clock::duration lock)
    : m_now(std::move(now)), m_failures(failures), m_lock(lock) {}

std::string LoginLockout::key(const std::string& user, const std::string& address) {
    // With the address first, a newline typed into the user name cannot make two pairs share a
    // key.
    return address + '\n' + user;
}

std::chrono::steady_clock::duration LoginLockout::lockedFor(const std::string& user,
                                                           const std::string& address) const {
    const auto it = m_pairs.find(key(user, address));
    if (it == m_pairs.end()) return {};
    const WebMoment now = m_now();
    return it->second.lockedUntil > now ? it->second.lockedUntil - now : std::chrono::steady_clock::duration{};
}

void LoginLockout::failed(const std::string& user, const std::string& address) {
    const WebMoment now = m_now();
    if (m_pairs.size() >= MaxPairs)
        std::erase_if(m_pairs, [&](const auto& entry) {
            return now - entry.second.last >= m_lock && entry.second.lockedUntil <= now;
        });
    // Full of fresh failures (someone trying name after name): the pairs not locked make room.
    if (m_pairs.size() >= MaxPairs)
        std::erase_if(m_pairs, [&](const auto& entry) { return entry.second.lockedUntil <= now; });
    Pair& p = m_pairs[key(user, address)];
    // With the default span, a failure 15 minutes after the last one counts as the first again.
    if (p.failures > 0 && now - p.last >= m_lock) p.failures = 0;
    p.last = now;
    if (++p.failures >= m_failures) {
        p.lockedUntil = now + m_lock;
        // The count starts afresh, so after the lock another full row of failures is needed.
        p.failures = 0;
    }
}

void LoginLockout::succeeded(const std::string& user, const std::string& address) {
    m_pairs.erase(key(user, address));
}
