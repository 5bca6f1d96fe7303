#include "PageTable.h"

#include "Conversions.h"
#include "LinkEscaping.h"
#include "Sse2.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {
constexpr unsigned char HeaderFirst = 0xAB, HeaderSecond = 0xCD;
constexpr unsigned char MarkerFirst = 0xDC, MarkerSecond = 0xBA;
constexpr std::size_t HeaderSize = 4;

unsigned char at(std::string_view d, std::size_t i) {
    return static_cast<unsigned char>(d[i]);
}

int bcdPageNumber(std::string_view d, std::size_t i) {
    return BcdByte(at(d, i)) * 100 + BcdByte(at(d, i + 1));
}

#if defined(__SSE2__)

// Positions among p[0..15] where a header or an end-marker pair starts; reads p[0..16].
unsigned pairMask(const char* p) {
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
bool firstByteIn64(const char* p) {
    const __m128i header = _mm_set1_epi8(static_cast<char>(HeaderFirst));
    const __m128i marker = _mm_set1_epi8(static_cast<char>(MarkerFirst));
    __m128i any = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 16) {
        const __m128i v = load16(p + k);
        any = _mm_or_si128(any, _mm_or_si128(_mm_cmpeq_epi8(v, header), _mm_cmpeq_epi8(v, marker)));
    }
    return _mm_movemask_epi8(any) != 0;
}

unsigned sum256(const char* p) {
    __m128i sums = _mm_setzero_si128();
    for (int k = 0; k < 256; k += 16)
        sums = _mm_add_epi64(sums, _mm_sad_epu8(load16(p + k), _mm_setzero_si128()));
    return static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}
#else
unsigned pairMask(const char* p) {
    unsigned mask = 0;
    for (unsigned k = 0; k < 16; ++k) {
        const unsigned char a = static_cast<unsigned char>(p[k]), b = static_cast<unsigned char>(p[k + 1]);
        if ((a == HeaderFirst && b == HeaderSecond) || (a == MarkerFirst && b == MarkerSecond))
            mask |= 1u << k;
    }
    return mask;
}

bool firstByteIn64(const char* p) {
    for (int k = 0; k < 64; ++k)
        if (static_cast<unsigned char>(p[k]) == HeaderFirst ||
            static_cast<unsigned char>(p[k]) == MarkerFirst)
            return true;
    return false;
}

unsigned sum256(const char* p) {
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
} // namespace

void PageTable::ClearPageTable() {
    for (PageRec& rec : m_records) {
        rec.Data.fill(0xFF);
        rec.ChecksumOk = false;
        rec.Checksum = 0;
        rec.PageNo = -1;
        rec.SeenCount = -1;
    }
}

bool IsWholeGoodBlock(std::string_view d, std::size_t header) {
    if (header + PageTable::BlockSize > d.size()) return false;
    if (at(d, header) != HeaderFirst || at(d, header + 1) != HeaderSecond) return false;
    const unsigned sum = at(d, header) + at(d, header + 1) + at(d, header + 2) + at(d, header + 3) +
                         sum256(d.data() + header + HeaderSize);
    return (sum & 0xFF) == at(d, header + PageTable::BlockSize - 1);
}

namespace {
// A block that is not whole and good runs to the next boundary; its checksum is the byte before it.
bool closedBlockGood(std::string_view d, std::size_t header, std::size_t boundary) {
    // Bytes that never arrived make the block bad; they are not read.
    if (header + HeaderSize + PageTable::PageSize > d.size()) return false;
    const unsigned sum = at(d, header) + at(d, header + 1) + at(d, header + 2) + at(d, header + 3) +
                         sum256(d.data() + header + HeaderSize);
    return (sum & 0xFF) == at(d, boundary - 1);
}
} // namespace

void PageTable::takeBlock(std::string_view d, std::size_t header, std::size_t checksumAt, bool good) {
    // Header bytes exist: a header opens a block only with four more bytes behind it.
    const int page = bcdPageNumber(d, header + 2);
    const std::size_t data = header + HeaderSize;
    const std::size_t available = std::min<std::size_t>(PageSize, d.size() - data);
    // Page numbers beyond the table have no record.
    if (page >= PageCount) return;
    PageRec& rec = m_records[static_cast<std::size_t>(page)];
    if (available == PageSize) {
        std::memcpy(rec.Data.data(), d.data() + data, PageSize); // a fixed size copies fastest
    } else {
        std::memcpy(rec.Data.data(), d.data() + data, available);
        std::fill(rec.Data.begin() + static_cast<std::ptrdiff_t>(available), rec.Data.end(), 0xFF);
    }
    rec.ChecksumOk = good;
    rec.Checksum = at(d, checksumAt);
    rec.PageNo = page;
    // Counts the page's blocks in the download, afresh in every scan: rescanning the same blocks
    // must not use up the chances of pages not yet repeated.
    auto& met = m_metInScan[static_cast<std::size_t>(page)];
    if (met != m_scan) {
        met = m_scan;
        rec.SeenCount = 0;
    } else {
        ++rec.SeenCount;
    }
}

int PageTable::ScanPages(std::string_view buffer) {
    ++m_scan;
    // One buffer serves every scan; the scan runs again after each repeated page.
    if (m_unescaped.size() < buffer.size()) m_unescaped.resize(buffer.size());
    const std::string_view d(m_unescaped.data(), unescapeInto(buffer, m_unescaped.data(), LoneEscape::Drop));
    const std::size_t n = d.size();
    bool blockOpen = false;
    bool markerMet = false;
    std::size_t header = 0;
    // Pairs before this position lie in the page data of a block taken whole.
    std::size_t inside = 0;
    Candidates candidates(d);
    for (;;) {
        const std::size_t i = candidates.next();
        const bool atEnd = i >= n;
        if (!atEnd && i < inside) continue;
        const bool isHeader =
            !atEnd && i + HeaderSize < n && at(d, i) == HeaderFirst && at(d, i + 1) == HeaderSecond;
        const bool isMarker = !atEnd && i + 1 < n && at(d, i) == MarkerFirst && at(d, i + 1) == MarkerSecond;
        if (!atEnd && !isHeader && !isMarker) continue;
        if (blockOpen) {
            const std::size_t boundary = atEnd ? n : i;
            takeBlock(d, header, boundary - 1, closedBlockGood(d, header, boundary));
            blockOpen = false;
        }
        if (atEnd) break;
        if (isMarker) {
            // The scan goes on past the end markers, so repeated pages appended after them replace
            // their bad records; the announced last page is that of the first marker.
            if (!markerMet && i + 3 < n) m_lastPageNumber = bcdPageNumber(d, i + 2);
            markerMet = true;
        } else if (IsWholeGoodBlock(d, i)) {
            takeBlock(d, i, i + BlockSize - 1, true);
            inside = i + BlockSize;
        } else {
            blockOpen = true;
            header = i;
        }
    }
    return nextPage();
}

int PageTable::lastTablePage() const {
    return m_lastPageNumber < 0 ? -1 : std::min<int>(m_lastPageNumber, PageCount - 1);
}

int PageTable::nextPage() const {
    for (int page = 0; page <= lastTablePage(); ++page) {
        const PageRec& rec = m_records[static_cast<std::size_t>(page)];
        if (!rec.ChecksumOk && rec.SeenCount < SeenLimit) return page;
    }
    return -1;
}

int PageTable::firstBadPage() const {
    for (int page = 0; page <= lastTablePage(); ++page)
        if (!m_records[static_cast<std::size_t>(page)].ChecksumOk) return page;
    return -1;
}

void PageTable::WritePageImage(std::string& buffer) const {
    if (buffer.size() < ImageSize) buffer.resize(ImageSize);
    for (std::size_t page = 0; page < m_records.size(); ++page)
        std::memcpy(buffer.data() + page * PageSize, m_records[page].Data.data(), PageSize);
}

std::string PageTable::pageImage() const {
    std::string image;
    WritePageImage(image);
    return image;
}
