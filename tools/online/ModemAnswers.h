#pragma once

#include <optional>
#include <string>
#include <string_view>

// What a modem's answer line means for the reader.
enum class ModemAnswer { Ok, Connect, Busy, NoCarrier, NoAnswer, NoDialtone, Error, Other };

// One answer line without its line end, e.g. "CONNECT 9600".
ModemAnswer ClassifyAnswer(std::string_view line);

// Cuts the modem's byte stream in command mode into answer lines: CR or LF ends a line, empty lines
// are dropped.
class AnswerLines {
  public:
    void feed(std::string_view bytes);
    // The next complete line, or nothing.
    std::optional<std::string> next();
    void clear() { m_pending.clear(); }
    // Bytes after the last complete line (after CONNECT: the first bytes of the device).
    std::string takeRest();
    // The last line ended in CR with its LF not yet seen: an LF that comes next belongs to it.
    bool lfPending() const { return m_skipLf; }
    // Keeps at most the last keep bytes of an unfinished line; returns how many were dropped.
    std::size_t dropBeyond(std::size_t keep);

  private:
    std::string m_pending;
    bool m_skipLf = false;
};
