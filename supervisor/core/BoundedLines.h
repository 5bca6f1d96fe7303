#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

// Lines of a file read a block at a time, forwards or backwards, with a bound on their length: a
// line longer than the bound is told as too long and never held whole, so a damaged file of one
// huge line costs no more memory than a good one.
struct BoundedLine {
    std::string_view text; // without its line end; empty for a line too long
    std::string_view raw;  // text with its line end (forwards only)
    bool complete = true;  // ended by LF; only a file's last line may be unfinished
    bool tooLong = false;
};

// Reads exactly size bytes at offset at of the open file; throws std::runtime_error naming path when
// it cannot, or when the file ends before.
void ReadExactlyAt(int fd, char* into, std::size_t size, off_t at, const std::string& path);

// The open file of a path; the descriptor is closed with it. Throws std::runtime_error when the
// file exists and cannot be opened or read.
class ReadOnlyFile {
  public:
    explicit ReadOnlyFile(const std::string& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool exists() const { return m_fd >= 0; }
    off_t size() const;
    // Reads exactly size bytes at offset at.
    void readAt(char* into, std::size_t size, off_t at) const;
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
    int m_fd = -1;
};

class ForwardLines {
  public:
    ForwardLines(const ReadOnlyFile& file, std::size_t maxLine) : m_file(file), m_max(maxLine) {}
    // The next line; false at the end of the file. The line's views hold until the next call.
    bool next(BoundedLine& line);

  private:
    bool fill();

    const ReadOnlyFile& m_file;
    std::size_t m_max;
    off_t m_read = 0;  // bytes of the file taken into m_buf so far
    std::string m_buf; // bytes not yet given, from m_pos on
    std::size_t m_pos = 0;
    bool m_skipping = false; // inside a line found too long
};

class BackwardLines {
  public:
    BackwardLines(const ReadOnlyFile& file, std::size_t maxLine);
    // The line before the ones given so far; false at the start of the file. The line's text holds
    // until the next call.
    bool previous(BoundedLine& line);

  private:
    void readBlock();

    const ReadOnlyFile& m_file;
    std::size_t m_max;
    off_t m_bufStart;  // the file offset of m_buf's first byte
    std::string m_buf; // the file from m_bufStart up to the lines given
    std::string m_line;
};
