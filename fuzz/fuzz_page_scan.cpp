// A received download (still escaped, repeat replies appended) sorted into the page table, and the
// test for its end markers.
#include "Conversions.h"
#include "LinkCommands.h"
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
    return 0;
}
