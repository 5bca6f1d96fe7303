#include "PageTable.h"

#include "Conversions.h"
#include "LinkEscaping.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr unsigned char HeaderFirst = 0xAB, HeaderSecond = 0xCD;
constexpr unsigned char MarkerFirst = 0xDC, MarkerSecond = 0xBA;
constexpr std::size_t HeaderSize = 4;

constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t highs = 0x8080808080808080ull;

bool hasByte(std::uint64_t word, unsigned char value) {
    const std::uint64_t x = word ^ (ones * value);
    return ((x - ones) & ~x & highs) != 0;
}

unsigned char at(std::string_view d, std::size_t i) {
    return static_cast<unsigned char>(d[i]);
}

int bcdPageNumber(std::string_view d, std::size_t i) {
    return BcdByte(at(d, i)) * 100 + BcdByte(at(d, i + 1));
}

// The first position from i on that may start a header or an end marker.
std::size_t nextCandidate(std::string_view d, std::size_t i) {
    const std::size_t n = d.size();
    while (i + 8 <= n) {
        std::uint64_t word;
        std::memcpy(&word, d.data() + i, sizeof word);
        if (hasByte(word, HeaderFirst) || hasByte(word, MarkerFirst)) break;
        i += 8;
    }
    while (i < n && at(d, i) != HeaderFirst && at(d, i) != MarkerFirst)
        ++i;
    return i;
}
} // namespace

PageTable& serverPageTable() {
    static PageTable table;
    return table;
}

void PageTable::ClearPageTable() {
    for (PageRec& rec : m_records) {
        rec.Data.fill(0xFF);
        rec.ChecksumOk = false;
        rec.Checksum = 0;
        rec.PageNo = -1;
        rec.SeenCount = -1;
    }
}

void PageTable::takeBlock(std::string_view d, std::size_t header, std::size_t boundary) {
    // Header bytes exist: a header opens a block only with four more bytes behind it.
    const int page = bcdPageNumber(d, header + 2);
    const std::size_t data = header + HeaderSize;
    const std::size_t available = std::min<std::size_t>(PageSize, d.size() - data);
    const unsigned char checksum = at(d, boundary - 1);
    // Bytes that never arrived make the block bad; they are not read.
    bool good = available == PageSize;
    if (good) {
        unsigned sum = 0;
        for (std::size_t k = header; k < data + PageSize; ++k)
            sum += at(d, k);
        good = (sum & 0xFF) == checksum;
    }
    // Page numbers beyond the table have no record.
    if (page >= PageCount) return;
    PageRec& rec = m_records[static_cast<std::size_t>(page)];
    std::memcpy(rec.Data.data(), d.data() + data, available);
    std::fill(rec.Data.begin() + static_cast<std::ptrdiff_t>(available), rec.Data.end(), 0xFF);
    rec.ChecksumOk = good;
    rec.Checksum = checksum;
    rec.PageNo = page;
    ++rec.SeenCount;
}

int PageTable::ScanPages(std::string_view buffer) {
    const std::string unescaped = UnescapeStream(buffer);
    const std::string_view d = unescaped;
    const std::size_t n = d.size();
    bool blockOpen = false;
    bool markerMet = false;
    std::size_t header = 0;
    for (std::size_t i = nextCandidate(d, 0);; i = nextCandidate(d, i + 1)) {
        const bool atEnd = i >= n;
        const bool isHeader =
            !atEnd && i + HeaderSize < n && at(d, i) == HeaderFirst && at(d, i + 1) == HeaderSecond;
        const bool isMarker = !atEnd && i + 1 < n && at(d, i) == MarkerFirst && at(d, i + 1) == MarkerSecond;
        if (!atEnd && !isHeader && !isMarker) continue;
        if (blockOpen) takeBlock(d, header, atEnd ? n : i);
        if (atEnd) break;
        if (isMarker) {
            // The scan goes on past the end markers, so repeated pages appended after them replace
            // their bad records; the announced last page is that of the first marker.
            if (!markerMet && i + 3 < n) m_lastPageNumber = bcdPageNumber(d, i + 2);
            markerMet = true;
            blockOpen = false;
        } else {
            blockOpen = true;
            header = i;
        }
    }
    return nextPage();
}

int PageTable::nextPage() const {
    if (m_lastPageNumber < 0) return -1;
    const int last = std::min<int>(m_lastPageNumber, PageCount - 1);
    for (int page = 0; page <= last; ++page) {
        const PageRec& rec = m_records[static_cast<std::size_t>(page)];
        if (!rec.ChecksumOk && rec.SeenCount < SeenLimit) return page;
    }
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
