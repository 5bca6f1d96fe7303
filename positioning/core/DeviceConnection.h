#pragma once

#include "ByteConnection.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// A device link with an input buffer, as the download protocol drives it: Beaconhall's socket, the
// reader's modem line, a byte source in tests. Waits pull what has arrived into the buffer;
// "discard" drops only what was pulled so far. A link that breaks or is stopped throws.
class DeviceConnection : public ByteConnection {
  public:
    using Clock = std::chrono::steady_clock;

    // The link's time: the steady clock, or a test's.
    virtual Clock::time_point now() const { return Clock::now(); }
    // The end of the whole session; the protocol gives up once it has passed.
    virtual Clock::time_point deadline() const = 0;

    // Waits up to limit for bytes, unless some are buffered already or the link has closed.
    virtual asio::awaitable<void> waitForInput(std::chrono::milliseconds limit) = 0;
    virtual std::string takeInput() = 0;
    virtual void discardInput() = 0;
    virtual std::size_t buffered() const = 0;
    // Connected, or received bytes still wait in the buffer.
    virtual bool isOpen() = 0;
    virtual asio::awaitable<void> write(std::string_view bytes) = 0;
    virtual asio::awaitable<void> pause(std::chrono::milliseconds duration) = 0;
};
