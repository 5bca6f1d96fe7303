#include "LinkCommands.h"

#include "Conversions.h"
#include "LinkEscaping.h"

#include <cstdio>

namespace {
const std::string_view endMarker("\xDC\xBA", 2);
constexpr const char* TooManyRepeats = "Przekroczona ilosc powtorek";

// The first end-marker pair of s that does not lie in the page data of a whole good block.
std::size_t firstEndMarker(std::string_view s) {
    std::size_t i = 0;
    while ((i = s.find_first_of("\xAB\xDC", i)) != std::string_view::npos && i + 1 < s.size()) {
        if (s.compare(i, 2, endMarker) == 0) return i;
        i += IsWholeGoodBlock(s, i) ? PageTable::BlockSize : 1;
    }
    return std::string_view::npos;
}
} // namespace

std::string PageNumberBcd(int page) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%.4d", page);
    auto d = [&](int i) { return digits[i] - '0'; };
    return {static_cast<char>(d(0) * 16 + d(1)), static_cast<char>(d(2) * 16 + d(3))};
}

std::string DownloadRequest(std::string_view deviceNumber) {
    return "\xAD" + EscapeText(deviceNumber);
}

std::string PageRequest(int page) {
    return "\xAC" + EscapeText(PageNumberBcd(page));
}

std::string DeleteCommand(int lastPage) {
    return "\xDC" + EscapeText("\xBA" + PageNumberBcd(lastPage));
}

bool IsDataComplete(std::string_view text, int& lastPage) {
    const std::string s = UnescapeText(text);
    const std::size_t first = firstEndMarker(s);
    if (first == std::string::npos || first + 4 > s.size()) return false;
    const auto firstNumber = BcdNumber(std::string_view(s).substr(first + 2, 2), 1, 4);
    const std::string_view window = std::string_view(s).substr(first + 2, 256);
    const std::size_t inWindow = window.find(endMarker);
    if (inWindow == std::string_view::npos) return false;
    const std::size_t second = first + 2 + inWindow;
    if (second + 4 > s.size()) return false;
    const auto secondNumber = BcdNumber(std::string_view(s).substr(second + 2, 2), 1, 4);
    if (firstNumber != secondNumber) return false;
    lastPage = static_cast<int>(firstNumber);
    return true;
}

bool IsPageReplyComplete(std::string_view reply) {
    return UnescapeText(reply).size() >= static_cast<std::size_t>(PageTable::BlockSize);
}

bool IsDeleteConfirmed(std::string_view reply) {
    return reply.find("KKKKKK") != std::string_view::npos;
}

void PageRepeats::request(int page) {
    m_count = page == m_previous ? m_count + 1 : 1;
    m_previous = page;
    if (m_count >= 3) throw RepeatsExceeded(TooManyRepeats);
}

void PageRepeats::checkAllGood(const PageTable& pages) {
    // A page passed over while still bad must not be stored bad and then deleted on the device.
    if (pages.firstBadPage() >= 0) throw RepeatsExceeded(TooManyRepeats);
}
