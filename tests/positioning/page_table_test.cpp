#include "Conversions.h"
#include "LinkEscaping.h"
#include "PageTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {
namespace page_table_test {

std::string bytes(std::initializer_list<unsigned char> list) {
    return std::string(list.begin(), list.end());
}

std::string bcd(int number) {
    return bytes({static_cast<unsigned char>((number / 1000) << 4 | (number / 100 % 10)),
                  static_cast<unsigned char>((number / 10 % 10) << 4 | (number % 10))});
}

// Page data that hold every byte the link escapes but never a header or marker pair.
std::string pageData(int page) {
    std::string data(256, '\0');
    for (int k = 0; k < 256; ++k)
        data[static_cast<std::size_t>(k)] = static_cast<char>((page * 7 + k * 3) % 0x70);
    return data;
}

std::string block(int page, const std::string& data, bool goodChecksum = true) {
    std::string b = bytes({0xAB, 0xCD}) + bcd(page) + data;
    unsigned sum = 0;
    for (unsigned char c : b)
        sum += c;
    return b + static_cast<char>(goodChecksum ? sum & 0xFF : (sum + 1) & 0xFF);
}

std::string block(int page, bool goodChecksum = true) {
    return block(page, pageData(page), goodChecksum);
}

std::string marker(int last) {
    return bytes({0xDC, 0xBA}) + bcd(last);
}

std::string download(const std::vector<std::string>& blocks, int last) {
    std::string plain;
    for (const std::string& b : blocks)
        plain += b;
    return EscapeText(plain + marker(last) + marker(last));
}

bool sameData(const PageRec& rec, const std::string& data) {
    return std::string(rec.Data.begin(), rec.Data.end()) == data;
}

TEST(PageTable, ClearedTable) {
    PageTable table;
    for (int page : {0, 511, 1023}) {
        const PageRec& rec = table.record(page);
        EXPECT_TRUE(sameData(rec, std::string(256, '\xFF')));
        EXPECT_FALSE(rec.ChecksumOk);
        EXPECT_EQ(rec.Checksum, 0);
        EXPECT_EQ(rec.PageNo, -1);
        EXPECT_EQ(rec.SeenCount, -1);
    }
    EXPECT_EQ(table.lastPageNumber(), 0);
    EXPECT_EQ(table.pageImage(), std::string(PageTable::ImageSize, '\xFF'));
}

TEST(ScanPages, CompleteDownload) {
    PageTable table;
    EXPECT_EQ(table.ScanPages(download({block(0), block(1), block(2)}, 2)), -1);
    EXPECT_EQ(table.lastPageNumber(), 2);
    for (int page : {0, 1, 2}) {
        const PageRec& rec = table.record(page);
        EXPECT_TRUE(rec.ChecksumOk);
        EXPECT_EQ(rec.PageNo, page);
        EXPECT_EQ(rec.SeenCount, 0);
        EXPECT_EQ(rec.Checksum, static_cast<unsigned char>(block(page).back()));
        EXPECT_TRUE(sameData(rec, pageData(page)));
    }
    EXPECT_EQ(table.record(3).SeenCount, -1);
}

TEST(ScanPages, BadMissingAndUnannouncedPages) {
    struct Case {
        const char* what;
        std::vector<std::string> blocks;
        int last;
        int result;
    };
    const std::vector<Case> cases = {
        {"wrong checksum", {block(0), block(1, false), block(2)}, 2, 1},
        {"page missing", {block(0), block(2)}, 2, 1},
        {"marker announces more", {block(0), block(1), block(2)}, 5, 3},
        {"blocks out of order", {block(2), block(0), block(1)}, 2, -1},
        {"nothing delivered", {}, 0, 0},
        {"cut short by the next header", {block(0), block(1).substr(0, 200), block(2)}, 2, 1},
        {"bad and longer than 261 bytes", {block(0), block(1, false) + "xyz", block(2)}, 2, 1},
        // A whole good block ends after its 261 bytes; what follows up to the next pair is no block.
        {"good, stray bytes after it", {block(0), block(1) + "xyz", block(2)}, 2, -1},
    };
    for (const Case& c : cases) {
        PageTable table;
        EXPECT_EQ(table.ScanPages(download(c.blocks, c.last)), c.result) << c.what;
        EXPECT_EQ(table.lastPageNumber(), c.last) << c.what;
    }
}

// SeenCount counts a page's blocks in the download; scanning the same blocks again counts them
// afresh and uses up no page's chances.
TEST(ScanPages, RescanCountsTheSameBlocksAgain) {
    PageTable table;
    const std::string buffer = download({block(0), block(1, false), block(2)}, 2);
    for (int scan = 1; scan <= 5; ++scan) {
        EXPECT_EQ(table.ScanPages(buffer), 1) << scan;
        for (int page : {0, 1, 2})
            EXPECT_EQ(table.record(page).SeenCount, 0) << scan << " page " << page;
    }
    EXPECT_FALSE(table.record(1).ChecksumOk);
    EXPECT_TRUE(sameData(table.record(1), pageData(1)));
}

// Pages bad in the first transfer are asked for one after another, each answered by a good repeat:
// every one of them is asked for, however many repeats came before it.
TEST(ScanPages, SeveralBadPagesAreEachAskedForUntilAllAreGood) {
    const std::set<int> bad = {1, 2, 3, 5, 6};
    std::vector<std::string> blocks;
    for (int page = 0; page < 8; ++page)
        blocks.push_back(block(page, !bad.count(page)));
    PageTable table;
    std::string buffer = download(blocks, 7);
    std::vector<int> asked;
    for (int p = table.ScanPages(buffer); p >= 0 && asked.size() < 20; p = table.ScanPages(buffer)) {
        asked.push_back(p);
        buffer += EscapeText(block(p));
    }
    EXPECT_EQ(asked, (std::vector<int>{1, 2, 3, 5, 6}));
    EXPECT_EQ(table.firstBadPage(), -1);
    for (int page = 0; page < 8; ++page) {
        EXPECT_TRUE(table.record(page).ChecksumOk) << page;
        EXPECT_EQ(table.record(page).SeenCount, bad.count(page) ? 1 : 0) << page;
    }
}

// Four bad blocks of one page reach the limit: the page is passed over, but it is still bad.
TEST(ScanPages, PageWithFourBadBlocksIsPassedOverButStaysBad) {
    PageTable table;
    std::string buffer = download({block(0), block(1, false), block(3)}, 3);
    for (int blocks = 1; blocks <= 3; ++blocks) {
        EXPECT_EQ(table.ScanPages(buffer), 1) << blocks;
        EXPECT_EQ(table.record(1).SeenCount, blocks - 1);
        buffer += EscapeText(block(1, false));
    }
    EXPECT_EQ(table.ScanPages(buffer), 2); // page 1 met a fourth time, page 2 never
    EXPECT_EQ(table.record(1).SeenCount, 3);
    EXPECT_EQ(table.record(2).SeenCount, -1);
    EXPECT_EQ(table.firstBadPage(), 1);
    buffer += EscapeText(block(2));
    EXPECT_EQ(table.ScanPages(buffer), -1);
    EXPECT_EQ(table.firstBadPage(), 1);
}

TEST(ScanPages, FirstBadPageLooksUpToTheLastPageNumber) {
    struct Case {
        const char* what;
        std::vector<std::string> blocks;
        int last;
        int firstBad;
    };
    const std::vector<Case> cases = {
        {"all good", {block(0), block(1), block(2)}, 2, -1},
        {"bad page", {block(0), block(1), block(2, false)}, 2, 2},
        {"missing page", {block(0), block(2)}, 2, 1},
        {"bad page past the last", {block(0), block(1), block(2, false)}, 1, -1},
        {"last page announced but not sent", {block(0)}, 1, 1},
    };
    for (const Case& c : cases) {
        PageTable table;
        table.ScanPages(download(c.blocks, c.last));
        EXPECT_EQ(table.firstBadPage(), c.firstBad) << c.what;
    }
}

// The link escapes only 03, 10 and 1B: recorder data may hold the header and marker pairs. A block
// whose 261 bytes check out is taken whole, pairs and all.
std::string dataWithPairs(int page) {
    std::string data = pageData(page);
    const std::vector<std::pair<std::size_t, std::string>> pairs = {
        {3, bytes({0xAB, 0xCD, 0x00, 0x07})},   // a header of a page within the download
        {40, bytes({0xDC, 0xBA, 0x00, 0x01})},  // an end marker with a BCD number
        {90, bytes({0xDC, 0xBA, 0x00, 0x01})},  // and its twin within 256 bytes
        {150, bytes({0xAB, 0xCD, 0x1A, 0xFF})}, // a header whose page number is not BCD
        {200, bytes({0xDC, 0xBA, 0xFA, 0xCE})}, // a marker whose number is not BCD
        {252, bytes({0xAB, 0xCD, 0xDC, 0xBA})}, // pairs running into the checksum
    };
    for (const auto& [at, text] : pairs)
        data.replace(at, text.size(), text);
    return data;
}

TEST(ScanPages, PairsInsideGoodPageDataAreData) {
    std::vector<std::string> blocks;
    for (int page = 0; page < 9; ++page)
        blocks.push_back(block(page, dataWithPairs(page)));
    PageTable table;
    EXPECT_EQ(table.ScanPages(download(blocks, 8)), -1);
    EXPECT_EQ(table.lastPageNumber(), 8);
    for (int page = 0; page < 9; ++page) {
        EXPECT_TRUE(table.record(page).ChecksumOk) << page;
        EXPECT_EQ(table.record(page).SeenCount, 0) << page;
        EXPECT_TRUE(sameData(table.record(page), dataWithPairs(page))) << page;
    }
    EXPECT_EQ(table.record(9).SeenCount, -1);
}

// A bad block with a header pair inside falls back to running to the next pair; the block cut out
// of its data is replaced by the real one after it, and the good repeat, appended after the
// markers, is taken whole and repairs the page.
TEST(ScanPages, BadBlockWithAHeaderInsideIsCutThereAndRepairedByItsRepeat) {
    PageTable table;
    std::string data = pageData(1);
    data.replace(3, 4, bytes({0xAB, 0xCD, 0x00, 0x02}));
    std::string buffer = download({block(0), block(1, data, false), block(2)}, 2);
    ASSERT_EQ(table.ScanPages(buffer), 1);
    EXPECT_FALSE(table.record(1).ChecksumOk);
    EXPECT_TRUE(table.record(2).ChecksumOk);
    EXPECT_EQ(table.record(2).SeenCount, 1);
    buffer += EscapeText(block(1, data));
    EXPECT_EQ(table.ScanPages(buffer), -1);
    EXPECT_TRUE(sameData(table.record(1), data));
    EXPECT_TRUE(sameData(table.record(2), pageData(2)));
    EXPECT_EQ(table.firstBadPage(), -1);
}

TEST(ScanPages, NonBcdPageNumberFails) {
    PageTable table;
    std::string bad = block(2);
    bad.replace(2, 2, bytes({0x00, 0x1A}));
    EXPECT_THROW(table.ScanPages(download({block(0), bad, block(1)}, 2)), ConversionError);
    EXPECT_TRUE(table.record(0).ChecksumOk); // blocks before the failing one stay stored
    EXPECT_EQ(table.record(1).SeenCount, -1);
    EXPECT_EQ(table.lastPageNumber(), 0);

    PageTable other;
    EXPECT_THROW(other.ScanPages(EscapeText(block(0) + bytes({0xDC, 0xBA, 0x0F, 0x00}))), ConversionError);
}

TEST(ScanPages, HeaderInTheLastFourBytesOpensNoBlock) {
    PageTable table;
    // Four bytes: no block. A whole good block 0 before them stays good; a bad one runs to the end
    // of the buffer.
    table.ScanPages(EscapeText(block(0) + bytes({0xAB, 0xCD, 0x00, 0x01})));
    EXPECT_TRUE(table.record(0).ChecksumOk);
    EXPECT_EQ(table.record(1).SeenCount, -1);
    table.ClearPageTable();
    table.ScanPages(EscapeText(block(0, false) + bytes({0xAB, 0xCD, 0x00, 0x01})));
    EXPECT_FALSE(table.record(0).ChecksumOk);
    EXPECT_EQ(table.record(0).Checksum, 0x01);
    EXPECT_EQ(table.record(1).SeenCount, -1);
    // Five bytes: the header opens a block, which closes block 0 right after its checksum.
    table.ClearPageTable();
    table.ScanPages(EscapeText(block(0) + bytes({0xAB, 0xCD, 0x00, 0x01, 0x00})));
    EXPECT_TRUE(table.record(0).ChecksumOk);
    EXPECT_EQ(table.record(1).SeenCount, 0);
    EXPECT_FALSE(table.record(1).ChecksumOk);
}

TEST(ScanPages, UnknownEscapeBetweenBlocksIsDropped) {
    PageTable table;
    const std::string buffer = EscapeText(block(0)) + bytes({0x1B, 0x41}) +
                               EscapeText(block(1) + marker(1) + marker(1)) + bytes({0x1B});
    EXPECT_EQ(table.ScanPages(buffer), -1);
    EXPECT_TRUE(table.record(0).ChecksumOk);
    EXPECT_TRUE(table.record(1).ChecksumOk);
}

// Repeat replies are appended after the end markers; they must be able to repair a page.
TEST(ScanPages, RepeatedPageAfterTheMarkersReplacesTheBadRecord) {
    PageTable table;
    std::string buffer = download({block(0), block(1, false), block(2)}, 2);
    ASSERT_EQ(table.ScanPages(buffer), 1);
    std::string repeated = pageData(1);
    repeated[0] = 'R';
    buffer += EscapeText(block(1, repeated));
    EXPECT_EQ(table.ScanPages(buffer), -1);
    EXPECT_TRUE(table.record(1).ChecksumOk);
    EXPECT_TRUE(sameData(table.record(1), repeated));
    EXPECT_EQ(table.record(1).SeenCount, 1); // two blocks of page 1 in the download
    // The markers open no block: the last page keeps its own data.
    EXPECT_TRUE(table.record(2).ChecksumOk);
    EXPECT_TRUE(sameData(table.record(2), pageData(2)));
    EXPECT_EQ(table.record(2).SeenCount, 0);
    EXPECT_EQ(table.lastPageNumber(), 2);
}

// The session asks for the same page a third time only to give up: a page that stays bad must
// be offered again, not passed over and stored bad.
TEST(ScanPages, PageBadThroughItsRepeatsIsOfferedEachTime) {
    PageTable table;
    std::string buffer = download({block(0), block(1, false), block(2)}, 2);
    for (int scan = 1; scan <= 3; ++scan) {
        EXPECT_EQ(table.ScanPages(buffer), 1) << scan;
        EXPECT_EQ(table.record(1).SeenCount, scan - 1) << scan;
        buffer += EscapeText(block(1, false));
    }
}

TEST(ScanPages, BadRepeatIsAskedAgainAndLaterMarkersCountNot) {
    PageTable table;
    std::string buffer = download({block(0), block(1, false), block(2, false)}, 2);
    ASSERT_EQ(table.ScanPages(buffer), 1);
    buffer += EscapeText(block(1, false)); // still bad
    EXPECT_EQ(table.ScanPages(buffer), 1);
    buffer += EscapeText(block(1) + marker(7));
    EXPECT_EQ(table.ScanPages(buffer), 2);
    EXPECT_EQ(table.lastPageNumber(), 2);
    buffer += EscapeText(block(2));
    EXPECT_EQ(table.ScanPages(buffer), -1);
}

TEST(ScanPages, PageNumbersBeyondTheTableTouchNoRecord) {
    PageTable table;
    EXPECT_EQ(table.ScanPages(download({block(0), block(1024), block(1500), block(9999), block(1)}, 1)), -1);
    EXPECT_EQ(table.pageImage().substr(512), std::string(PageTable::ImageSize - 512, '\xFF'));
    for (int page = 2; page < PageTable::PageCount; ++page)
        ASSERT_EQ(table.record(page).SeenCount, -1) << page;

    // A last page number above the table is taken as the table's last page.
    std::vector<std::string> all;
    for (int page = 0; page < PageTable::PageCount; ++page)
        all.push_back(block(page));
    PageTable full;
    EXPECT_EQ(full.ScanPages(download(all, 5000)), -1);
    EXPECT_EQ(full.lastPageNumber(), 5000);
    all.pop_back();
    PageTable short1;
    EXPECT_EQ(short1.ScanPages(download(all, 9999)), 1023);
}

TEST(ScanPages, BlockRunningPastTheEndIsBad) {
    struct Case {
        const char* what;
        std::string buffer;
    };
    const std::string partial = block(1).substr(0, 100);
    const std::vector<Case> cases = {
        {"data cut by the end", EscapeText(block(0) + partial)},
        {"checksum missing", EscapeText(block(0) + block(1).substr(0, 260))},
        {"block then marker with nothing after", EscapeText(block(0) + partial + marker(1))},
    };
    for (const Case& c : cases) {
        PageTable table;
        table.ScanPages(c.buffer);
        EXPECT_TRUE(table.record(0).ChecksumOk) << c.what;
        EXPECT_FALSE(table.record(1).ChecksumOk) << c.what;
        EXPECT_EQ(table.record(1).SeenCount, 0) << c.what;
        // What arrived is kept, the rest reads as never filled.
        const std::string data(table.record(1).Data.begin(), table.record(1).Data.end());
        EXPECT_EQ(data.substr(0, 20), pageData(1).substr(0, 20)) << c.what;
    }
    PageTable table;
    table.ScanPages(EscapeText(block(0) + partial));
    const std::string data(table.record(1).Data.begin(), table.record(1).Data.end());
    EXPECT_EQ(data, pageData(1).substr(0, 96) + std::string(160, '\xFF'));
    // A marker with no block open and too few bytes after it reads nothing beyond the buffer.
    PageTable lone;
    EXPECT_EQ(lone.ScanPages(EscapeText(marker(0).substr(0, 3))), 0);
    EXPECT_EQ(lone.record(0).SeenCount, -1);
}

TEST(ScanPages, LastPageNumberSurvivesClearAndScansWithoutMarker) {
    PageTable table;
    table.ScanPages(download({block(0)}, 4));
    table.ClearPageTable();
    EXPECT_EQ(table.lastPageNumber(), 4);
    EXPECT_EQ(table.ScanPages(EscapeText(block(0) + block(1))), 2);
    EXPECT_EQ(table.lastPageNumber(), 4);
}

TEST(WritePageImage, PagesInOrderAndUnfilledAsFF) {
    PageTable table;
    table.ScanPages(download({block(0)}, 0));
    const std::string image = table.pageImage();
    ASSERT_EQ(image.size(), PageTable::ImageSize);
    EXPECT_EQ(image.substr(0, 256), pageData(0));
    EXPECT_EQ(image.substr(256), std::string(PageTable::ImageSize - 256, '\xFF'));

    table.ScanPages(download({block(1023), block(5)}, 0));
    std::string longer(PageTable::ImageSize + 10, 'x');
    table.WritePageImage(longer);
    EXPECT_EQ(longer.substr(5 * 256, 256), pageData(5));
    EXPECT_EQ(longer.substr(1023 * 256, 256), pageData(1023));
    EXPECT_EQ(longer.substr(PageTable::ImageSize), "xxxxxxxxxx");
}

// The scan byte by byte, as plainly as it can be written, to hold the sixteen-byte scan against.
struct ReferenceTable {
    std::vector<std::string> data = std::vector<std::string>(1024, std::string(256, '\xFF'));
    std::vector<bool> ok = std::vector<bool>(1024, false);
    std::vector<int> checksum = std::vector<int>(1024, 0);
    std::vector<int> pageNo = std::vector<int>(1024, -1);
    std::vector<int> seen = std::vector<int>(1024, -1);
    std::vector<bool> metInThisScan = std::vector<bool>(1024, false);
    static constexpr std::size_t wholeBlock = 261;
    int last = 0;

    static int bcdAt(const std::string& d, std::size_t i) { return BcdByte(d[i]) * 100 + BcdByte(d[i + 1]); }

    static bool sumMatches(const std::string& d, std::size_t h, std::size_t checksumAt) {
        if (h + 4 + 256 > d.size()) return false;
        unsigned sum = 0;
        for (std::size_t k = h; k < h + 260; ++k)
            sum += static_cast<unsigned char>(d[k]);
        return (sum & 0xFF) == static_cast<unsigned char>(d[checksumAt]);
    }

    static bool whole(const std::string& d, std::size_t h) {
        return h + wholeBlock <= d.size() && sumMatches(d, h, h + wholeBlock - 1);
    }

    // The block at h with its checksum at d[c].
    void take(const std::string& d, std::size_t h, std::size_t c) {
        const int p = bcdAt(d, h + 2);
        if (p >= 1024) return;
        const std::size_t u = static_cast<std::size_t>(p);
        data[u] = d.substr(h + 4, 256);
        data[u].resize(256, '\xFF');
        ok[u] = sumMatches(d, h, c);
        checksum[u] = static_cast<unsigned char>(d[c]);
        pageNo[u] = p;
        seen[u] = metInThisScan[u] ? seen[u] + 1 : 0;
        metInThisScan[u] = true;
    }

    // The link unescaping of the scan: a known escape gives its byte, an unknown one is dropped
    // with its code, a lone one at the end is dropped.
    static std::string unescape(const std::string& buffer) {
        std::string d;
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            if (buffer[i] != '\x1B') {
                d += buffer[i];
            } else if (i + 1 < buffer.size()) {
                const char code = buffer[++i];
                if (code == '\x04') d += '\x10';
                if (code == '\x1B') d += '\x1B';
                if (code == '\x02') d += '\x03';
            }
        }
        return d;
    }

    int scan(const std::string& buffer) {
        metInThisScan.assign(1024, false);
        const std::string d = unescape(buffer);
        const std::size_t n = d.size();
        auto is = [&](std::size_t i, unsigned char a, unsigned char b) {
            return static_cast<unsigned char>(d[i]) == a && static_cast<unsigned char>(d[i + 1]) == b;
        };
        bool open = false, markerMet = false;
        std::size_t h = 0;
        for (std::size_t i = 0; i <= n; ++i) {
            const bool atEnd = i == n;
            const bool header = !atEnd && i + 4 < n && is(i, 0xAB, 0xCD);
            const bool marker = !atEnd && i + 1 < n && is(i, 0xDC, 0xBA);
            if (!atEnd && !header && !marker) continue;
            if (open) take(d, h, i - 1);
            open = false;
            if (atEnd) break;
            if (marker) {
                if (!markerMet && i + 3 < n) last = bcdAt(d, i + 2);
                markerMet = true;
            } else if (whole(d, i)) {
                take(d, i, i + wholeBlock - 1);
                i += wholeBlock - 1;
            } else {
                open = true;
                h = i;
            }
        }
        for (int p = 0; p <= std::min(last, 1023); ++p)
            if (!ok[static_cast<std::size_t>(p)] && seen[static_cast<std::size_t>(p)] < 3) return p;
        return -1;
    }
};

TEST(ScanPages, AgreesWithAByteByByteScanOnRandomDownloads) {
    std::mt19937 random(11);
    auto pick = [&](unsigned below) { return static_cast<unsigned>(random() % below); };
    int failures = 0;
    for (int round = 0; round < 400; ++round) {
        std::string plain;
        const unsigned pieces = 1 + pick(40);
        for (unsigned k = 0; k < pieces; ++k) {
            switch (pick(9)) {
            case 0:
            case 1:
            case 2:
                plain += block(static_cast<int>(pick(12)));
                break;
            case 3:
                plain += block(static_cast<int>(pick(12)), false);
                break;
            case 4:
                plain += block(static_cast<int>(pick(12))).substr(0, pick(261));
                break;
            case 5:
                plain += marker(static_cast<int>(pick(20)));
                break;
            case 6:
                plain += block(pick(2) ? 1000 + static_cast<int>(pick(9000)) : static_cast<int>(pick(1024)));
                break;
            case 7: {
                // Page data holding pairs; mostly good, sometimes bad or cut.
                const int page = static_cast<int>(pick(12));
                const std::string b = block(page, dataWithPairs(page), pick(3) != 0);
                plain += pick(4) ? b : b.substr(0, pick(261));
                break;
            }
            default: {
                // Loose bytes, rich in marker halves, escapes and non-BCD digits.
                const char loose[] = {'\xAB', '\xCD', '\xDC', '\xBA', '\x1B', '\x1A', '\x00', '\x99'};
                for (unsigned b = pick(12); b > 0; --b)
                    plain += loose[pick(8)];
            }
            }
        }
        std::string buffer = EscapeText(plain);
        if (pick(4) == 0) buffer.insert(pick(static_cast<unsigned>(buffer.size()) + 1), "\x1B\x41");
        if (pick(4) == 0) buffer += '\x1B';

        PageTable table;
        ReferenceTable reference;
        int expected = -2, got = -2;
        bool expectedThrow = false, gotThrow = false;
        try {
            expected = reference.scan(buffer);
        } catch (const ConversionError&) {
            expectedThrow = true;
        }
        try {
            got = table.ScanPages(buffer);
        } catch (const ConversionError&) {
            gotThrow = true;
        }
        failures += expectedThrow;
        ASSERT_EQ(gotThrow, expectedThrow) << round;
        ASSERT_EQ(got, expected) << round;
        ASSERT_EQ(table.lastPageNumber(), reference.last) << round;
        for (std::size_t p = 0; p < 1024; ++p) {
            const PageRec& rec = table.record(static_cast<int>(p));
            ASSERT_TRUE(sameData(rec, reference.data[p])) << round << " page " << p;
            ASSERT_EQ(rec.ChecksumOk, reference.ok[p]) << round << " page " << p;
            ASSERT_EQ(rec.Checksum, reference.checksum[p]) << round << " page " << p;
            ASSERT_EQ(rec.PageNo, reference.pageNo[p]) << round << " page " << p;
            ASSERT_EQ(rec.SeenCount, reference.seen[p]) << round << " page " << p;
        }
    }
    // Both kinds of run were met.
    EXPECT_GT(failures, 10);
    EXPECT_LT(failures, 390);
}

} // namespace page_table_test
} // namespace
