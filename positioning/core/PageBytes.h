#pragma once

// What the page scans look for in a download's unescaped bytes: block headers, end markers and
// checksums, found sixteen bytes at a time where the processor can.

#include "Conversions.h"
#include "Sse2.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pagebytes {
constexpr unsigned char HeaderFirst = 0xAB, HeaderSecond = 0xCD;
constexpr unsigned char MarkerFirst = 0xDC, MarkerSecond = 0xBA;
constexpr std::size_t HeaderSize = 4;

inline unsigned char at(std::string_view d, std::size_t i) {
    return static_cast<unsigned char>(d[i]);
}

inline int bcdPageNumber(std::string_view d, std::size_t i) {
    return BcdByte(at(d, i)) * 100 + BcdByte(at(d, i + 1));
}

#if defined(__SSE2__)

// Positions among p[0..15] where a header or an end-marker pair starts; reads p[0..16].
inline unsigned pairMask(const char* p) {
    const __m128i first = load16(p);
    const __m128i second = load16(p + 1);
    auto pair = [&](unsigned char a, unsigned char b) {
        return _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8(static_cast<char>(a))),
                             _mm_cmpeq_epi8(second, _mm_set1_epi8(static_cast<char>(b))));
    };
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(pair(HeaderFirst, HeaderSecond), pair(MarkerFirst, MarkerSecond))));
}

// Whether p[0..63] holds a byte that may start a header or an end marker.
inline bool firstByteIn64(const char* p) {
    const __m128i header = _mm_set1_epi8(static_cast<char>(HeaderFirst));
    const __m128i marker = _mm_set1_epi8(static_cast<char>(MarkerFirst));
    __m128i any = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 16) {
        const __m128i v = load16(p + k);
        any = _mm_or_si128(any, _mm_or_si128(_mm_cmpeq_epi8(v, header), _mm_cmpeq_epi8(v, marker)));
    }
    return _mm_movemask_epi8(any) != 0;
}

inline unsigned sum256(const char* p) {
    __m128i sums = _mm_setzero_si128();
    for (int k = 0; k < 256; k += 16)
        sums = _mm_add_epi64(sums, _mm_sad_epu8(load16(p + k), _mm_setzero_si128()));
    return static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}
#else
inline unsigned pairMask(const char* p) {
    unsigned mask = 0;
    for (unsigned k = 0; k < 16; ++k) {
        const unsigned char a = static_cast<unsigned char>(p[k]), b = static_cast<unsigned char>(p[k + 1]);
        if ((a == HeaderFirst && b == HeaderSecond) || (a == MarkerFirst && b == MarkerSecond))
            mask |= 1u << k;
    }
    return mask;
}

inline bool firstByteIn64(const char* p) {
    for (int k = 0; k < 64; ++k)
        if (static_cast<unsigned char>(p[k]) == HeaderFirst ||
            static_cast<unsigned char>(p[k]) == MarkerFirst)
            return true;
    return false;
}

inline unsigned sum256(const char* p) {
    unsigned sum = 0;
    for (int k = 0; k < 256; ++k)
        sum += static_cast<unsigned char>(p[k]);
    return sum;
}
#endif

// Walks the positions where a header or an end-marker pair starts, 64 bytes per step.
class Candidates {
  public:
    explicit Candidates(std::string_view d) : m_d(d) { load(); }

    // The next such position, or d.size() when none is left.
    std::size_t next() {
        while (!m_mask) {
            m_chunk += Step;
            if (m_chunk >= m_d.size()) return m_d.size();
            load();
        }
        const std::size_t position = m_chunk + static_cast<unsigned>(std::countr_zero(m_mask));
        m_mask &= m_mask - 1;
        return position;
    }

  private:
    static constexpr std::size_t Step = 64;

    void load() {
        const char* p = m_d.data() + m_chunk;
        if (m_chunk + Step + 1 <= m_d.size()) {
            // Most steps hold no first byte of a pair at all; only the others look at the pairs.
            m_mask = !firstByteIn64(p)
                         ? 0
                         : std::uint64_t(pairMask(p)) | std::uint64_t(pairMask(p + 16)) << 16 |
                               std::uint64_t(pairMask(p + 32)) << 32 | std::uint64_t(pairMask(p + 48)) << 48;
            return;
        }
        m_mask = 0;
        for (std::size_t k = m_chunk; k + 1 < m_d.size(); ++k) {
            const unsigned char a = at(m_d, k), b = at(m_d, k + 1);
            if ((a == HeaderFirst && b == HeaderSecond) || (a == MarkerFirst && b == MarkerSecond))
                m_mask |= std::uint64_t(1) << (k - m_chunk);
        }
    }

    std::string_view m_d;
    std::size_t m_chunk = 0;
    std::uint64_t m_mask = 0;
};
} // namespace pagebytes
