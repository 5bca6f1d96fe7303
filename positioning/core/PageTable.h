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
    // Number of scans that met a block for this page, minus one.
    std::int32_t SeenCount;
};

// The pages of one download as the scans sorted them. The server keeps one (serverPageTable());
// its users hold the table lock around every call.
class PageTable {
  public:
    static constexpr int PageCount = 1024;
    static constexpr int PageSize = 256;
    static constexpr std::size_t ImageSize = std::size_t(PageCount) * PageSize;
    // A page this many times met while bad is no longer asked for.
    static constexpr int SeenLimit = 3;

    PageTable() { ClearPageTable(); }

    // Resets every record; the last page number stays.
    void ClearPageTable();
    // Sorts the blocks of the whole received download (still link-escaped, repeat replies appended
    // after the end markers) into the table and returns the page to ask for again, or -1.
    // Throws ConversionError for a page number or end-marker number that is not BCD; the records
    // of the blocks before it stay updated.
    int ScanPages(std::string_view buffer);
    // Writes the page image (ImageSize bytes) into buffer from position 0, growing it when shorter.
    void WritePageImage(std::string& buffer) const;
    std::string pageImage() const;

    const PageRec& record(int page) const { return m_records.at(static_cast<std::size_t>(page)); }
    std::int32_t lastPageNumber() const { return m_lastPageNumber; }

  private:
    void takeBlock(std::string_view d, std::size_t header, std::size_t boundary);
    int nextPage() const;

    std::array<PageRec, PageCount> m_records;
    std::int32_t m_lastPageNumber = 0;
    // The scan that last met each page, so a page counts once per scan.
    std::array<std::uint32_t, PageCount> m_metInScan{};
    std::uint32_t m_scan = 0;
    std::string m_unescaped;
};

// The one page table of the server process.
PageTable& serverPageTable();
