#pragma once

#include <asio/awaitable.hpp>

#include <cstddef>
#include <string>

// The bytes of one device link. The session reads through this so the same code runs over a real
// socket and over a byte source in tests. A broken link throws.
class ByteConnection {
  public:
    virtual ~ByteConnection() = default;
    virtual asio::awaitable<std::string> readExactly(std::size_t n) = 0;
    virtual asio::awaitable<char> readByte() = 0;
};
