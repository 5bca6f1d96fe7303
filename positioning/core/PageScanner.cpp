#include "PageScanner.h"

#include "PageBytes.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::size_t ScanBlock = PageTable::BlockSize;       // header, data, checksum
constexpr std::size_t SummedBytes = PageTable::BlockSize - 1; // header and data
} // namespace

unsigned PageScanner::blockSum(std::size_t header) const {
    if (header < m_base) return m_openSum;
    return static_cast<unsigned char>(m_sums[header + SummedBytes - m_base] - m_sums[header - m_base]);
}

std::string_view PageScanner::blockBytes(std::size_t header) const {
    if (header < m_base) return m_openBlock;
    return std::string_view(m_bytes).substr(header - m_base, std::min(SummedBytes, end() - header));
}

void PageScanner::take(std::size_t header, unsigned char checksum, bool good, Mode mode) {
    const std::string_view block = blockBytes(header);
    const int page =
        BcdByte(static_cast<unsigned char>(block[2])) * 100 + BcdByte(static_cast<unsigned char>(block[3]));
    if (page >= PageTable::PageCount) return; // no record for it
    const auto index = static_cast<std::size_t>(page);
    PageRec& rec = m_table.m_records[index];
    if (mode == Mode::Tail && m_tailScan[index] != m_scan)
        m_beforeTail.emplace_back(page, rec); // the first write of this page in this tail
    const std::string_view data = block.substr(std::min<std::size_t>(4, block.size()));
    std::memcpy(rec.Data.data(), data.data(), data.size());
    std::fill(rec.Data.begin() + static_cast<std::ptrdiff_t>(data.size()), rec.Data.end(), 0xFF);
    m_goodPages += int(good) - int(rec.ChecksumOk);
    rec.ChecksumOk = good;
    rec.Checksum = checksum;
    rec.PageNo = page;
    // A scan of the whole download counts every block of the page it meets, minus one.
    if (mode == Mode::Settled) {
        rec.SeenCount = ++m_settledBlocks[index] - 1;
    } else {
        if (m_tailScan[index] != m_scan) {
            m_tailScan[index] = m_scan;
            m_tailBlocks[index] = 0;
        }
        rec.SeenCount = m_settledBlocks[index] + ++m_tailBlocks[index] - 1;
    }
}

// One position of ScanPages's pass: a boundary closes the open block, then opens a new one, takes
// a whole good block or notes an end marker.
void PageScanner::step(Walk& walk, std::size_t i, bool atEnd, Mode mode) {
    const std::size_t n = end();
    if (!atEnd && i < walk.inside) return;
    const bool isHeader = !atEnd && i + pagebytes::HeaderSize < n && at(i) == pagebytes::HeaderFirst &&
                          at(i + 1) == pagebytes::HeaderSecond;
    const bool isMarker =
        !atEnd && i + 1 < n && at(i) == pagebytes::MarkerFirst && at(i + 1) == pagebytes::MarkerSecond;
    if (!atEnd && !isHeader && !isMarker) return;
    if (walk.blockOpen) {
        const std::size_t boundary = atEnd ? n : i;
        const unsigned char checksum = at(boundary - 1);
        // Bytes that never arrived make the block bad.
        const bool good = walk.header + SummedBytes <= n && blockSum(walk.header) == checksum;
        walk.blockOpen = false;
        take(walk.header, checksum, good, mode);
        if (mode == Mode::Settled) m_openBlock.clear();
    }
    if (atEnd) return;
    if (isMarker) {
        if (!walk.markerMet && i + 3 < n)
            m_table.m_lastPageNumber = BcdByte(at(i + 2)) * 100 + BcdByte(at(i + 3));
        walk.markerMet = true;
    } else if (i + ScanBlock <= n && blockSum(i) == at(i + SummedBytes)) {
        take(i, at(i + SummedBytes), true, mode);
        walk.inside = i + ScanBlock;
    } else {
        walk.blockOpen = true;
        walk.header = i;
    }
}

void PageScanner::undoTail() {
    // A scan of the whole download would rewrite a page met in the settled part with its settled
    // blocks first; a page met only in the tail keeps what the tail wrote, as it would there.
    for (auto& [page, before] : m_beforeTail)
        if (m_settledBlocks[static_cast<std::size_t>(page)] > 0) {
            PageRec& rec = m_table.m_records[static_cast<std::size_t>(page)];
            m_goodPages += int(before.ChecksumOk) - int(rec.ChecksumOk);
            rec = before;
        }
    m_beforeTail.clear();
}

void PageScanner::keepFrom(std::size_t position) {
    if (position <= m_base) return;
    if (m_settled.blockOpen && m_settled.header < position && m_openBlock.empty()) {
        // Settled positions lie a whole block before the end, so these bytes have all arrived.
        m_openSum = blockSum(m_settled.header);
        m_openBlock.assign(blockBytes(m_settled.header));
    }
    const std::size_t drop = position - m_base;
    m_bytes.erase(0, drop);
    m_sums.erase(m_sums.begin(), m_sums.begin() + static_cast<std::ptrdiff_t>(drop));
    m_base = position;
}

void PageScanner::append(std::string_view escaped) {
    undoTail();
    if (m_settledError) return; // every later scan fails at the same block
    const std::size_t before = m_bytes.size();
    m_unescaper.feed(escaped, m_bytes);
    for (std::size_t k = before; k < m_bytes.size(); ++k)
        m_sums.push_back(static_cast<unsigned char>(m_sums.back() + static_cast<unsigned char>(m_bytes[k])));
    // A position a whole block before the end sees every byte it depends on.
    const std::size_t n = end();
    const std::size_t settle = n > ScanBlock ? n - SummedBytes : 0;
    if (settle <= m_next) return;
    try {
        pagebytes::Candidates candidates(std::string_view(m_bytes).substr(m_next - m_base));
        for (std::size_t i = m_next + candidates.next(); i < settle; i = m_next + candidates.next())
            step(m_settled, i, false, Mode::Settled);
    } catch (...) {
        m_settledError = std::current_exception();
        return;
    }
    // Later boundaries need the byte before them.
    const std::size_t from = m_next;
    m_next = settle;
    keepFrom(std::max(from, settle - 1));
}

int PageScanner::scan() {
    undoTail();
    if (m_settledError) std::rethrow_exception(m_settledError);
    ++m_scan;
    Walk tail = m_settled;
    pagebytes::Candidates candidates(std::string_view(m_bytes).substr(m_next - m_base));
    for (std::size_t i = m_next + candidates.next(); i < end(); i = m_next + candidates.next())
        step(tail, i, false, Mode::Tail);
    step(tail, end(), true, Mode::Tail);
    return m_table.nextPage();
}

std::size_t PageScanner::heldBytes() const {
    return sizeof(*this) + m_bytes.capacity() + m_sums.capacity() + m_openBlock.capacity() +
           m_beforeTail.capacity() * sizeof(m_beforeTail[0]);
}
