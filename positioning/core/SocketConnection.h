#pragma once

#include "DeviceConnection.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

// Thrown when a read passes the session deadline.
class SessionDeadlineError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One device connection with its input buffer. Reads pull whatever the socket holds into the
// buffer; "discard" drops only what has been taken off the socket so far. Every wait is bounded
// by the session deadline, and stop() (listener deactivation) ends every wait at once. All calls
// run on the connection's executor.
class SocketConnection final : public DeviceConnection {
  public:
    using Clock = std::chrono::steady_clock;
    // The most one look at the socket adds to the input buffer.
    static constexpr std::size_t MaxPull = 16384;

    SocketConnection(asio::ip::tcp::socket socket, Clock::time_point deadline);

    void setDeadline(Clock::time_point deadline) { m_deadline = deadline; }
    Clock::time_point deadline() const override { return m_deadline; }

    // Waits as long as it takes, within the deadline; throws at the deadline, end of stream or stop.
    asio::awaitable<std::string> readExactly(std::size_t n) override;
    asio::awaitable<char> readByte() override;

    // Waits up to `limit` for incoming bytes and moves what arrived into the input buffer. Returns
    // at once when bytes are already buffered or the peer has closed. Throws only on stop.
    asio::awaitable<void> waitForInput(std::chrono::milliseconds limit) override;
    std::string takeInput() override;
    void discardInput() override { m_input.clear(); }
    std::size_t buffered() const override { return m_input.size(); }

    asio::awaitable<void> write(std::string_view bytes) override;
    // A pause that stop() cuts short (it then throws).
    asio::awaitable<void> pause(std::chrono::milliseconds duration) override;
    // The closing pause: also ends once the peer has closed, since nothing is left to wait for and
    // a fleet's descriptors are better given back than held for a connection that is gone. Also a
    // wait for room for a download, which wake() ends.
    asio::awaitable<void> pauseWhileConnected(std::chrono::milliseconds duration);
    // Ends the pauseWhileConnected under way, or the next one at once.
    void wake();

    // Open while the socket is connected or received bytes still wait in the input buffer. Looks at
    // the socket without waiting, so a peer that has just closed counts as gone.
    bool isOpen() override;
    bool socketOpen() const { return !m_closed && !m_peerClosed; }
    // Throws asio::system_error when closing fails.
    void close();

    // Listener deactivation: closes the socket and ends every wait.
    void stop();
    bool stopped() const { return m_stopped; }

    asio::ip::tcp::socket& socket() { return m_socket; }
    // The peer's address and port ("127.0.0.1:40412"); "?" once the socket no longer knows it.
    const std::string& peer();
    // The peer's address alone ("127.0.0.1", "2001:db8::1"), an IPv4 peer never in its IPv6 form.
    const std::string& peerAddress();

  private:
    // Waits for readability until `until` and reads everything available; false on time-out.
    asio::awaitable<bool> receive(Clock::time_point until);
    void throwIfStopped() const;
    // Moves what the socket holds, at most MaxPull bytes, into the input buffer without waiting;
    // notes end of stream.
    bool pull();

    asio::ip::tcp::socket m_socket;
    asio::steady_timer m_timer;
    Clock::time_point m_deadline;
    std::string m_input;
    std::string m_peer;
    std::string m_peerAddress;
    bool m_peerClosed = false;
    bool m_noDelay = false;
    bool m_closed = false;
    bool m_stopped = false;
    bool m_woken = false;
};
