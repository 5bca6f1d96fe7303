/*
 * Reads a file's lines from either end in blocks of up to 64 KiB. ReadOnlyFile owns the descriptor
 * and reads at given offsets, so it keeps no position; each line reader holds its own offset and
 * buffer and must not outlive the file it refers to. When a line outgrows the bound its bytes are
 * dropped and the reader only looks for its end or beginning, then reports it once as too long. A
 * missing file reads as one without lines, while other failures throw.
 */
#include "BoundedLines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

constexpr std::size_t BlockSize = 65536;

// Reads errno, so call it straight after the failed system call.
std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Drops one CR at most: a line ending in two keeps the first as text.
std::string_view withoutCr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

} // namespace

ReadOnlyFile::ReadOnlyFile(const std::string& path) : m_path(path) {
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file is no error: m_fd stays negative, exists() is false and size() is 0.
    if (m_fd < 0 && errno != ENOENT) throw std::runtime_error(systemError("cannot open", path));
}

ReadOnlyFile::~ReadOnlyFile() {
    if (m_fd >= 0) ::close(m_fd);
}

// Asks the system on each call, so growth of the file is noticed by a reader already under way.
off_t ReadOnlyFile::size() const {
    if (m_fd < 0) return 0;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) throw std::runtime_error(systemError("cannot read", m_path));
    if (!S_ISREG(st.st_mode)) throw std::runtime_error("not a regular file: " + m_path);
    return st.st_size;
}

// pread may deliver less than asked or be interrupted, hence the loop. A result of 0 with bytes
// still wanted means the file ended early.
void ReadExactlyAt(int fd, char* into, std::size_t size, off_t at, const std::string& path) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, into, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw std::runtime_error(n < 0 ? systemError("cannot read", path) : "file shrank: " + path);
        into += n;
        size -= std::size_t(n);
        at += n;
    }
}

void ReadOnlyFile::readAt(char* into, std::size_t size, off_t at) const {
    ReadExactlyAt(m_fd, into, size, at, m_path);
}

bool ForwardLines::fill() {
    if (!m_file.exists()) return false;
    const off_t size = m_file.size();
    if (m_read >= size) return false;
    const std::size_t n = std::size_t(std::min<off_t>(off_t(BlockSize), size - m_read));
    // Moves the unread bytes to the front, which invalidates views given out earlier. A file of
    // 70000 bytes arrives as 65536 and then 4464.
    m_buf.erase(0, m_pos);
    m_pos = 0;
    const std::size_t kept = m_buf.size();
    m_buf.resize(kept + n);
    m_file.readAt(m_buf.data() + kept, n, m_read);
    m_read += off_t(n);
    return true;
}

bool ForwardLines::next(BoundedLine& line) {
    for (;;) {
        const std::size_t nl = m_buf.find('\n', m_pos);
        if (nl != std::string::npos) {
            const std::string_view raw(m_buf.data() + m_pos, nl + 1 - m_pos);
            m_pos = nl + 1;
            const std::string_view text = withoutCr(raw.substr(0, raw.size() - 1));
            line.complete = true;
            // After skipping, the buffer holds just the tail of the line, so its short length
            // proves nothing and m_skipping decides.
            line.tooLong = m_skipping || text.size() > m_max;
            m_skipping = false;
            line.raw = line.tooLong ? std::string_view() : raw;
            line.text = line.tooLong ? std::string_view() : text;
            return true;
        }
        // Beyond the bound even if its last byte is the CR of its line end.
        if (m_buf.size() - m_pos > m_max + 1) {
            // Only where this line ends is still wanted.
            m_skipping = true;
            // With a bound of 10, eleven bytes may still be ten characters and a CR; twelve cannot
            // fit.
            m_buf.clear();
            m_pos = 0;
        }
        if (fill()) continue;
        // A skipped line may leave the buffer empty at the end of the file, yet it must still be
        // reported once.
        if (m_pos >= m_buf.size() && !m_skipping) return false;
        // The file ends inside a line.
        const std::string_view raw(m_buf.data() + m_pos, m_buf.size() - m_pos);
        m_pos = m_buf.size();
        line.complete = false;
        line.tooLong = m_skipping || withoutCr(raw).size() > m_max;
        m_skipping = false;
        line.raw = line.tooLong ? std::string_view() : raw;
        line.text = line.tooLong ? std::string_view() : withoutCr(raw);
        return true;
    }
}

BackwardLines::BackwardLines(const ReadOnlyFile& file, std::size_t maxLine)
    : m_file(file), m_max(maxLine), m_bufStart(file.size()) {}

// Puts the block just before m_bufStart in front of the buffer, so the two stay adjoining in the
// file.
void BackwardLines::readBlock() {
    const std::size_t n = std::size_t(std::min<off_t>(off_t(BlockSize), m_bufStart));
    std::string part(n, '\0');
    m_file.readAt(part.data(), n, m_bufStart - off_t(n));
    m_bufStart -= off_t(n);
    m_buf.insert(0, part);
}

bool BackwardLines::previous(BoundedLine& line) {
    // Past the first call an empty buffer means the start of the file, since each earlier line
    // leaves its LF behind.
    if (m_buf.empty()) {
        if (m_bufStart == 0) return false;
        readBlock();
    }
    line.complete = m_buf.back() == '\n';
    // Without this, rfind would find the line's own end. For "a\nb\n" the first call gives "b" and
    // leaves "a\n", the second gives "a" and leaves nothing.
    if (line.complete) m_buf.pop_back();
    line.tooLong = false;
    std::size_t nl;
    for (;;) {
        nl = m_buf.rfind('\n');
        if (nl != std::string::npos || m_bufStart == 0) break;
        if (m_buf.size() > m_max + 1) {
            // Only where this line begins is still wanted.
            line.tooLong = true;
            // m_bufStart stays, so the next block still joins on where the dropped bytes began.
            m_buf.clear();
        }
        readBlock();
    }
    const std::size_t begin = nl == std::string::npos ? 0 : nl + 1;
    const std::string_view text = withoutCr(std::string_view(m_buf).substr(begin));
    if (text.size() > m_max) line.tooLong = true;
    // The text is copied because the resize below cuts it out of m_buf.
    if (line.tooLong)
        m_line.clear();
    else
        m_line.assign(text);
    m_buf.resize(begin); // the LF before it ends the line before
    line.text = m_line;
    line.raw = {};
    return true;
}
