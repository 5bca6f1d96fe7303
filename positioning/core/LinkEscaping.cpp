#include "LinkEscaping.h"

#include <cstdint>
#include <cstring>

namespace {
constexpr unsigned char Escape = 0x1B;

// Eight bytes at a time: whole runs without a byte of interest are copied at once.
constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t highs = 0x8080808080808080ull;

std::uint64_t load8(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

bool hasByte(std::uint64_t word, unsigned char value) {
    const std::uint64_t x = word ^ (ones * value);
    return ((x - ones) & ~x & highs) != 0;
}

// The code byte that follows the escape for b, or 0 when b travels raw.
unsigned char escapeCode(unsigned char b) {
    switch (b) {
    case 0x10:
        return 0x04;
    case 0x1B:
        return 0x1B;
    case 0x03:
        return 0x02;
    default:
        return 0;
    }
}

// The byte an escape with this code stands for, or -1 for an unknown code.
int unescaped(unsigned char code) {
    switch (code) {
    case 0x04:
        return 0x10;
    case 0x1B:
        return 0x1B;
    case 0x02:
        return 0x03;
    default:
        return -1;
    }
}

enum class LoneEscape { Keep, Drop };

std::string unescape(std::string_view in, LoneEscape lone) {
    std::string out(in.size(), '\0');
    char* o = out.data();
    const char* p = in.data();
    const char* const end = p + in.size();
    while (p < end) {
        if (end - p >= 8) {
            const std::uint64_t word = load8(p);
            if (!hasByte(word, Escape)) {
                std::memcpy(o, p, 8);
                o += 8;
                p += 8;
                continue;
            }
        }
        const unsigned char b = static_cast<unsigned char>(*p);
        if (b != Escape) {
            *o++ = *p++;
            continue;
        }
        const int value = p + 1 < end ? unescaped(static_cast<unsigned char>(p[1])) : -1;
        if (value >= 0) {
            *o++ = static_cast<char>(value);
            p += 2;
        } else if (lone == LoneEscape::Keep) {
            *o++ = *p++;
        } else {
            p += p + 1 < end ? 2 : 1;
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}
} // namespace

std::string EscapeText(std::string_view text) {
    std::string out(text.size() * 2, '\0');
    char* o = out.data();
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        if (end - p >= 8) {
            const std::uint64_t word = load8(p);
            if (!hasByte(word, 0x10) && !hasByte(word, 0x1B) && !hasByte(word, 0x03)) {
                std::memcpy(o, p, 8);
                o += 8;
                p += 8;
                continue;
            }
        }
        const unsigned char code = escapeCode(static_cast<unsigned char>(*p));
        if (code) {
            *o++ = static_cast<char>(Escape);
            *o++ = static_cast<char>(code);
            ++p;
        } else {
            *o++ = *p++;
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

std::string UnescapeText(std::string_view text) {
    return unescape(text, LoneEscape::Keep);
}

std::string UnescapeStream(std::string_view buffer) {
    return unescape(buffer, LoneEscape::Drop);
}
