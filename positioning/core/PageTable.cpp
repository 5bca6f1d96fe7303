#include "PageTable.h"

#include "Conversions.h"
#include "LinkEscaping.h"
#include "PageBytes.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {
using pagebytes::at;
using pagebytes::bcdPageNumber;
using pagebytes::Candidates;
using pagebytes::HeaderFirst;
using pagebytes::HeaderSecond;
using pagebytes::HeaderSize;
using pagebytes::MarkerFirst;
using pagebytes::MarkerSecond;
using pagebytes::sum256;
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
