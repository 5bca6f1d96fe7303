#pragma once

#include "LinkEscaping.h"
#include "PageTable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ScanPages for a download that grows at its end: the download as it arrives, then each repeat
// reply. append() takes each piece as it comes and sorts into the table what no later byte can
// change; scan() settles the rest, at most a block long, and answers what ScanPages of all the
// pieces so far would answer on a table scanned the same way at each earlier scan(), records and
// last page number included. Every byte is unescaped once and looked at a bounded number of times,
// and no more than a block and the latest piece of the download is kept.
class PageScanner {
  public:
    void append(std::string_view escaped);
    // Throws ConversionError where ScanPages would; a block that failed in the settled part keeps
    // failing every later scan, as it would in a scan of the whole download.
    int scan();
    const PageTable& table() const { return m_table; }
    // Pages of the table whose checksum holds, as far as the bytes so far are sorted (all of them
    // after scan()); kept up as they change, not counted.
    int goodPages() const { return m_goodPages; }
    // What the scanner holds in memory, in bytes.
    std::size_t heldBytes() const;

  private:
    // Where a pass over the bytes stands between two positions.
    struct Walk {
        bool blockOpen = false;
        std::size_t header = 0;
        bool markerMet = false;
        std::size_t inside = 0; // pairs before this lie in the data of a block taken whole
    };
    enum class Mode { Settled, Tail };

    std::size_t end() const { return m_base + m_bytes.size(); }
    unsigned char at(std::size_t position) const {
        return static_cast<unsigned char>(m_bytes[position - m_base]);
    }
    // The low byte of the sum of the block's first 260 bytes; the caller knows they have all arrived.
    unsigned blockSum(std::size_t header) const;
    std::string_view blockBytes(std::size_t header) const;
    void step(Walk& walk, std::size_t i, bool atEnd, Mode mode);
    void take(std::size_t header, unsigned char checksum, bool good, Mode mode);
    void undoTail();
    void keepFrom(std::size_t position);

    PageTable m_table;
    StreamUnescaper m_unescaper{LoneEscape::Drop};
    // Unescaped bytes from m_base on, with running sums (m_sums[k]: low byte of the sum of the first k).
    std::string m_bytes;
    std::vector<unsigned char> m_sums{0};
    std::size_t m_base = 0;
    // The settled pass: every position before m_next is done for good.
    std::size_t m_next = 0;
    Walk m_settled;
    // The first 260 bytes of the settled pass's open block once they are no longer kept above.
    std::string m_openBlock;
    unsigned m_openSum = 0;
    // Blocks of each page in the settled part.
    std::array<std::int32_t, PageTable::PageCount> m_settledBlocks{};
    // Blocks of each page in the tail of the latest scan.
    std::array<std::uint32_t, PageTable::PageCount> m_tailScan{};
    std::array<std::int32_t, PageTable::PageCount> m_tailBlocks{};
    std::uint32_t m_scan = 0;
    // Records as they were before the tail of the latest scan wrote them.
    std::vector<std::pair<int, PageRec>> m_beforeTail;
    std::exception_ptr m_settledError;
    int m_goodPages = 0;
};
