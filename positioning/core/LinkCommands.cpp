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

namespace {
// From a first marker on, the bytes that decide the answer: the second marker lies within the 256
// bytes after the first one's pair, its number right after it.
constexpr std::size_t DecidingBytes = 2 + 256 + 2;
constexpr std::size_t WholeBlock = PageTable::BlockSize;

// IsDataComplete's steps after the first marker was found at `first` of s.
bool numbersAgree(std::string_view s, std::size_t first, int& lastPage) {
    if (first + 4 > s.size()) return false;
    const auto firstNumber = BcdNumber(s.substr(first + 2, 2), 1, 4);
    const std::size_t inWindow = s.substr(first + 2, 256).find(endMarker);
    if (inWindow == std::string_view::npos) return false;
    const std::size_t second = first + 2 + inWindow;
    if (second + 4 > s.size()) return false;
    if (BcdNumber(s.substr(second + 2, 2), 1, 4) != firstNumber) return false;
    lastPage = static_cast<int>(firstNumber);
    return true;
}
} // namespace

unsigned DataCompleteness::sum(std::size_t from, std::size_t to) const {
    return static_cast<unsigned char>(m_sums[to - m_base] - m_sums[from - m_base]);
}

bool DataCompleteness::wholeGoodBlock(std::size_t header) const {
    return at(header) == 0xAB && at(header + 1) == 0xCD &&
           sum(header, header + WholeBlock - 1) == at(header + WholeBlock - 1);
}

void DataCompleteness::walk() {
    const std::size_t end = m_base + m_bytes.size();
    while (!m_first) {
        const std::size_t found = m_bytes.find_first_of("\xAB\xDC", m_walk - m_base);
        if (found == std::string::npos) {
            m_walk = end;
            return;
        }
        const std::size_t i = m_base + found;
        // A pair whose second byte, or a block whose last byte, is still to come stays open.
        if (i + 1 >= end) {
            m_walk = i;
            return;
        }
        if (at(i) == 0xDC) {
            if (at(i + 1) == 0xBA) m_first = i;
            m_walk = i + (m_first ? 0 : 1);
            continue;
        }
        if (at(i + 1) != 0xCD) {
            m_walk = i + 1;
            continue;
        }
        if (i + WholeBlock > end) {
            m_walk = i;
            return;
        }
        m_walk = wholeGoodBlock(i) ? i + WholeBlock : i + 1;
    }
}

void DataCompleteness::keepFrom(std::size_t position) {
    const std::size_t drop = position - m_base;
    m_bytes.erase(0, drop);
    m_sums.erase(m_sums.begin(), m_sums.begin() + static_cast<std::ptrdiff_t>(drop));
    m_base = position;
}

bool DataCompleteness::feed(std::string_view escaped, int& lastPage) {
    if (m_finalError) std::rethrow_exception(m_finalError);
    if (m_finalPage) {
        lastPage = *m_finalPage;
        return true;
    }
    if (m_finalFalse) return false;

    const std::size_t before = m_bytes.size();
    m_unescaper.feed(escaped, m_bytes);
    for (std::size_t k = before; k < m_bytes.size(); ++k)
        m_sums.push_back(static_cast<unsigned char>(m_sums.back() + static_cast<unsigned char>(m_bytes[k])));
    walk();
    keepFrom(m_first ? *m_first : m_walk);
    const bool settled = m_first && m_bytes.size() >= DecidingBytes;
    if (settled) {
        m_bytes.resize(DecidingBytes);
        m_sums.resize(DecidingBytes + 1);
        try {
            int page = 0;
            if (numbersAgree(m_bytes, 0, page))
                m_finalPage = page;
            else
                m_finalFalse = true;
        } catch (...) {
            m_finalError = std::current_exception();
        }
        return feed({}, lastPage);
    }
    // What IsDataComplete sees beyond the settled bytes: an escape byte still waiting for its code.
    std::string tail = m_bytes;
    if (m_unescaper.escapePending()) tail += '\x1B';
    const std::size_t first = m_first ? 0 : firstEndMarker(tail);
    if (first == std::string::npos) return false;
    return numbersAgree(tail, first, lastPage);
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
