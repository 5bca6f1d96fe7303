#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// The bytes that downloads hold, counted across the process against one limit. A download is
// admitted with a share that covers a genuine full download; it may hold more only while the limit
// has room, and what it holds is counted as what its buffers have allocated. Downloads that find no
// room wait in line for it, first come first served. Used on the sessions' thread only.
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
            const bool less = charge < m_charge;
            m_budget->m_held = m_budget->m_held - m_charge + charge;
            m_budget->m_highWater = std::max(m_budget->m_highWater, m_budget->m_held);
            m_charge = charge;
            if (less) m_budget->serveLine();
            return true;
        }

      private:
        friend class DownloadBudget;
        explicit Account(DownloadBudget& budget) : m_budget(&budget), m_charge(Share) {}
        void giveBack() {
            DownloadBudget* budget = std::exchange(m_budget, nullptr);
            if (!budget) return;
            budget->m_held -= m_charge;
            budget->serveLine();
        }
        DownloadBudget* m_budget;
        std::size_t m_charge;
    };

    void setLimit(std::size_t bytes) { m_limit = bytes; }
    std::size_t limit() const { return m_limit; }
    std::size_t held() const { return m_held; }
    std::size_t highWater() const { return m_highWater; }

    // A new download's share, or nothing when it would pass the limit or others wait for room.
    std::optional<Account> admit() {
        if (m_waiting > 0 || m_held + Share > m_limit) return std::nullopt;
        return take();
    }

    // A place in the line for a share.
    struct Place {
        std::optional<Account> share; // given once there is room for it
        std::function<void()> wake;   // told when it is given
        bool left = false;            // set by whoever no longer waits; it gets none then
    };
    // The share at once when nobody waits and there is room; otherwise at the end of the line, given
    // (and told with wake) as shares come back.
    std::shared_ptr<Place> line(std::function<void()> wake) {
        auto place = std::make_shared<Place>();
        place->wake = std::move(wake);
        if (auto share = admit()) {
            place->share = std::move(share);
            return place;
        }
        m_line.push_back(place);
        ++m_waiting;
        return place;
    }
    // Leaves the line without a share (a place that has one keeps it).
    void leave(Place& place) {
        if (place.share || place.left) return;
        place.left = true;
        --m_waiting;
    }
    // Places in line.
    std::size_t waiting() const { return m_waiting; }

  private:
    Account take() {
        m_held += Share;
        m_highWater = std::max(m_highWater, m_held);
        return Account(*this);
    }
    void serveLine() {
        while (!m_line.empty()) {
            const std::shared_ptr<Place> first = m_line.front();
            if (!first->left) {
                if (m_held + Share > m_limit) return;
                first->share = take();
                --m_waiting;
            }
            m_line.pop_front();
            if (first->share) first->wake();
        }
    }

    std::size_t m_limit = DefaultLimit;
    std::size_t m_held = 0;
    std::size_t m_highWater = 0;
    std::deque<std::shared_ptr<Place>> m_line;
    std::size_t m_waiting = 0;
};
