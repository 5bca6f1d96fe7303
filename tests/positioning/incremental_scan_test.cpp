// The checks kept up as a download arrives must answer exactly what the whole-text checks answer for
// the bytes so far, whatever pieces the bytes come in.
#include "Conversions.h"
#include "DeviceLink.h"
#include "LinkCommands.h"
#include "LinkEscaping.h"
#include "PageScanner.h"
#include "PageTable.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {
namespace incremental_scan_test {

// What IsDataComplete answered: complete with its last page, incomplete, or a conversion failure.
struct Answer {
    bool complete = false;
    int lastPage = -1;
    bool failed = false;
    bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
    return os << (a.failed ? "failed" : a.complete ? "complete " + std::to_string(a.lastPage) : "incomplete");
}

template <typename F> Answer answerOf(F f) {
    Answer a;
    try {
        a.complete = f(a.lastPage);
        if (!a.complete) a.lastPage = -1;
    } catch (const ConversionError&) {
        a.failed = true;
        a.lastPage = -1;
    }
    return a;
}

std::string bcd4(int v) {
    return {static_cast<char>((v / 1000 % 10) * 16 + v / 100 % 10),
            static_cast<char>((v / 10 % 10) * 16 + v % 10)};
}

// Downloads as devices and hostile peers send them: good and bad blocks, blocks whose data hold
// header and marker pairs, end markers that agree or not (or are no BCD), runs of AB CD pairs, junk,
// and escapes both proper and broken.
std::string randomDownload(std::mt19937& rng) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::string unescaped;
    const int parts = 1 + pick(14);
    for (int k = 0; k < parts; ++k) {
        switch (pick(9)) {
        case 0:
        case 1:
            unescaped += PageBlock(pick(6), pick(4) != 0, pick(3) == 0);
            break;
        case 2: // a block cut short
            unescaped += PageBlock(pick(6), true).substr(0, static_cast<std::size_t>(pick(261)));
            break;
        case 3: {
            const int page = pick(6);
            unescaped += "\xDC\xBA" + bcd4(page);
            if (pick(2)) unescaped += std::string(static_cast<std::size_t>(pick(260)), '\x11');
            unescaped += "\xDC\xBA" + bcd4(pick(3) ? page : page + 1);
            break;
        }
        case 4:
            unescaped += std::string("\xDC\xBA\x1A\x00", 4); // no BCD
            break;
        case 5:
            for (int n = pick(300); n > 0; --n)
                unescaped += "\xAB\xCD";
            break;
        case 6:
            for (int n = pick(40); n > 0; --n)
                unescaped += static_cast<char>(rng());
            break;
        case 7:
            unescaped += std::string("\xAB\xCD\x10\x03\x1B", 5);
            break;
        default:
            unescaped += PageBlock(1024 + pick(10), true); // a page with no record
            break;
        }
    }
    std::string escaped = EscapeText(unescaped);
    // Escapes the link never sends: unknown codes and a lone one at the end.
    if (pick(3) == 0)
        escaped.insert(static_cast<std::size_t>(pick(static_cast<int>(escaped.size()) + 1)), "\x1B\x7F");
    if (pick(4) == 0) escaped += '\x1B';
    return escaped;
}

// Cut points: every byte, or random pieces from one byte to a few blocks.
std::vector<std::size_t> cuts(std::mt19937& rng, std::size_t size, bool everyByte) {
    std::vector<std::size_t> out;
    for (std::size_t at = 0; at < size;) {
        at += everyByte ? 1 : 1 + rng() % (rng() % 4 == 0 ? 1200 : 40);
        out.push_back(std::min(at, size));
    }
    return out;
}

void expectSameTables(const PageTable& oracle, const PageTable& incremental, const std::string& where) {
    ASSERT_EQ(oracle.lastPageNumber(), incremental.lastPageNumber()) << where;
    for (int p = 0; p < PageTable::PageCount; ++p) {
        const PageRec& a = oracle.record(p);
        const PageRec& b = incremental.record(p);
        ASSERT_TRUE(a.Data == b.Data && a.ChecksumOk == b.ChecksumOk && a.Checksum == b.Checksum &&
                    a.PageNo == b.PageNo && a.SeenCount == b.SeenCount)
            << where << ", page " << p << ": seen " << a.SeenCount << "/" << b.SeenCount << ", ok "
            << a.ChecksumOk << "/" << b.ChecksumOk;
    }
}

int goodRecords(const PageTable& table) {
    int good = 0;
    for (int p = 0; p < PageTable::PageCount; ++p)
        good += table.record(p).ChecksumOk;
    return good;
}

// Both checks over the same pieces; the whole-text functions see the whole prefix each time. The
// scanner's count of good pages, which the window shows as the download arrives, is its table's.
void compare(const std::string& download, const std::vector<std::size_t>& cutPoints, std::mt19937& rng,
             const std::string& name) {
    DataCompleteness ends;
    PageScanner scanner;
    PageTable oracle;
    bool scanFailed = false;
    std::size_t from = 0;
    for (std::size_t cut : cutPoints) {
        const std::string_view piece = std::string_view(download).substr(from, cut - from);
        const std::string_view prefix = std::string_view(download).substr(0, cut);
        from = cut;
        const std::string where =
            name + ", " + std::to_string(cut) + " of " + std::to_string(download.size());

        const Answer expected = answerOf([&](int& lp) { return IsDataComplete(prefix, lp); });
        const Answer got = answerOf([&](int& lp) { return ends.feed(piece, lp); });
        ASSERT_EQ(got, expected) << where;

        scanner.append(piece);
        ASSERT_EQ(scanner.goodPages(), goodRecords(scanner.table())) << where;
        // The server scans once the download is complete and after each repeat reply: here at
        // random points, and always at the end.
        if (scanFailed || (rng() % 3 != 0 && cut != download.size())) continue;
        std::optional<int> wanted, found;
        try {
            wanted = oracle.ScanPages(prefix);
        } catch (const ConversionError&) {
        }
        try {
            found = scanner.scan();
        } catch (const ConversionError&) {
        }
        ASSERT_EQ(found, wanted) << where;
        ASSERT_EQ(scanner.goodPages(), goodRecords(scanner.table())) << where;
        if (!wanted) {
            scanFailed = true; // a failed scan ends the download: the records no longer matter
            continue;
        }
        expectSameTables(oracle, scanner.table(), where);
    }
}

TEST(IncrementalChecks, AgreeWithTheWholeTextChecksOnEveryPrefix) {
    std::mt19937 rng(20261214);
    for (int round = 0; round < 400; ++round) {
        const std::string download = randomDownload(rng);
        SCOPED_TRACE(round);
        compare(download, cuts(rng, download.size(), round % 4 == 0), rng, "round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

// A real download with its repeat replies appended after the end markers, in pieces as a socket
// would deliver them.
TEST(IncrementalChecks, AgreeOnRealDownloadsWithRepeatRepliesInRandomPieces) {
    std::mt19937 rng(17);
    for (int round = 0; round < 30; ++round) {
        DeviceOptions options;
        options.pages = 1 + static_cast<int>(rng() % 300);
        options.pairsInData = round % 2 == 0;
        for (int k = 0; k < 3; ++k)
            options.badPages.insert(static_cast<int>(rng() % static_cast<unsigned>(options.pages)));
        DeviceLink device(options, "WX12345");
        std::string bytes = device.Receive("\xAD" + EscapeText(std::string(8, '\x01'))).bytes;
        for (int page : options.badPages)
            bytes += device.Receive("\xAC" + EscapeText(bcd4(page))).bytes;
        SCOPED_TRACE(round);
        compare(bytes, cuts(rng, bytes.size(), false), rng, "device round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

TEST(IncrementalChecks, StreamUnescapingMatchesTheWholeText) {
    const std::string text("a\x1B\x02"
                           "b\x1B\x7F\x1B\x1B\x1B\x04\x1B",
                           12);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        for (const LoneEscape lone : {LoneEscape::Keep, LoneEscape::Drop}) {
            StreamUnescaper unescaper(lone);
            std::string out;
            unescaper.feed(text.substr(0, cut), out);
            const std::string prefixWhole = lone == LoneEscape::Keep ? UnescapeText(text.substr(0, cut))
                                                                     : UnescapeStream(text.substr(0, cut));
            EXPECT_EQ(out + (lone == LoneEscape::Keep && unescaper.escapePending() ? "\x1B" : ""),
                      prefixWhole)
                << cut;
            unescaper.feed(text.substr(cut), out);
            EXPECT_EQ(out + (lone == LoneEscape::Keep && unescaper.escapePending() ? "\x1B" : ""),
                      lone == LoneEscape::Keep ? UnescapeText(text) : UnescapeStream(text))
                << cut;
        }
    }
}

} // namespace incremental_scan_test
} // namespace
