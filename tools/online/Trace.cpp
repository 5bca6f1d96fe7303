#include "Trace.h"

#include <chrono>
#include <ctime>

namespace {
constexpr std::size_t ShownBytes = 32;

bool printable(std::string_view bytes) {
    for (unsigned char c : bytes)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}
} // namespace

Trace::~Trace() {
    if (m_file) std::fclose(m_file);
}

bool Trace::open(const std::string& path) {
    m_file = std::fopen(path.c_str(), "ae");
    return m_file != nullptr;
}

std::string Trace::Shown(std::string_view bytes) {
    // Answer lines come with their CR LF: shown without them they stay readable.
    std::string_view text = bytes;
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    if (!text.empty() && printable(text) && text.size() <= 200) return std::string(text);
    std::string shown = "[" + std::to_string(bytes.size()) + " B]";
    static const char hex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < bytes.size() && i < ShownBytes; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        shown += ' ';
        shown += hex[c >> 4];
        shown += hex[c & 15];
    }
    if (bytes.size() > ShownBytes) shown += " ...";
    return shown;
}

void Trace::write(const std::string& line) {
    if (!m_file) return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(m_file, "%s.%03d %s\n", stamp, static_cast<int>(ms), line.c_str());
    std::fflush(m_file);
}
