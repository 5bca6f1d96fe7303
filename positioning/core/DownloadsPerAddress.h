#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

// Downloads under way from each peer address, bounded so that the connections of one address cannot
// hold the whole budget of download bytes. Touched by the holder of the table lock on the sessions'
// thread, beside the budget.
class DownloadsPerAddress {
  public:
    static constexpr std::size_t DefaultLimit = 50;

    // One download's place, given back when it goes.
    class Slot {
      public:
        Slot(Slot&& other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr)), m_address(std::move(other.m_address)) {}
        Slot& operator=(Slot&& other) noexcept {
            if (this != &other) {
                giveBack();
                m_owner = std::exchange(other.m_owner, nullptr);
                m_address = std::move(other.m_address);
            }
            return *this;
        }
        ~Slot() { giveBack(); }

      private:
        friend class DownloadsPerAddress;
        Slot(DownloadsPerAddress& owner, std::string address)
            : m_owner(&owner), m_address(std::move(address)) {}
        void giveBack() {
            if (!m_owner) return;
            const auto it = m_owner->m_downloads.find(m_address);
            if (it != m_owner->m_downloads.end() && --it->second == 0) m_owner->m_downloads.erase(it);
            m_owner = nullptr;
        }
        DownloadsPerAddress* m_owner;
        std::string m_address;
    };

    void setLimit(std::size_t downloads) { m_limit = downloads; }
    std::size_t limit() const { return m_limit; }
    std::size_t downloads(const std::string& address) const {
        const auto it = m_downloads.find(address);
        return it == m_downloads.end() ? 0 : it->second;
    }

    // A place for a new download from the address, or nothing when the address has its limit. An
    // address inside the networks the office allows (exempt) is never bounded: a whole fleet may
    // come through one address of its private APN.
    std::optional<Slot> admit(const std::string& address, bool exempt = false) {
        std::size_t& n = m_downloads[address];
        if (n >= m_limit && !exempt) {
            if (n == 0) m_downloads.erase(address);
            return std::nullopt;
        }
        ++n;
        return Slot(*this, address);
    }

  private:
    std::size_t m_limit = DefaultLimit;
    std::unordered_map<std::string, std::size_t> m_downloads;
};
