#include "LinkEscaping.h"
#include "Sse2.h"

#include <array>
#include <bit>
#include <cstring>

namespace {
constexpr char Escape = 0x1B;

// Sixteen bytes at a time: runs without a byte of interest are copied whole.
#if defined(__SSE2__)
__m128i equal(__m128i v, char value) {
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(value));
}
unsigned escapeMask(const char* p) {
    return static_cast<unsigned>(_mm_movemask_epi8(equal(load16(p), Escape)));
}
unsigned controlMask(const char* p) {
    const __m128i v = load16(p);
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(equal(v, 0x10), equal(v, Escape)), equal(v, 0x03))));
}
#else
template <typename Test> unsigned mask16(const char* p, Test test) {
    unsigned mask = 0;
    for (unsigned k = 0; k < 16; ++k)
        if (test(p[k])) mask |= 1u << k;
    return mask;
}
unsigned escapeMask(const char* p) {
    return mask16(p, [](char c) { return c == Escape; });
}
unsigned controlMask(const char* p) {
    return mask16(p, [](char c) { return c == 0x10 || c == Escape || c == 0x03; });
}
#endif

// Copies the bytes before the first one that Mask marks, sixteen at a time while sixteen remain,
// and moves both pointers past them. The caller has room for a 16-byte store at o.
template <unsigned (*Mask)(const char*)> void copyCleanRun(const char*& p, const char* end, char*& o) {
    while (end - p >= 16) {
        const unsigned mask = Mask(p);
        std::memcpy(o, p, 16);
        const unsigned clean = mask ? static_cast<unsigned>(std::countr_zero(mask)) : 16;
        p += clean;
        o += clean;
        if (mask) return;
    }
}

// The code byte that follows the escape for b, or 0 when b travels raw.
char escapeCode(char b) {
    switch (b) {
    case 0x10:
        return 0x04;
    case Escape:
        return Escape;
    case 0x03:
        return 0x02;
    default:
        return 0;
    }
}

// The byte an escape with each code stands for, or -1 for an unknown code. A table rather than a
// branch: the codes follow each other at random, and a missed branch costs more than the lookup.
constexpr std::array<short, 256> Unescaped = [] {
    std::array<short, 256> table{};
    table.fill(-1);
    table[0x04] = 0x10;
    table[0x1B] = 0x1B;
    table[0x02] = 0x03;
    return table;
}();

int unescaped(char code) {
    return Unescaped[static_cast<unsigned char>(code)];
}
} // namespace

std::size_t unescapeInto(std::string_view in, char* out, LoneEscape lone) {
    char* o = out;
    const char* p = in.data();
    const char* const end = p + in.size();
    while (p < end) {
        // The output never runs ahead of the input, so a whole 16-byte store always fits.
        copyCleanRun<escapeMask>(p, end, o);
        if (p == end) break;
        if (*p != Escape) {
            *o++ = *p++;
            continue;
        }
        const int value = p + 1 < end ? unescaped(p[1]) : -1;
        if (value >= 0) {
            *o++ = static_cast<char>(value);
            p += 2;
        } else if (lone == LoneEscape::Keep) {
            *o++ = *p++;
        } else {
            p += p + 1 < end ? 2 : 1;
        }
    }
    return static_cast<std::size_t>(o - out);
}

std::string EscapeText(std::string_view text) {
    std::string out(text.size() * 2, '\0');
    char* o = out.data();
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        // At most two output bytes per input byte, so a whole 16-byte store always fits.
        copyCleanRun<controlMask>(p, end, o);
        if (p == end) break;
        const char code = escapeCode(*p);
        if (code) {
            *o++ = Escape;
            *o++ = code;
            ++p;
        } else {
            *o++ = *p++;
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

std::string UnescapeText(std::string_view text) {
    std::string out(text.size(), '\0');
    out.resize(unescapeInto(text, out.data(), LoneEscape::Keep));
    return out;
}

std::string UnescapeStream(std::string_view buffer) {
    std::string out(buffer.size(), '\0');
    out.resize(unescapeInto(buffer, out.data(), LoneEscape::Drop));
    return out;
}

void StreamUnescaper::feed(std::string_view in, std::string& out) {
    std::size_t p = 0;
    if (m_pending && !in.empty()) {
        m_pending = false;
        const int value = unescaped(in[0]);
        if (value >= 0) {
            out += static_cast<char>(value);
            p = 1;
        } else if (m_lone == LoneEscape::Keep) {
            out += Escape; // the code byte is read as a byte of its own
        } else {
            p = 1; // dropped with its code
        }
    }
    while (p < in.size()) {
        const std::size_t escape = in.find(Escape, p);
        if (escape == std::string_view::npos) {
            out.append(in.substr(p));
            return;
        }
        out.append(in.substr(p, escape - p));
        if (escape + 1 == in.size()) {
            m_pending = true;
            return;
        }
        const int value = unescaped(in[escape + 1]);
        if (value >= 0) {
            out += static_cast<char>(value);
            p = escape + 2;
        } else if (m_lone == LoneEscape::Keep) {
            out += Escape;
            p = escape + 1;
        } else {
            p = escape + 2;
        }
    }
}
