#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The device link never carries 0x10, 0x1B or 0x03 raw: each travels as 0x1B and a code byte.

// Escapes every byte of text (the server's outgoing bytes after the command byte).
std::string EscapeText(std::string_view text);
// Reverses EscapeText; an escape byte followed by an unknown code, or standing last, stays as it is.
std::string UnescapeText(std::string_view text);
// The page scan's variant: an escape byte followed by an unknown code is dropped with that code,
// and one standing last is dropped.
std::string UnescapeStream(std::string_view buffer);

enum class LoneEscape { Keep, Drop };
// Unescapes into out, which has room for in.size() bytes, and returns the number of bytes written:
// the scan reuses one buffer for every pass over a download.
std::size_t unescapeInto(std::string_view in, char* out, LoneEscape lone);

// Unescapes a stream that arrives in pieces: each piece's bytes are added to out as the whole stream
// would unescape, except that an escape byte standing last waits for the next piece. With Keep,
// UnescapeText of everything fed so far is out plus that escape byte while escapePending(); with
// Drop, UnescapeStream of it is out.
class StreamUnescaper {
  public:
    explicit StreamUnescaper(LoneEscape lone) : m_lone(lone) {}
    void feed(std::string_view in, std::string& out);
    bool escapePending() const { return m_pending; }

  private:
    LoneEscape m_lone;
    bool m_pending = false;
};
