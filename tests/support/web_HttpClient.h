/*
 * Turns bytes from a blocking socket into answers or events. readMore alone receives: it appends
 * to m_buffer, and the parsers cut lines, chunks and bodies off its front, so bytes that come
 * early wait there for the next step. Use a connection in order: check connected, call request,
 * then either answer, or streamHead once and event as often as needed. Each reading call fixes its
 * deadline at the start, so a server that trickles bytes cannot stretch the limit.
 */
#pragma once

// A small HTTP/1.1 client over a real loopback TCP connection, for the tests of the fleet's pages:
// one request per connection, the whole answer read (Content-Length, chunked, or until the server
// closes), or a live event stream read event by event. A source address may be given (127.0.0.2
// reaches a server on 127.0.0.1), so one test can come from two addresses.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct HttpAnswer {
    int status = 0; // 0: no answer (refused, closed, timed out)
    std::multimap<std::string, std::string> headers; // names in lower case
    std::string body;

    // Names are stored in lower case, so ask for "content-length". A missing header and an empty
    // one both give an empty string. For a repeated name find does not promise which value comes
    // back; all gives every one.
    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    std::vector<std::string> all(const std::string& name) const {
        std::vector<std::string> values;
        // Equal names keep their order of arrival in the multimap; an absent name gives an empty
        // range and so an empty vector.
        for (auto [it, end] = headers.equal_range(name); it != end; ++it)
            values.push_back(it->second);
        return values;
    }
};

class HttpConnection {
  public:
    HttpConnection(std::uint16_t port, const std::string& source = "127.0.0.1") {
        // SOCK_CLOEXEC keeps programs the test starts from inheriting the socket; a child's copy
        // would hold the connection open after the destructor has closed this one.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the system picks a free one and bind fixes only the address the
        // server sees.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~HttpConnection() { ::close(m_fd); }
    // The object owns its descriptor; a copy would close the same number twice, perhaps after
    // something else had reused it.
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    bool connected() const { return m_connected; }
    int fd() const { return m_fd; }

    bool send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // One call may take only part of the bytes, so the loop goes on from done. With
            // MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE, which by
            // default ends the test process.
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += std::size_t(n);
        }
        return true;
    }

    void request(const std::string& method, const std::string& target, const std::vector<std::string>& headers = {},
                 const std::string& body = {}) {
        std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        // Each entry is a whole "Name: value" line without its line end.
        for (const std::string& h : headers)
            r += h + "\r\n";
        // A POST with an empty body still says Content-Length: 0, which tells the server that
        // nothing follows.
        if (!body.empty() || method == "POST")
            r += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\n";
        send(r + "\r\n" + body);
    }

    // The status line and headers, then the whole body.
    HttpAnswer answer(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        HttpAnswer a;
        const auto until = std::chrono::steady_clock::now() + limit;
        if (!readHead(a, until)) return a;
        const std::string length = a.header("content-length");
        // Tested before the length, so chunked wins when an answer carries both headers.
        if (a.header("transfer-encoding") == "chunked") {
            for (;;) {
                const auto line = readLine(until);
                // A body cut short gives a default answer with status 0, so half a page does not
                // pass for a whole one.
                if (!line) return {};
                // Sizes are hexadecimal: "1a" means 26 bytes, and fill waits for 28 because the
                // chunk's data is followed by its own \r\n.
                const std::size_t size = std::stoul(*line, nullptr, 16);
                if (size == 0) break;
                if (!fill(size + 2, until)) return {};
                a.body += m_buffer.substr(0, size);
                m_buffer.erase(0, size + 2);
            }
        } else if (!length.empty()) {
            const std::size_t size = std::stoul(length);
            if (!fill(size, until)) return {};
            a.body = m_buffer.substr(0, size);
            m_buffer.erase(0, size);
        } else {
            // With neither header the body ends when the server closes; if it stays open, the loop
            // ends at the limit and keeps what came.
            while (readMore(until)) {
            }
            a.body = std::move(m_buffer);
        }
        return a;
    }

    // For a live stream: its head first, then one event at a time (its lines, without the blank
    // line that ends it), comments skipped; nothing when none came within the limit.
    bool streamHead(HttpAnswer& a, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return readHead(a, std::chrono::steady_clock::now() + limit);
    }
    std::optional<std::map<std::string, std::string>> event(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Chunk borders need not match event borders: one chunk may hold several events, or an
            // event may span chunks. So the text is gathered in m_events and split only at blank
            // lines, and an unfinished event stays there for the next call.
            const std::size_t end = m_events.find("\n\n");
            if (end != std::string::npos) {
                const std::string block = m_events.substr(0, end);
                m_events.erase(0, end + 2);
                std::map<std::string, std::string> fields;
                std::size_t at = 0;
                while (at <= block.size()) {
                    const std::size_t nl = std::min(block.find('\n', at), block.size());
                    const std::string line = block.substr(at, nl - at);
                    at = nl + 1;
                    const std::size_t colon = line.find(':');
                    // A line that starts with a colon is a comment, such as a keep-alive.
                    if (line.empty() || colon == 0) continue;
                    std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
                    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
                    // Repeated fields are joined with nothing between them: two data lines "a" and
                    // "b" give "ab".
                    fields[line.substr(0, colon)] += value;
                }
                // A block of comments alone leaves no fields, so the search goes on under the same
                // deadline.
                if (!fields.empty()) return fields;
                continue;
            }
            // Chunks of the stream into events' text.
            const std::size_t lineEnd = m_buffer.find("\r\n");
            if (lineEnd != std::string::npos) {
                const std::size_t size = std::stoul(m_buffer.substr(0, lineEnd), nullptr, 16);
                if (size == 0) return std::nullopt;
                // Takes a chunk only when it is complete: "5\r\nhello\r\n" has lineEnd 1 and needs
                // 1 + 2 + 5 + 2 = 10 bytes.
                if (m_buffer.size() >= lineEnd + 2 + size + 2) {
                    m_events += m_buffer.substr(lineEnd + 2, size);
                    m_buffer.erase(0, lineEnd + 2 + size + 2);
                    continue;
                }
            }
            if (!readMore(until)) return std::nullopt;
        }
    }

    // Whether the server closed the connection within the limit.
    bool closedByServer(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        // Reads on past any data still arriving, since the close shows only after it.
        while (readMore(until)) {
        }
        return m_closed;
    }

  private:
    bool readMore(std::chrono::steady_clock::time_point until) {
        // Rounded up, so a last 0.4 ms polls for 1 ms instead of counting as time over.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_closed) return false;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) return false;
        char chunk[65536];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        // Both an orderly close (0) and an error such as a reset count as closed; a timeout in
        // poll does not.
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        m_buffer.append(chunk, std::size_t(n));
        return true;
    }
    bool fill(std::size_t size, std::chrono::steady_clock::time_point until) {
        while (m_buffer.size() < size)
            if (!readMore(until)) return false;
        return true;
    }
    std::optional<std::string> readLine(std::chrono::steady_clock::time_point until) {
        std::size_t end;
        while ((end = m_buffer.find("\r\n")) == std::string::npos)
            if (!readMore(until)) return std::nullopt;
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 2);
        return line;
    }
    bool readHead(HttpAnswer& a, std::chrono::steady_clock::time_point until) {
        const auto status = readLine(until);
        // "HTTP/1.1 200" is 12 characters, with the code at positions 9 to 11; a shorter line has
        // no full code to read.
        if (!status || status->size() < 12) return false;
        a.status = std::stoi(status->substr(9, 3));
        for (;;) {
            const auto line = readLine(until);
            if (!line) return false;
            if (line->empty()) return true;
            const std::size_t colon = line->find(':');
            std::string name = line->substr(0, colon);
            // The unsigned char matters: tolower is undefined for negative values other than EOF.
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            std::string value = colon == std::string::npos ? std::string() : line->substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            a.headers.emplace(name, value);
        }
    }

    int m_fd = -1;
    bool m_connected = false;
    bool m_closed = false;
    std::string m_buffer;
    std::string m_events;
};

// One request on a connection of its own.
inline HttpAnswer HttpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                              const std::vector<std::string>& headers = {}, const std::string& body = {},
                              const std::string& source = "127.0.0.1") {
    HttpConnection c(port, source);
    if (!c.connected()) return {};
    c.request(method, target, headers, body);
    return c.answer();
}

// The value of a cookie set by an answer ("name=value; ..."), empty when not set.
inline std::string SetCookieValue(const HttpAnswer& a, const std::string& name) {
    // The name must stand at the very start, so "id" does not match "sid=1". For "id=abc; Path=/"
    // the semicolon is at 6 and the length 6 - 2 - 1 = 3; without a semicolon the count is huge
    // and substr stops at the end.
    for (const std::string& c : a.all("set-cookie"))
        if (c.rfind(name + "=", 0) == 0) return c.substr(name.size() + 1, c.find(';') - name.size() - 1);
    return {};
}

// application/x-www-form-urlencoded of plain words and base64url tokens (nothing to escape there).
inline std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += name + "=";
        // Works byte by byte on values only, names go in as given. A space becomes %20 and '+'
        // becomes %2B; unsigned keeps c >> 4 within the 16 digits for bytes above 127.
        for (unsigned char c : value) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
                body += char(c);
            } else {
                static const char* hex = "0123456789ABCDEF";
                body += '%';
                body += hex[c >> 4];
                body += hex[c & 15];
            }
        }
    }
    return body;
}
