#pragma once

// A real SMTP server on loopback for the mail tests: Debian's aiosmtpd run by
// support/smtp_server.py as a process of its own, keeping every message it takes in a folder.
// Stopped and started again on the same port, it plays a mail server that is away and comes back.

#include "TestPaths.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

struct ReceivedMail {
    std::string mailFrom;
    std::vector<std::string> recipients;
    std::string headers; // as received, the encoded words as they came
    std::string subject; // decoded
    std::string from, to, messageId, contentType, charset;
    std::string body; // decoded
    bool authenticated = false;
};

class SmtpTestServer {
  public:
    struct Options {
        bool startTls = false;
        bool tls = false;
        std::string user; // with a password file: logins required
        std::filesystem::path passwordFile;
    };

    explicit SmtpTestServer(std::filesystem::path folder) : SmtpTestServer(std::move(folder), Options{}) {}
    SmtpTestServer(std::filesystem::path folder, Options options)
        : m_folder(std::move(folder)), m_options(std::move(options)), m_port(freeLoopbackPort()) {
        std::filesystem::create_directories(m_folder / "mail");
        if (m_options.startTls || m_options.tls) makeCertificate();
    }
    ~SmtpTestServer() { stop(); }

    static bool available() { return std::system("/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null") == 0; }

    int port() const { return m_port; }
    std::filesystem::path certificate() const { return m_folder / "cert.pem"; }

    bool start() {
        if (m_pid > 0) return true;
        std::vector<std::string> args = {"/usr/bin/python3",
                                         kestaSourceDir() + "/tests/support/smtp_server.py",
                                         "--port",
                                         std::to_string(m_port),
                                         "--dir",
                                         (m_folder / "mail").string()};
        const auto withCert = [&](const char* flag) {
            args.insert(args.end(), {flag, certificate().string(), (m_folder / "key.pem").string()});
        };
        if (m_options.startTls) withCert("--starttls");
        if (m_options.tls) withCert("--tls");
        if (!m_options.user.empty())
            args.insert(args.end(),
                        {"--user", m_options.user, "--password-file", m_options.passwordFile.string()});
        m_pid = ::fork();
        if (m_pid == 0) {
            std::freopen((m_folder / "server.log").c_str(), "a", stdout);
            std::freopen((m_folder / "server.log").c_str(), "a", stderr);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            if (accepting()) return true;
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    std::vector<ReceivedMail> messages() const {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(m_folder / "mail", ec))
            if (e.path().extension() == ".json") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::vector<ReceivedMail> out;
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(text.str())).object();
            const auto s = [&](const char* key) {
                return o.value(QLatin1String(key)).toString().toStdString();
            };
            ReceivedMail m{s("mail_from"),
                           {},
                           s("headers"),
                           s("subject"),
                           s("from"),
                           s("to"),
                           s("message_id"),
                           s("content_type"),
                           s("charset"),
                           s("body"),
                           o.value(QLatin1String("authenticated")).toBool()};
            for (const auto& r : o.value(QLatin1String("rcpt_tos")).toArray())
                m.recipients.push_back(r.toString().toStdString());
            out.push_back(std::move(m));
        }
        return out;
    }

    // Until the server holds at least n messages, or the limit passes.
    std::vector<ReceivedMail> waitFor(std::size_t n,
                                      std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        auto got = messages();
        while (got.size() < n && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            got = messages();
        }
        return got;
    }

  private:
    static int freeLoopbackPort() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(s);
        return ntohs(a.sin_port);
    }

    bool accepting() const {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(m_port));
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }

    void makeCertificate() const {
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                                    "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
                                    (m_folder / "key.pem").string() + "' -out '" + certificate().string() +
                                    "' >/dev/null 2>&1";
        [[maybe_unused]] const int rc = std::system(command.c_str());
    }

    std::filesystem::path m_folder;
    Options m_options;
    int m_port;
    pid_t m_pid = -1;
};
