#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// The per-read trace: one line per thing sent, answered or decided, with the time to the
// millisecond. Printable text shows as it is, binary as hex, long data shortened.
class Trace {
  public:
    Trace() = default;
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Appends to path; without a file the trace goes nowhere.
    bool open(const std::string& path);
    void sent(std::string_view bytes) { write("> " + Shown(bytes)); }
    void received(std::string_view bytes) { write("< " + Shown(bytes)); }
    void note(std::string_view text) { write("# " + std::string(text)); }

    // Text as it is when every byte is printable, else "[n B] AB CD ..." with at most 32 bytes.
    static std::string Shown(std::string_view bytes);

  private:
    void write(const std::string& line);
    std::FILE* m_file = nullptr;
};
