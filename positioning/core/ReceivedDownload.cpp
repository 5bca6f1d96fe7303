#include "ReceivedDownload.h"

#include "Logs.h"

#include <algorithm>

namespace {
constexpr std::size_t TextPiece = std::size_t(64) << 10;
}

ReceivedDownload::ReceivedDownload(DownloadBudget::Account account)
    : m_account(std::move(account)), m_pages(std::make_unique<PageScanner>()) {
    m_account.hold(held());
}

std::size_t ReceivedDownload::held() const {
    return sizeof(*this) + m_pages->heldBytes() + m_ends.heldBytes() + m_text.size() * TextPiece;
}

std::vector<std::string_view> ReceivedDownload::keptText() const {
    return {m_text.begin(), m_text.end()};
}

bool ReceivedDownload::roomFor(std::size_t bytes) {
    // The text grows by whole pieces up to the logs' limit; the scans' working bytes by the piece
    // (its bytes and their sums, in both scans) at most.
    const std::size_t text = std::min(LoggedDownloadLimit, m_kept + bytes);
    const std::size_t pieces = (text + TextPiece - 1) / TextPiece;
    return m_account.hold(held() + (pieces - m_text.size()) * TextPiece + 4 * bytes);
}

void ReceivedDownload::take(std::string_view bytes) {
    m_length += bytes.size();
    for (std::string_view rest = bytes.substr(0, LoggedDownloadLimit - m_kept); !rest.empty();) {
        if (m_text.empty() || m_text.back().size() == TextPiece) m_text.emplace_back().reserve(TextPiece);
        const std::string_view part = rest.substr(0, TextPiece - m_text.back().size());
        m_text.back().append(part);
        m_kept += part.size();
        rest.remove_prefix(part.size());
    }
    m_pages->append(bytes);
    m_complete = m_ends.feed(bytes, m_lastPage);
    m_account.hold(held());
}

void ReceivedDownload::takeReply(std::string_view reply) {
    m_pages->append(reply);
    m_account.hold(held());
}

void ReceivedDownload::dropText() {
    std::vector<std::string>().swap(m_text);
    m_account.hold(held());
}
