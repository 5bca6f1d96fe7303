#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

// Counts a text in a file that only grows (lock.txt), reading each byte once: what was counted is
// never read again, so counting costs nothing however long the file gets.
class LockTail {
  public:
    LockTail(std::filesystem::path file, std::string text)
        : m_file(std::move(file)), m_text(std::move(text)) {}

    std::size_t count() {
        if (!m_in.is_open()) {
            m_in.open(m_file, std::ios::binary);
            if (!m_in.is_open()) return m_count;
        }
        m_in.clear();
        char buf[1 << 16];
        for (;;) {
            m_in.read(buf, sizeof buf);
            const std::streamsize n = m_in.gcount();
            if (n <= 0) break;
            // The tail of the last read may hold the start of a match.
            m_pending.append(buf, static_cast<std::size_t>(n));
            std::size_t pos = 0;
            for (std::size_t at; (at = m_pending.find(m_text, pos)) != std::string::npos;
                 pos = at + m_text.size())
                ++m_count;
            const std::size_t keep = std::min(m_pending.size() - pos, m_text.size() - 1);
            m_pending.erase(0, m_pending.size() - keep);
        }
        return m_count;
    }

  private:
    std::filesystem::path m_file;
    std::string m_text;
    std::ifstream m_in;
    std::string m_pending;
    std::size_t m_count = 0;
};
