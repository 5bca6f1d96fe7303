#pragma once

// A real Beaconhall service with its pages on, in a scratch folder of its own: devices on one
// loopback port, the pages on another, users written into its users file beforehand.

#include "FileIo.h"
#include "PasswordHash.h"
#include "TestPaths.h"
#include "WebUsers.h"

#include "positioning_LoopbackProcess.h"
#include "web_HttpClient.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

// The login form's token and its cookie, as a browser gets them.
struct LoginFormToken {
    std::string token;
    std::string cookie;
};
inline LoginFormToken LoginForm(std::uint16_t port, const std::string& source = "127.0.0.1") {
    const HttpAnswer a = HttpRequest(port, "GET", "/logowanie", {}, {}, source);
    LoginFormToken f;
    const std::string mark = "name=\"csrf\" value=\"";
    const std::size_t at = a.body.find(mark);
    if (at != std::string::npos)
        f.token = a.body.substr(at + mark.size(), a.body.find('"', at + mark.size()) - at - mark.size());
    f.cookie = SetCookieValue(a, "bh_formularz");
    return f;
}
// The login form filled in and sent, as a browser does it.
inline HttpAnswer WebLogin(std::uint16_t port, const std::string& user, const std::string& password,
                           const std::string& source = "127.0.0.1") {
    const LoginFormToken f = LoginForm(port, source);
    return HttpRequest(port, "POST", "/logowanie", {"Cookie: bh_formularz=" + f.cookie},
                       FormBody({{"csrf", f.token}, {"uzytkownik", user}, {"haslo", password}}), source);
}
// The session cookie's header line after a good login; empty when the login failed.
inline std::string WebLoginSession(std::uint16_t port, const std::string& user, const std::string& password) {
    const std::string id = SetCookieValue(WebLogin(port, user, password), "bh_sesja");
    return id.empty() ? std::string() : "Cookie: bh_sesja=" + id;
}

class PagesServer {
  public:
    // www: lines added to [Www] after its Port; more: further sections (a [Mapa] of its own, or one
    // without tiles is written); settings: lines added to [Ustawienia].
    PagesServer(std::filesystem::path folder, const std::vector<WebUser>& users, const std::string& www = {},
                const std::string& more = {}, const std::string& settings = {})
        : m_folder(std::move(folder)) {
        std::filesystem::create_directories(m_folder / "dane");
        if (!users.empty()) WriteWebUsers(WebUsersFile(m_folder / "dane"), users);
        std::filesystem::copy_file(kestaBinaryDir() + "/positioning/ui/Beaconhall", m_folder / "Beaconhall");
        // A port found free can be taken by another program before the server listens on it (this
        // machine runs many tests at once): then again on other ports.
        for (int attempt = 0; attempt < 5; ++attempt) {
            devicePort = freePort();
            webPort = freePort();
            std::ofstream(m_folder / "serwer.ini", std::ios::trunc)
                << "[Ustawienia]\r\nPort=" << devicePort << "\r\nKatalog=dane\r\nOdpytywac=0\r\n"
                << settings << "[Www]\r\nPort=" << webPort << "\r\n"
                << www << (more.find("[Mapa]") == std::string::npos ? "[Mapa]\r\nKafelki=\r\n" : "") << more;
            std::filesystem::remove(m_folder / "service.err");
            m_pid = spawnInFolder({(m_folder / "Beaconhall").string(), "--usluga"}, m_folder,
                                  (m_folder / "service.out").string(), (m_folder / "service.err").string());
            // The pages listen, or have failed, before the devices' listener starts.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            int status = 0;
            while (!accepts(devicePort) && std::chrono::steady_clock::now() < until) {
                if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                    m_pid = -1; // ended: its port was taken
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
            if (m_pid > 0 && accepts(devicePort) && errors().find("port jest już zajęty") == std::string::npos) return;
            stop();
        }
    }
    ~PagesServer() { stop(); }
    PagesServer(const PagesServer&) = delete;
    PagesServer& operator=(const PagesServer&) = delete;

    const std::filesystem::path& folder() const { return m_folder; }
    std::string errors() const { return ReadFileIfExists(m_folder / "service.err").value_or(std::string()); }

    HttpAnswer login(const std::string& user, const std::string& password, const std::string& source = "127.0.0.1") const;
    // The session cookie's header line after a good login; empty when the login failed.
    std::string session(const std::string& user, const std::string& password) const;
    HttpAnswer get(const std::string& target, const std::string& cookie = {}) const {
        return HttpRequest(webPort, "GET", target, cookie.empty() ? std::vector<std::string>{} : std::vector{cookie});
    }

  private:
    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    std::filesystem::path m_folder;
    pid_t m_pid = -1;

  public:
    std::uint16_t devicePort = 0;
    std::uint16_t webPort = 0;
};

inline HttpAnswer PagesServer::login(const std::string& user, const std::string& password,
                                     const std::string& source) const {
    return WebLogin(webPort, user, password, source);
}
inline std::string PagesServer::session(const std::string& user, const std::string& password) const {
    return WebLoginSession(webPort, user, password);
}

// A user with the hash of the password (made at the cost a login checks it at).
inline WebUser UserWithPassword(const std::string& name, const std::string& password) {
    return {name, Argon2idHash(password)};
}
