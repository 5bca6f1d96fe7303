#pragma once
// Sixteen bytes at a time, where the processor can.
#if defined(__SSE2__)
#include <emmintrin.h>

inline __m128i load16(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif
