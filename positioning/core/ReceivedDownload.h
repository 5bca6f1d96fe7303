#pragma once

#include "DownloadBudget.h"
#include "LinkCommands.h"
#include "Logs.h"
#include "PageScanner.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One download as it arrives: its end markers and its page scan kept up as the bytes come, the
// start of its text kept for the logs (up to keptText bytes), and what it holds counted against the
// budget of downloads when it has a share of one.
class ReceivedDownload {
  public:
    explicit ReceivedDownload(std::optional<DownloadBudget::Account> account = std::nullopt,
                              std::size_t keptText = LoggedDownloadLimit);
    // Counted against the budget from now on, with the share it was admitted with.
    void admitted(DownloadBudget::Account account);

    // Counts against the budget what taking `bytes` more would make this download hold; false
    // when the budget has no room for it (nothing is counted then).
    bool roomFor(std::size_t bytes);
    // The next bytes received. Throws ConversionError where IsDataComplete would.
    void take(std::string_view bytes) {
        absorb(bytes);
        count();
    }
    // take in two steps: the work on the bytes, which may run on another thread (one at a time),
    // then the count against the budget, on the budget's thread.
    void absorb(std::string_view bytes);
    void count() { hold(); }
    // A repeat reply: scanned after the download's bytes.
    void takeReply(std::string_view reply);

    bool complete() const { return m_complete; }
    int lastPage() const { return m_lastPage; }
    // Bytes received, all of them; the kept text is the start of them, in pieces.
    std::uint64_t length() const { return m_length; }
    std::vector<std::string_view> keptText() const;
    // The text is no longer needed once the logs have it.
    void dropText();
    PageScanner& pages() { return scanner(); }
    const PageScanner& pages() const { return scanner(); }

  private:
    std::size_t held() const;
    void hold();
    // Made at the first use: a download that waits for its share holds next to nothing.
    PageScanner& scanner() const {
        if (!m_pages) m_pages = std::make_unique<PageScanner>();
        return *m_pages;
    }

    std::optional<DownloadBudget::Account> m_account;
    std::size_t m_keptLimit;
    mutable std::unique_ptr<PageScanner> m_pages;
    DataCompleteness m_ends;
    // In pieces of a fixed size: it grows without copying and holds little more than its length.
    std::vector<std::string> m_text;
    std::size_t m_kept = 0;
    std::uint64_t m_length = 0;
    bool m_complete = false;
    int m_lastPage = 0;
};
