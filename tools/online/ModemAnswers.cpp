#include "ModemAnswers.h"

ModemAnswer ClassifyAnswer(std::string_view line) {
    auto is = [&](std::string_view word) {
        return line == word || (line.starts_with(word) && line[word.size()] == ' ');
    };
    if (is("OK")) return ModemAnswer::Ok;
    if (is("CONNECT")) return ModemAnswer::Connect;
    if (is("BUSY")) return ModemAnswer::Busy;
    if (is("NO CARRIER")) return ModemAnswer::NoCarrier;
    if (is("NO ANSWER")) return ModemAnswer::NoAnswer;
    if (is("NO DIALTONE") || is("NO DIAL TONE")) return ModemAnswer::NoDialtone;
    if (is("ERROR")) return ModemAnswer::Error;
    return ModemAnswer::Other; // echoes of our commands, RING, and the like
}

void AnswerLines::feed(std::string_view bytes) {
    if (m_skipLf && m_pending.empty() && !bytes.empty()) {
        if (bytes.front() == '\n') bytes.remove_prefix(1);
        m_skipLf = false;
    }
    m_pending += bytes;
}

std::optional<std::string> AnswerLines::next() {
    for (;;) {
        const auto end = m_pending.find_first_of("\r\n");
        if (end == std::string::npos) return std::nullopt;
        std::string line = m_pending.substr(0, end);
        std::size_t used = end + 1;
        // CR LF ends one line; after it the device's bytes may follow at once.
        m_skipLf = false;
        if (m_pending[end] == '\r') {
            if (used < m_pending.size()) {
                if (m_pending[used] == '\n') ++used;
            } else {
                m_skipLf = true;
            }
        }
        m_pending.erase(0, used);
        if (!line.empty()) return line;
    }
}

std::string AnswerLines::takeRest() {
    std::string rest;
    rest.swap(m_pending);
    return rest;
}

std::size_t AnswerLines::dropBeyond(std::size_t keep) {
    if (m_pending.size() <= keep || m_pending.find_first_of("\r\n") != std::string::npos) return 0;
    const std::size_t dropped = m_pending.size() - keep;
    m_pending.erase(0, dropped);
    return dropped;
}
