#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>

using WebMoment = std::chrono::steady_clock::time_point;
using WebNow = std::function<WebMoment()>;

// One browser logged in: known by the random identifier in its cookie, never in an address.
struct WebSession {
    std::string id;
    std::string user;
    // The password's hash when the session was opened: a changed password ends it.
    std::string hash;
    // What a form of this session (the logout) must carry back.
    std::string csrf;
    WebMoment lastUse;
};

// The sessions of the pages, and the tokens of login forms handed out. A session ends after a
// stretch without use; what a full table makes room for is the session used longest ago.
class WebSessions {
  public:
    static constexpr std::chrono::minutes DefaultIdle{30};
    static constexpr std::size_t DefaultMaxSessions = 10000;
    static constexpr std::size_t MaxFormTokens = 10000;

    explicit WebSessions(WebNow now, std::chrono::steady_clock::duration idle = DefaultIdle,
                         std::size_t maxSessions = DefaultMaxSessions);

    const WebSession& open(const std::string& user, const std::string& hash);
    // The session, its use noted; nullptr when there is none of that id or it has ended.
    const WebSession* use(const std::string& id);
    // The same without counting as use (a live stream reading on).
    const WebSession* peek(const std::string& id) const;
    void close(const std::string& id);
    // Ends each session the rule refuses (its user removed, its password changed).
    void keepOnly(const std::function<bool(const WebSession&)>& keep);
    std::size_t size() const { return m_sessions.size(); }

    // A login form's token, good once for the idle stretch.
    std::string formToken();
    bool takeFormToken(const std::string& token);

  private:
    bool ended(const WebSession& s) const;
    void dropEnded();

    WebNow m_now;
    std::chrono::steady_clock::duration m_idle;
    std::size_t m_max;
    std::unordered_map<std::string, WebSession> m_sessions;
    std::unordered_map<std::string, WebMoment> m_formTokens;
};
