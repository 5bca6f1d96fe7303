#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

// What the server keeps per peer address (or per vehicle) against a flood: bounded, the entry
// looked at least recently dropped first, so a stranger with many addresses costs a bounded memory.
// Not thread-safe: each table belongs to one thread.
template <typename Value> class RecentTable {
  public:
    explicit RecentTable(std::size_t capacity) : m_capacity(capacity ? capacity : 1) {}

    // The entry of the key, made (with Value{}) when missing; it becomes the most recent.
    Value& operator[](const std::string& key) {
        if (const auto it = m_index.find(key); it != m_index.end()) {
            m_order.splice(m_order.begin(), m_order, it->second);
            return it->second->second;
        }
        if (m_order.size() >= m_capacity) {
            m_index.erase(m_order.back().first);
            m_order.pop_back();
        }
        m_order.emplace_front(key, Value{});
        m_index.emplace(key, m_order.begin());
        return m_order.front().second;
    }
    const Value* find(const std::string& key) const {
        const auto it = m_index.find(key);
        return it == m_index.end() ? nullptr : &it->second->second;
    }
    std::size_t size() const { return m_order.size(); }
    std::size_t capacity() const { return m_capacity; }

  private:
    std::size_t m_capacity;
    std::list<std::pair<std::string, Value>> m_order; // most recent first
    std::unordered_map<std::string, typename std::list<std::pair<std::string, Value>>::iterator> m_index;
};
