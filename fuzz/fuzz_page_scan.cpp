// A received download (still escaped, repeat replies appended) sorted into the page table, and the
// test for its end markers; the same bytes fed in pieces to the checks kept up as a download arrives
// must answer exactly what the whole-text checks answer for each prefix.
#include "Conversions.h"
#include "LinkCommands.h"
#include "PageScanner.h"
#include "PageTable.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::optional<int> scan(PageTable& table, std::string_view download) {
    try {
        return table.ScanPages(download);
    } catch (const ConversionError&) {
        return std::nullopt;
    }
}

std::optional<int> scan(PageScanner& scanner) {
    try {
        return scanner.scan();
    } catch (const ConversionError&) {
        return std::nullopt;
    }
}

// 1: complete, 0: not, -1: a conversion failure; lastPage as left.
int complete(auto&& f, int& lastPage) {
    try {
        return f(lastPage) ? 1 : 0;
    } catch (const ConversionError&) {
        return -1;
    }
}

bool sameRecords(const PageTable& a, const PageTable& b) {
    if (a.lastPageNumber() != b.lastPageNumber()) return false;
    for (int p = 0; p < PageTable::PageCount; ++p) {
        const PageRec& x = a.record(p);
        const PageRec& y = b.record(p);
        if (x.Data != y.Data || x.ChecksumOk != y.ChecksumOk || x.Checksum != y.Checksum ||
            x.PageNo != y.PageNo || x.SeenCount != y.SeenCount)
            return false;
    }
    return true;
}

// The bytes fed in pieces whose sizes come from the input's own bytes, the scan run at some of the
// cuts, both compared with the whole-text checks of the prefix at every cut.
void feedInPieces(std::string_view download, PageTable& oracle) {
    DataCompleteness ends;
    static std::optional<PageScanner> storage;
    PageScanner& scanner = storage.emplace();
    bool scanFailed = false;
    std::size_t from = 0;
    std::uint32_t state = 2166136261u;
    for (std::size_t k = 0; k < download.size(); ++k)
        state = (state ^ static_cast<unsigned char>(download[k])) * 16777619u;
    while (from < download.size()) {
        state = state * 1103515245u + 12345u;
        const std::size_t piece = 1 + (state >> 16) % ((state & 3) == 0 ? 700 : 23);
        const std::size_t cut = std::min(download.size(), from + piece);
        const std::string_view prefix = download.substr(0, cut);
        int wantedPage = -2, gotPage = -2;
        const int wanted = complete([&](int& lp) { return IsDataComplete(prefix, lp); }, wantedPage);
        const int got =
            complete([&](int& lp) { return ends.feed(download.substr(from, cut - from), lp); }, gotPage);
        check(wanted == got && wantedPage == gotPage);
        scanner.append(download.substr(from, cut - from));
        from = cut;
        if (scanFailed || ((state >> 8) % 3 != 0 && cut != download.size())) continue;
        const auto expected = scan(oracle, prefix);
        check(scan(scanner) == expected);
        if (!expected) {
            scanFailed = true;
            continue;
        }
        check(sameRecords(oracle, scanner.table()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view download(reinterpret_cast<const char*>(data), size);
    // A fresh table (clearing keeps the last page number, and each input must stand alone), built
    // in the same place every time: a new quarter megabyte per input would cost more than the scan.
    static std::optional<PageTable> storage;
    PageTable* const table = &storage.emplace();

    const auto page = scan(*table, download);
    if (page) {
        check(*page >= -1 && *page < PageTable::PageCount);
        if (*page >= 0) check(!table->record(*page).ChecksumOk);
        const int bad = table->firstBadPage();
        check(bad >= -1 && bad < PageTable::PageCount);
        check(bad >= 0 || *page == -1);
        for (int p = 0; p < PageTable::PageCount; ++p)
            check(table->record(p).PageNo == -1 || table->record(p).PageNo == p);
        // Scanning the same download again uses up no page's chances.
        check(scan(*table, download) == page);
    }

    int lastPage = -2;
    try {
        if (IsDataComplete(download, lastPage))
            check(lastPage >= 0 && lastPage <= 9999);
        else
            check(lastPage == -2);
    } catch (const ConversionError&) {
    }

    feedInPieces(download, storage.emplace());
    return 0;
}
