#include "ReceivedDownload.h"

#include <algorithm>

namespace {
constexpr std::size_t TextPiece = std::size_t(64) << 10;
// The scans take the bytes in steps of at most this, so their working bytes stay the same however
// much the socket gave at once.
constexpr std::size_t ScanStep = std::size_t(16) << 10;
} // namespace

ReceivedDownload::ReceivedDownload(std::optional<DownloadBudget::Account> account, std::size_t keptText)
    : m_account(std::move(account)), m_keptLimit(keptText) {
    hold();
}

void ReceivedDownload::admitted(DownloadBudget::Account account) {
    m_account = std::move(account);
    hold();
}

std::size_t ReceivedDownload::held() const {
    return sizeof(*this) + (m_pages ? m_pages->heldBytes() : 0) + m_ends.heldBytes() + m_text.size() * TextPiece;
}

std::vector<std::string_view> ReceivedDownload::keptText() const {
    return {m_text.begin(), m_text.end()};
}

void ReceivedDownload::hold() {
    if (m_account) m_account->hold(held());
}

bool ReceivedDownload::roomFor(std::size_t bytes) {
    if (!m_account) return true;
    // The text grows by whole pieces up to its limit; the scans' working bytes by the piece (its
    // bytes and their sums, in both scans) at most.
    const std::size_t text = std::min(m_keptLimit, m_kept + bytes);
    const std::size_t pieces = (text + TextPiece - 1) / TextPiece;
    return m_account->hold(held() + (m_pages ? 0 : sizeof(PageScanner)) + (pieces - m_text.size()) * TextPiece +
                           4 * std::min(bytes, ScanStep));
}

void ReceivedDownload::absorb(std::string_view bytes) {
    m_length += bytes.size();
    for (std::string_view rest = bytes.substr(0, m_keptLimit - m_kept); !rest.empty();) {
        if (m_text.empty() || m_text.back().size() == TextPiece) m_text.emplace_back().reserve(TextPiece);
        const std::string_view part = rest.substr(0, TextPiece - m_text.back().size());
        m_text.back().append(part);
        m_kept += part.size();
        rest.remove_prefix(part.size());
    }
    for (std::string_view rest = bytes; !rest.empty(); rest.remove_prefix(std::min(rest.size(), ScanStep))) {
        const std::string_view step = rest.substr(0, ScanStep);
        scanner().append(step);
        m_complete = m_ends.feed(step, m_lastPage);
    }
}

void ReceivedDownload::takeReply(std::string_view reply) {
    scanner().append(reply);
    hold();
}

void ReceivedDownload::dropText() {
    std::vector<std::string>().swap(m_text);
    hold();
}
