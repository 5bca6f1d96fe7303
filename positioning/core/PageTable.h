#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct PageRec {
    std::array<unsigned char, 256> Data;
    bool ChecksumOk;
    int Checksum;
    std::int32_t PageNo;
    // Blocks of this page in the download (its first block and each repeat reply) met by the
    // latest scan, minus one.
    std::int32_t SeenCount;
};

// The pages of one download as the scans sorted them; each download has its own.
class PageTable {
  public:
    static constexpr int PageCount = 1024;
    static constexpr int PageSize = 256;
    static constexpr std::size_t ImageSize = std::size_t(PageCount) * PageSize;
    static constexpr int BlockSize = 261;
    // A page whose blocks were met this many times more than once while bad is no longer asked for.
    static constexpr int SeenLimit = 3;

    PageTable() { ClearPageTable(); }

    // Resets every record; the last page number stays.
    void ClearPageTable();
    // Sorts the blocks of the whole received download (still link-escaped, repeat replies appended
    // after the end markers) into the table and returns the page to ask for again, or -1.
    // Throws ConversionError for a page number or end-marker number that is not BCD; the records
    // of the blocks before it stay updated.
    int ScanPages(std::string_view buffer);
    // The first page from 0 to the last page number still bad, or -1: a download must not be
    // stored while there is one.
    int firstBadPage() const;
    // Writes the page image (ImageSize bytes) into buffer from position 0, growing it when shorter.
    void WritePageImage(std::string& buffer) const;
    std::string pageImage() const;

    const PageRec& record(int page) const { return m_records.at(static_cast<std::size_t>(page)); }
    std::int32_t lastPageNumber() const { return m_lastPageNumber; }

  private:
    friend class PageScanner;
    void takeBlock(std::string_view d, std::size_t header, std::size_t checksumAt, bool good);
    int nextPage() const;
    int lastTablePage() const;

    std::array<PageRec, PageCount> m_records;
    std::int32_t m_lastPageNumber = 0;
    // The scan that last met each page: its first block in a scan starts the page's count again.
    std::array<std::uint32_t, PageCount> m_metInScan{};
    std::uint32_t m_scan = 0;
    std::string m_unescaped;
};

// Whether a whole block starts at d[header] (unescaped): a header and 261 bytes whose checksum
// holds. Such a block is taken whole, header or marker pairs in its page data included.
bool IsWholeGoodBlock(std::string_view d, std::size_t header);
