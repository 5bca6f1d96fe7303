/*
 * Keeps login sessions and login form tokens in memory, both timed by the clock passed in and by
 * one idle limit. open() makes a session, use() finds it and renews it, and peek() finds it
 * without renewing. Nothing runs in the background: ended entries go when they are used or when
 * room is needed, so a lookup must test the age itself.
 */
#include "WebSessions.h"

#include "RandomToken.h"

#include <algorithm>

// At least one session is allowed. With a limit of 0, open() would look for the oldest entry of an
// empty map and erase its end.
WebSessions::WebSessions(WebNow now, std::chrono::steady_clock::duration idle, std::size_t maxSessions)
    : m_now(std::move(now)), m_idle(idle), m_max(std::max<std::size_t>(1, maxSessions)) {}

bool WebSessions::ended(const WebSession& s) const {
    return m_now() - s.lastUse >= m_idle;
}

void WebSessions::dropEnded() {
    std::erase_if(m_sessions, [this](const auto& entry) { return ended(entry.second); });
}

const WebSession& WebSessions::open(const std::string& user, const std::string& hash) {
    // Ended sessions go first; only if all are live does the one unused longest give way.
    if (m_sessions.size() >= m_max) dropEnded();
    if (m_sessions.size() >= m_max) {
        const auto oldest = std::min_element(m_sessions.begin(), m_sessions.end(), [](const auto& a, const auto& b) {
            return a.second.lastUse < b.second.lastUse;
        });
        m_sessions.erase(oldest);
    }
    WebSession s{RandomToken(), user, hash, RandomToken(), m_now()};
    // Copied first, because s is moved from in the same call that needs the key.
    const std::string id = s.id;
    return m_sessions.emplace(id, std::move(s)).first->second;
}

const WebSession* WebSessions::use(const std::string& id) {
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end()) return nullptr;
    if (ended(it->second)) {
        m_sessions.erase(it);
        return nullptr;
    }
    it->second.lastUse = m_now();
    return &it->second;
}

const WebSession* WebSessions::peek(const std::string& id) const {
    const auto it = m_sessions.find(id);
    return it == m_sessions.end() || ended(it->second) ? nullptr : &it->second;
}

void WebSessions::close(const std::string& id) {
    m_sessions.erase(id);
}

void WebSessions::keepOnly(const std::function<bool(const WebSession&)>& keep) {
    std::erase_if(m_sessions, [&](const auto& entry) { return !keep(entry.second); });
}

std::string WebSessions::formToken() {
    const WebMoment now = m_now();
    if (m_formTokens.size() >= MaxFormTokens)
        std::erase_if(m_formTokens, [&](const auto& entry) { return now - entry.second >= m_idle; });
    // Still full: forms are being asked for faster than anyone types; the oldest goes.
    if (m_formTokens.size() >= MaxFormTokens)
        m_formTokens.erase(std::min_element(m_formTokens.begin(), m_formTokens.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; }));
    std::string token = RandomToken();
    m_formTokens.emplace(token, now);
    return token;
}

bool WebSessions::takeFormToken(const std::string& token) {
    const auto it = m_formTokens.find(token);
    if (it == m_formTokens.end()) return false;
    // Read before the erase, which invalidates the iterator. A stale token is removed too, but
    // reported as no good.
    const bool fresh = m_now() - it->second < m_idle;
    m_formTokens.erase(it);
    return fresh;
}
