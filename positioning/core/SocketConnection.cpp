#include "SocketConnection.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <cerrno>
#include <sys/socket.h>

namespace {
constexpr auto tupled = asio::experimental::as_tuple(asio::use_awaitable);
const char* const closedText = "Connection Closed Gracefully.";
const char* const stoppedText = "Connection closed: server stopped.";
} // namespace

SocketConnection::SocketConnection(asio::ip::tcp::socket socket, Clock::time_point deadline)
    : m_socket(std::move(socket)), m_timer(m_socket.get_executor()), m_deadline(deadline) {}

const std::string& SocketConnection::peer() {
    if (!m_peer.empty()) return m_peer;
    asio::error_code ec;
    const auto remote = m_socket.remote_endpoint(ec);
    if (ec) {
        m_peerAddress = "?";
        return m_peer = "?";
    }
    asio::ip::address address = remote.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    m_peerAddress = address.to_string();
    return m_peer = (address.is_v6() ? "[" + m_peerAddress + "]" : m_peerAddress) + ":" +
                    std::to_string(remote.port());
}

const std::string& SocketConnection::peerAddress() {
    peer();
    return m_peerAddress;
}

void SocketConnection::throwIfStopped() const {
    if (m_stopped) throw std::runtime_error(stoppedText);
}

bool SocketConnection::pull() {
    if (m_closed || m_peerClosed) return false;
    // One read per call: a peer that sends without pause must not grow the buffer beyond what the
    // caller gets to look at (and cap) between two calls.
    char buf[MaxPull];
    // Without waiting, whatever mode the socket is in: a frame-only session never sets it.
    ssize_t n;
    do
        n = ::recv(m_socket.native_handle(), buf, sizeof buf, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) { // end of stream, reset: the peer is gone
        m_peerClosed = true;
        return false;
    }
    m_input.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool SocketConnection::isOpen() {
    pull();
    return !m_closed && (!m_peerClosed || !m_input.empty());
}

asio::awaitable<bool> SocketConnection::receive(Clock::time_point until) {
    throwIfStopped();
    if (m_closed || m_peerClosed) co_return false;
    if (pull() || m_peerClosed) {
        // Bytes were there without waiting: the other sessions get their turn before this one goes
        // on, or a device that never pauses would keep the thread until its download is whole.
        co_await asio::post(m_socket.get_executor(), asio::use_awaitable);
        co_return true;
    }
    using namespace asio::experimental::awaitable_operators;
    m_timer.expires_at(until);
    const auto which = co_await (m_socket.async_wait(asio::ip::tcp::socket::wait_read, tupled) ||
                                 m_timer.async_wait(tupled));
    throwIfStopped();
    if (which.index() == 1) co_return false;
    co_return pull() || m_peerClosed;
}

asio::awaitable<std::string> SocketConnection::readExactly(std::size_t n) {
    while (m_input.size() < n) {
        throwIfStopped();
        if (m_closed || m_peerClosed) throw std::runtime_error(closedText);
        if (Clock::now() >= m_deadline) throw SessionDeadlineError("Timeout 20 min na calosc");
        co_await receive(m_deadline);
    }
    std::string out = m_input.substr(0, n);
    m_input.erase(0, n);
    co_return out;
}

asio::awaitable<char> SocketConnection::readByte() {
    const std::string one = co_await readExactly(1);
    co_return one[0];
}

asio::awaitable<void> SocketConnection::waitForInput(std::chrono::milliseconds limit) {
    if (!m_input.empty()) {
        co_await receive(Clock::now()); // takes what the socket holds, without waiting
        co_return;
    }
    co_await receive(Clock::now() + limit);
}

std::string SocketConnection::takeInput() {
    std::string out;
    out.swap(m_input);
    return out;
}

asio::awaitable<void> SocketConnection::write(std::string_view bytes) {
    throwIfStopped();
    if (!m_noDelay) {
        // Commands are a few bytes each and wait for an answer: they must not wait for more to send.
        asio::error_code ec;
        m_socket.set_option(asio::ip::tcp::no_delay(true), ec);
        m_noDelay = true;
    }
    co_await asio::async_write(m_socket, asio::buffer(bytes.data(), bytes.size()), asio::use_awaitable);
}

asio::awaitable<void> SocketConnection::pause(std::chrono::milliseconds duration) {
    throwIfStopped();
    m_timer.expires_after(duration);
    co_await m_timer.async_wait(tupled);
    throwIfStopped();
}

asio::awaitable<void> SocketConnection::pauseWhileConnected(std::chrono::milliseconds duration) {
    const auto until = Clock::now() + duration;
    while (Clock::now() < until && !m_peerClosed && !m_closed && !m_woken) {
        // A peer that keeps sending is not read without bound: past one look's worth, just wait.
        if (m_input.size() >= MaxPull) {
            co_await pause(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
            break;
        }
        co_await receive(until);
    }
    m_woken = false;
    throwIfStopped();
}

void SocketConnection::wake() {
    m_woken = true;
    m_timer.cancel();
}

void SocketConnection::close() {
    m_closed = true;
    asio::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close();
}

void SocketConnection::stop() {
    m_stopped = true;
    m_closed = true;
    asio::error_code ignored;
    m_socket.close(ignored);
    m_timer.cancel();
}
