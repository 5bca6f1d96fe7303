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
