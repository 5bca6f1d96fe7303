#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

// The bytes that downloads hold, counted across the process against one limit. A download is
// admitted with a share that covers a genuine full download; it may hold more only while the limit
// has room, and what it holds is counted as what its buffers have allocated. Used on the sessions'
// thread only.
class DownloadBudget {
  public:
    static constexpr std::size_t DefaultLimit = std::size_t(256) << 20;
    // A genuine download of 1,024 pages at its largest (every byte escaped, 530 KB): its page table,
    // the text kept for the log and the scans' working bytes, about 970 KB.
    static constexpr std::size_t Share = std::size_t(1) << 20;

    class Account {
      public:
        Account(Account&& other) noexcept : m_budget(other.m_budget), m_charge(other.m_charge) {
            other.m_budget = nullptr;
        }
        Account& operator=(Account&& other) noexcept {
            if (this != &other) {
                giveBack();
                m_budget = std::exchange(other.m_budget, nullptr);
                m_charge = other.m_charge;
            }
            return *this;
        }
        ~Account() { giveBack(); }
        // Counts `bytes` as held by this download; false, and nothing changed, when that would
        // pass the limit.
        bool hold(std::size_t bytes) {
            const std::size_t charge = std::max(Share, bytes);
            if (charge > m_charge && m_budget->m_held - m_charge + charge > m_budget->m_limit) return false;
            m_budget->m_held = m_budget->m_held - m_charge + charge;
            m_budget->m_highWater = std::max(m_budget->m_highWater, m_budget->m_held);
            m_charge = charge;
            return true;
        }

      private:
        friend class DownloadBudget;
        explicit Account(DownloadBudget& budget) : m_budget(&budget), m_charge(Share) {}
        void giveBack() {
            if (m_budget) m_budget->m_held -= m_charge;
            m_budget = nullptr;
        }
        DownloadBudget* m_budget;
        std::size_t m_charge;
    };

    void setLimit(std::size_t bytes) { m_limit = bytes; }
    std::size_t limit() const { return m_limit; }
    std::size_t held() const { return m_held; }
    std::size_t highWater() const { return m_highWater; }

    // A new download's share, or nothing when it would pass the limit.
    std::optional<Account> admit() {
        if (m_held + Share > m_limit) return std::nullopt;
        m_held += Share;
        m_highWater = std::max(m_highWater, m_held);
        return Account(*this);
    }

  private:
    std::size_t m_limit = DefaultLimit;
    std::size_t m_held = 0;
    std::size_t m_highWater = 0;
};
