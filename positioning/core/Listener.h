#pragma once

#include "SocketConnection.h"

#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The thread that runs the listener and every device session.
class IoThread {
  public:
    // name: the thread's name in /proc.
    explicit IoThread(const char* name = "sesje");
    ~IoThread();
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    asio::io_context& context() { return m_io; }
    bool inThisThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
    // Runs f on the thread and waits for it; its exception reaches the caller.
    void run(const std::function<void()>& f);
    // Stops the thread; sessions still running are dropped where they stand.
    void stop();

  private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    std::thread m_thread;
};

// Raises the soft limit of open descriptors as far as allowed (each connection is one). Returns
// the limit in force.
std::uint64_t RaiseOpenFileLimit();

// The TCP listener: all local addresses, one session coroutine per accepted connection on the
// sessions' thread; the acceptor runs on a thread of its own.
class Listener {
  public:
    using Session = std::function<asio::awaitable<void>(std::shared_ptr<SocketConnection>)>;
    // Called on the I/O thread with a session's failure, after the session has closed and before
    // it leaves the count of open connections.
    using FailureSink = std::function<void(std::exception_ptr)>;

    // Told on the acceptor's thread when accepting stops for want of descriptors and when it goes on.
    using NoticeSink = std::function<void(const std::string&)>;

    // As long a listen queue as the system allows: a fleet connects in bursts, connections a device
    // has already closed wait in the queue too, and a connection the full queue drops costs its
    // device a second or more before it tries again.
    static int DefaultBacklog();
    // While descriptors are out, accepting is retried after a pause that doubles up to the cap.
    static constexpr std::chrono::milliseconds FirstBackoff{50};
    static constexpr std::chrono::milliseconds MaxBackoff{1000};

    Listener(IoThread& io, Session session, FailureSink onFailure);
    ~Listener();

    // Before start; without a sink the notices go to standard error.
    void setNotice(NoticeSink notice);
    // Told on the I/O thread, before start, each time a connection has ended: how many stay open.
    using ClosedSink = std::function<void(int openConnections)>;
    void setClosedSink(ClosedSink closed);
    // Asked on the acceptor's thread, before start, of each accepted connection's peer: one refused
    // is closed there and then (a reset, no byte read) and never reaches the sessions. Without it
    // every peer is served.
    using Admission = std::function<bool(const asio::ip::address& peer)>;
    void setAdmission(Admission admission);

    // Throws std::system_error when the port cannot be listened on; an active listener stays as it
    // is, port included.
    void start(std::uint16_t port, int backlog = DefaultBacklog());
    // Stops accepting and closes every open connection; their sessions end on the closed connection.
    void stop();
    bool active() const;
    std::uint16_t port() const;
    int openConnections() const;
    // Accepts refused by the system since the listener was made (out of descriptors, for one).
    int refusedAccepts() const;

  private:
    struct State;
    // Connections taken off the queue at once and handed to the sessions' thread together.
    static constexpr std::size_t MaxBatch = 64;
    static void startSession(const std::shared_ptr<State>& state, asio::ip::tcp::socket socket);
    static asio::awaitable<void> acceptLoop(std::shared_ptr<State> state,
                                            std::shared_ptr<asio::ip::tcp::acceptor> acceptor);

    IoThread& m_io;
    std::unique_ptr<IoThread> m_acceptThread;
    std::shared_ptr<State> m_state;
};
