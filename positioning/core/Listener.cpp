#include "Listener.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include "Threads.h"

#include <iostream>
#include <sys/resource.h>
#include <unordered_set>

IoThread::IoThread(const char* name)
    : m_work(asio::make_work_guard(m_io)), m_thread([this, name] {
          NameThisThread(name);
          m_io.run();
      }) {}

IoThread::~IoThread() {
    stop();
}

void IoThread::run(const std::function<void()>& f) {
    if (inThisThread() || !m_thread.joinable()) {
        f();
        return;
    }
    std::promise<void> done;
    asio::post(m_io, [&] {
        try {
            f();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

void IoThread::stop() {
    if (!m_thread.joinable()) return;
    m_work.reset();
    m_io.stop();
    m_thread.join();
}

std::uint64_t RaiseOpenFileLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
    // A privileged process may also lift the hard limit.
    const rlim_t wanted = 1 << 20;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < wanted) {
        rlimit more{wanted, wanted};
        if (::setrlimit(RLIMIT_NOFILE, &more) == 0) return wanted;
    }
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    ::getrlimit(RLIMIT_NOFILE, &lim);
    return lim.rlim_cur;
}

int Listener::DefaultBacklog() {
    int most = 4096;
    if (std::FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
        if (std::fscanf(f, "%d", &most) != 1 || most <= 0) most = 4096;
        std::fclose(f);
    }
    return most;
}

struct Listener::State {
    State(asio::io_context& io, asio::io_context& acceptIo) : io(io), acceptIo(acceptIo) {}
    asio::io_context& io;       // sessions
    asio::io_context& acceptIo; // the acceptor alone
    Session session;
    FailureSink onFailure;
    std::shared_ptr<asio::ip::tcp::acceptor> acceptor;
    std::unordered_set<std::shared_ptr<SocketConnection>> connections;
    std::atomic<bool> active{false};
    std::atomic<std::uint16_t> port{0};
    std::atomic<int> open{0};
    std::atomic<int> refused{0};
    NoticeSink notice;
    ClosedSink closed;
    Admission admission;

    // Closes a refused connection at once; false for it.
    template <typename Socket> bool admitted(Socket& socket) const {
        if (!admission) return true;
        asio::error_code ec;
        const asio::ip::tcp::endpoint peer = socket.remote_endpoint(ec);
        if (!ec && admission(peer.address())) return true;
        // A reset rather than a closing handshake: nothing of the stranger's is read or waited for.
        socket.set_option(asio::socket_base::linger(true, 0), ec);
        socket.close(ec);
        return false;
    }

    void tell(const std::string& text) const {
        if (notice)
            notice(text);
        else
            std::cerr << "listener: " << text << std::endl;
    }
};

Listener::Listener(IoThread& io, Session session, FailureSink onFailure)
    : m_io(io), m_acceptThread(std::make_unique<IoThread>("nasluch")),
      m_state(std::make_shared<State>(io.context(), m_acceptThread->context())) {
    m_state->session = std::move(session);
    m_state->onFailure = std::move(onFailure);
}

Listener::~Listener() {
    try {
        stop();
    } catch (...) {
    }
    m_acceptThread->stop();
}

bool Listener::active() const {
    return m_state->active.load();
}
std::uint16_t Listener::port() const {
    return m_state->port.load();
}
int Listener::openConnections() const {
    return m_state->open.load();
}
int Listener::refusedAccepts() const {
    return m_state->refused.load();
}

void Listener::setNotice(NoticeSink notice) {
    m_state->notice = std::move(notice);
}

void Listener::setClosedSink(ClosedSink closed) {
    m_state->closed = std::move(closed);
}

void Listener::setAdmission(Admission admission) {
    m_state->admission = std::move(admission);
}

void Listener::start(std::uint16_t port, int backlog) {
    // The acceptor has a thread of its own, so the listen queue drains while sessions work.
    m_acceptThread->run([&] {
        auto& s = *m_state;
        if (s.acceptor) return;
        auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(s.acceptIo);
        // All local addresses: IPv6 with IPv4 mapped in, or IPv4 alone where there is no IPv6.
        asio::ip::tcp protocol = asio::ip::tcp::v6();
        asio::error_code ec;
        acceptor->open(protocol, ec);
        if (!ec) acceptor->set_option(asio::ip::v6_only(false), ec);
        if (ec) {
            acceptor = std::make_shared<asio::ip::tcp::acceptor>(s.acceptIo);
            protocol = asio::ip::tcp::v4();
            acceptor->open(protocol);
        }
        acceptor->set_option(asio::ip::tcp::acceptor::reuse_address(true));
        acceptor->bind(asio::ip::tcp::endpoint(protocol, port));
        acceptor->listen(backlog);
        acceptor->non_blocking(true); // the accept loop takes what waits without waiting for more
        s.port = acceptor->local_endpoint().port();
        s.acceptor = acceptor;
        s.active = true;
        asio::co_spawn(s.acceptIo, acceptLoop(m_state, acceptor), [state = m_state](std::exception_ptr e) {
            if (e && state->onFailure) state->onFailure(e);
        });
    });
}

void Listener::stop() {
    m_acceptThread->run([&] {
        auto& s = *m_state;
        s.active = false;
        if (s.acceptor) {
            asio::error_code ignored;
            s.acceptor->close(ignored);
            s.acceptor.reset();
        }
    });
    m_io.run([&] {
        for (const auto& c : m_state->connections)
            c->stop();
    });
}

asio::awaitable<void> Listener::acceptLoop(std::shared_ptr<State> state,
                                           std::shared_ptr<asio::ip::tcp::acceptor> acceptorPtr) {
    auto& acceptor = *acceptorPtr;
    asio::steady_timer backoff(state->acceptIo);
    std::chrono::milliseconds pause{0}; // non-zero while descriptors are out
    int refusedInEpisode = 0;
    for (;;) {
        auto [ec, socket] =
            co_await acceptor.async_accept(state->io, asio::experimental::as_tuple(asio::use_awaitable));
        if (!acceptor.is_open()) co_return;
        // Accept errors are errno values; they are compared as numbers and told with strerror, since
        // a look at the error's category object may need a descriptor (UBSan's type check does).
        const int error = ec ? ec.value() : 0;
        if (error == ECANCELED) co_return;
        if (error) ++state->refused;
        const bool outOfDescriptors =
            error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
        if (outOfDescriptors) {
            // The connection waits in the listen queue; retrying at once would only spin.
            if (pause.count() == 0) {
                state->tell("brak wolnych deskryptorow (" + std::string(std::strerror(error)) +
                            "), przyjmowanie polaczen wstrzymane");
                pause = FirstBackoff;
            } else {
                pause = std::min(pause * 2, MaxBackoff);
            }
            ++refusedInEpisode;
            backoff.expires_after(pause);
            co_await backoff.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            continue;
        }
        if (pause.count() != 0 && !ec) {
            state->tell("przyjmowanie polaczen wznowione po " + std::to_string(refusedInEpisode) +
                        " odmowach");
            pause = std::chrono::milliseconds(0);
            refusedInEpisode = 0;
        }
        if (ec) {
            // A connection reset before it was taken: the next one may be fine.
            backoff.expires_after(FirstBackoff);
            co_await backoff.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            continue;
        }
        // The others already waiting in the queue go over with it: one hand-off to the sessions'
        // thread for a burst, not one for each connection.
        std::vector<asio::ip::tcp::socket> batch;
        if (state->admitted(socket)) batch.push_back(std::move(socket));
        // Counted by what is taken, refused ones too, so a flood of refused peers cannot keep the
        // loop from handing over those admitted.
        for (std::size_t taken = 1; taken < MaxBatch; ++taken) {
            asio::error_code more;
            asio::ip::tcp::socket next = acceptor.accept(state->io, more);
            if (more) break; // nothing waiting (or a failure the next wait meets again)
            if (state->admitted(next)) batch.push_back(std::move(next));
        }
        if (batch.empty()) continue;
        state->open += static_cast<int>(batch.size());
        asio::post(state->io, [state, batch = std::move(batch)]() mutable {
            for (asio::ip::tcp::socket& s : batch)
                startSession(state, std::move(s));
        });
    }
}

void Listener::startSession(const std::shared_ptr<State>& state, asio::ip::tcp::socket socket) {
    auto connection =
        std::make_shared<SocketConnection>(std::move(socket), SocketConnection::Clock::time_point::max());
    if (!state->active) connection->stop(); // stopped while it waited in the queue
    state->connections.insert(connection);
    asio::co_spawn(state->io, state->session(connection), [state, connection](std::exception_ptr e) {
        // The failure first: whoever sees the count drop may read the failures at once.
        if (e && state->onFailure) state->onFailure(e);
        state->connections.erase(connection);
        const int open = --state->open;
        if (state->closed) state->closed(open);
    });
}
