#pragma once

#include "FileIo.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

struct IniValue {
    std::string section;
    std::string key;
    std::string value;
};

// A profile file with the semantics of the Windows profile API: section and key names compared
// without regard to case, a missing file, section or key reads as the default, writing a key keeps
// every other byte of the file; a line ends at CR LF, LF or a lone CR. Values are raw bytes. Every
// call reads the file afresh, and every write replaces the file through a temporary file and a
// rename, so a crash never leaves half a file (WriteFileAtomically: protections kept, links followed).
// A file that exists but cannot be read is an error for reads and writes alike
// (std::runtime_error), never an empty file.
class IniFile {
  public:
    // newFileMode: the mode of the file when a write creates it.
    explicit IniFile(std::filesystem::path path, mode_t newFileMode = 0644)
        : m_path(std::move(path)), m_newFileMode(newFileMode) {}

    const std::filesystem::path& path() const { return m_path; }

    std::string readString(std::string_view section, std::string_view key, std::string_view def) const;
    // The whole value as a decimal (or $/0x hex) integer; otherwise the default.
    int readInteger(std::string_view section, std::string_view key, int def) const;
    // Stored as 1/0; any integer other than 0 is true.
    bool readBool(std::string_view section, std::string_view key, bool def) const;
    bool sectionExists(std::string_view section) const;
    bool valueExists(std::string_view section, std::string_view key) const;
    // Key names of a section, in file order.
    std::vector<std::string> readSectionKeys(std::string_view section) const;

    // Throws std::runtime_error when the file cannot be written.
    // A value the file already holds is not written again.
    void writeString(std::string_view section, std::string_view key, std::string_view value);
    // Several values in one replacement of the file (one flush to disk instead of one per key).
    void writeValues(const std::vector<IniValue>& values);
    void writeInteger(std::string_view section, std::string_view key, int value);
    void writeBool(std::string_view section, std::string_view key, bool value);
    void eraseSection(std::string_view section);
    // Every section of that name replaced by one holding these entries, in one replacement of the
    // file; no entries remove the section.
    void replaceSection(std::string_view section,
                        const std::vector<std::pair<std::string, std::string>>& entries);

    // What makes the file more than its values can say, so a write over it would lose something: zero
    // bytes, a repeated section, a key repeated in its section. Polish texts, empty when none.
    std::vector<std::string> damage() const;

    // The whole file as lines without their line endings; empty when the file is missing.
    std::vector<std::string> lines() const;

  private:
    std::filesystem::path m_path;
    mode_t m_newFileMode;
};
