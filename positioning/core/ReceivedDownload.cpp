#include "ReceivedDownload.h"

#include "Logs.h"

#include <algorithm>

ReceivedDownload::ReceivedDownload(DownloadBudget::Account account)
    : m_account(std::move(account)), m_pages(std::make_unique<PageScanner>()) {
    m_account.hold(held());
}

std::size_t ReceivedDownload::held() const {
    return sizeof(*this) + m_pages->heldBytes() + m_ends.heldBytes() + m_text.capacity();
}

bool ReceivedDownload::roomFor(std::size_t bytes) {
    // The text grows to the logs' limit at most, by doubling; the scans' working bytes by the piece
    // (its bytes and their sums, each in both scans) at most.
    std::size_t text = m_text.capacity();
    const std::size_t wanted = std::min(LoggedDownloadLimit, m_text.size() + bytes);
    if (wanted > text) text = std::min(LoggedDownloadLimit, std::max(wanted, 2 * text));
    return m_account.hold(held() - m_text.capacity() + text + 4 * bytes);
}

void ReceivedDownload::take(std::string_view bytes) {
    m_length += bytes.size();
    if (m_text.size() < LoggedDownloadLimit) {
        const std::string_view kept = bytes.substr(0, LoggedDownloadLimit - m_text.size());
        if (m_text.size() + kept.size() > m_text.capacity())
            m_text.reserve(
                std::min(LoggedDownloadLimit, std::max(m_text.size() + kept.size(), 2 * m_text.capacity())));
        m_text.append(kept);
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
    std::string().swap(m_text);
    m_account.hold(held());
}
