// The budget of download bytes: what a genuine download holds, and who gets room when it is short.
#include "DeviceLink.h"
#include "LinkCommands.h"
#include "LinkEscaping.h"
#include "ReceivedDownload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace download_budget_test {

// A block of page p whose data are 256 bytes of one value.
std::string blockOf(int p, char data) {
    std::string block = "\xAB\xCD" + PageNumberBcd(p) + std::string(256, data);
    unsigned sum = 0;
    for (const char c : block)
        sum += static_cast<unsigned char>(c);
    return block + static_cast<char>(sum & 0xFF);
}

// A full download of 1,024 pages as a device sends it, escaped, with both end markers: the
// simulator's pages (a few escapes each), or pages whose every byte must be escaped.
std::string fullDownload(bool everyByteEscaped) {
    std::string text;
    for (int p = 0; p < 1024; ++p)
        text += EscapeText(everyByteEscaped ? blockOf(p, '\x10') : PageBlock(p, true));
    const std::string marker = "\xDC\xBA" + PageNumberBcd(1023);
    return text + EscapeText(marker + marker);
}

// Taken in the pieces a socket gives (the server reads at most 16 KiB at a look, and more may wait),
// a genuine download never needs more than the share it was admitted with: a budget full of such
// downloads never holds any of them back.
TEST(DownloadBudget, AGenuineFullDownloadStaysWithinItsShare) {
    for (const bool escaped : {false, true})
        for (const std::size_t piece :
             {std::size_t(1) << 10, std::size_t(16) << 10, std::size_t(32) << 10, std::size_t(256) << 10}) {
            const std::string text = fullDownload(escaped);
            DownloadBudget budget;
            budget.setLimit(DownloadBudget::Share);
            ReceivedDownload download(budget.admit());
            for (std::size_t at = 0; at < text.size(); at += piece) {
                const std::string_view part = std::string_view(text).substr(at, piece);
                ASSERT_TRUE(download.roomFor(part.size()))
                    << "piece " << piece << " at " << at << (escaped ? ", every byte escaped" : "");
                download.take(part);
            }
            EXPECT_TRUE(download.complete()) << piece;
            EXPECT_EQ(download.pages().scan(), -1) << piece;
            EXPECT_LE(budget.highWater(), DownloadBudget::Share) << piece;
        }
}

// Downloads that find no room wait in line: each share given back goes to the first still waiting,
// who is told; one that left gets none, and a newcomer never passes those in line.
TEST(DownloadBudget, SharesGoToTheLineInTheOrderOfAsking) {
    DownloadBudget budget;
    budget.setLimit(DownloadBudget::Share + DownloadBudget::Share / 2);
    std::vector<std::string> woken;
    auto place = [&](const char* name) { return budget.line([&woken, name] { woken.push_back(name); }); };
    auto a = place("A");
    ASSERT_TRUE(a->share);
    auto b = place("B");
    auto c = place("C");
    auto d = place("D");
    EXPECT_FALSE(b->share || c->share || d->share);
    EXPECT_EQ(budget.waiting(), 3u);
    EXPECT_FALSE(budget.admit()) << "a newcomer passed the line";
    budget.leave(*c);
    EXPECT_EQ(budget.waiting(), 2u);

    a->share.reset();
    EXPECT_EQ(woken, (std::vector<std::string>{"B"}));
    ASSERT_TRUE(b->share);
    EXPECT_FALSE(d->share);
    b->share.reset();
    EXPECT_EQ(woken, (std::vector<std::string>{"B", "D"}));
    EXPECT_TRUE(d->share);
    EXPECT_FALSE(c->share);
    EXPECT_EQ(budget.waiting(), 0u);
    EXPECT_EQ(budget.held(), DownloadBudget::Share);
    d->share.reset();
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_TRUE(budget.admit());
}

} // namespace download_budget_test
} // namespace
